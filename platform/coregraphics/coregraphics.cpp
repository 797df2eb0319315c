#include "platform/coregraphics/coregraphics.h"

#include "platform/seam/backend_slot.h"

namespace coregraphics {
namespace {

std::shared_ptr<Backend> makeDefaultBackend() {
  return makePulseAccessBackend();
}
using Slot = seam::BackendSlot<Backend, makeDefaultBackend>;

}  // namespace

void installBackend(std::shared_ptr<Backend> backend) {
  Slot::install(std::move(backend));
}

std::shared_ptr<Backend> backend() {
  return Slot::get();
}

bool requestScreenCaptureAccess() {
  return backend()->requestScreenCaptureAccess();
}

}  // namespace coregraphics
