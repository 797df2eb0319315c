#include "platform/usernotifications/usernotifications.h"

#include <mutex>

namespace usernotifications {
namespace {

// Linux has no notification center for this process.
UserNotificationCenterPtr noCenter() {
  return nullptr;
}

std::mutex sourceMutex;

CenterSource& sourceSlot() {
  static auto* slot = new CenterSource(noCenter);
  return *slot;
}

}  // namespace

void setCenterSource(CenterSource source) {
  std::lock_guard lock(sourceMutex);
  sourceSlot() = source ? std::move(source) : CenterSource(noCenter);
}

UserNotificationCenterPtr UserNotificationCenter::currentNotificationCenter() {
  CenterSource source;
  {
    std::lock_guard lock(sourceMutex);
    source = sourceSlot();
  }
  return source();
}

}  // namespace usernotifications
