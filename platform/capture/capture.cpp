#include "platform/capture/capture.h"

#include "platform/seam/backend_slot.h"

namespace capture {
namespace {

std::shared_ptr<Backend> makeDefaultBackend() {
  return makePulseBackend();
}
using Slot = seam::BackendSlot<Backend, makeDefaultBackend>;

}  // namespace

void installBackend(std::shared_ptr<Backend> backend) {
  Slot::install(std::move(backend));
}

std::shared_ptr<Backend> backend() {
  return Slot::get();
}

}  // namespace capture
