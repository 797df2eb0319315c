#include "platform/avfoundation/avfoundation.h"

#include "platform/seam/backend_slot.h"

namespace avfoundation {
namespace {
using Slot = seam::BackendSlot<Backend, makeFFmpegBackend>;
}  // namespace

void installBackend(std::shared_ptr<Backend> backend) {
  Slot::install(std::move(backend));
}

std::shared_ptr<Backend> backend() {
  return Slot::get();
}

}  // namespace avfoundation
