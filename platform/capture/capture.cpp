#include "platform/capture/capture.h"

#include "platform/foundation/backend_slot.h"

namespace capture {
namespace {
foundation::BackendSlot<Backend> installed;
}  // namespace

void installBackend(std::shared_ptr<Backend> backend) {
  installed.install(std::move(backend));
}

std::shared_ptr<Backend> backend() {
  return installed.get("capture");
}

}  // namespace capture
