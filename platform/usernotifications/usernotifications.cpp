#include "platform/usernotifications/usernotifications.h"

#include "platform/seam/backend_slot.h"

namespace usernotifications {
namespace {

class NoCenterBackend final : public Backend {
 public:
  UserNotificationCenterPtr currentNotificationCenter() override { return nullptr; }
};

using Slot = seam::BackendSlot<Backend, makeNoCenterBackend>;

}  // namespace

std::shared_ptr<Backend> makeNoCenterBackend() {
  return std::make_shared<NoCenterBackend>();
}

void installBackend(std::shared_ptr<Backend> backend) {
  Slot::install(std::move(backend));
}

std::shared_ptr<Backend> backend() {
  return Slot::get();
}

UserNotificationCenterPtr UserNotificationCenter::currentNotificationCenter() {
  return backend()->currentNotificationCenter();
}

}  // namespace usernotifications
