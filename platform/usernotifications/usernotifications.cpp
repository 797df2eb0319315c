/*
 * Routes the lookup of the current center to the installed backend, and supplies a backend whose
 * answer is null, for a process without a center.
 */
#include "platform/usernotifications/usernotifications.h"

#include "platform/seam/backend_slot.h"

namespace usernotifications {
namespace {

class NoCenterBackend final : public Backend {
 public:
  UserNotificationCenterPtr currentNotificationCenter() override { return nullptr; }
};

}  // namespace

std::shared_ptr<Backend> makeNoCenterBackend() {
  return std::make_shared<NoCenterBackend>();
}

CORVAN_SEAM_BACKEND_SLOT(Backend, makeNoCenterBackend)

UserNotificationCenterPtr UserNotificationCenter::currentNotificationCenter() {
  return backend()->currentNotificationCenter();
}

}  // namespace usernotifications
