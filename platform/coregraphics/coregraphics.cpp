#include "platform/coregraphics/coregraphics.h"

#include "platform/foundation/backend_slot.h"

namespace coregraphics {
namespace {
foundation::BackendSlot<AccessBackend> installed;
}  // namespace

void installAccessBackend(std::shared_ptr<AccessBackend> backend) {
  installed.install(std::move(backend));
}

bool requestScreenCaptureAccess() {
  return installed.get("screen-capture access")->requestScreenCaptureAccess();
}

}  // namespace coregraphics
