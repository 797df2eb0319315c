// UserNotifications in the shape the status addon expects: the current
// notification center, which may be missing, and its settings.
#pragma once

#include <functional>
#include <memory>

namespace usernotifications {

// UNAuthorizationStatus: a signed integer; the platform defines 0 to 3 so far.
using AuthorizationStatus = long;
inline constexpr AuthorizationStatus kAuthorizationStatusNotDetermined = 0;
inline constexpr AuthorizationStatus kAuthorizationStatusDenied = 1;
inline constexpr AuthorizationStatus kAuthorizationStatusAuthorized = 2;
inline constexpr AuthorizationStatus kAuthorizationStatusProvisional = 3;

class NotificationSettings {
 public:
  explicit NotificationSettings(AuthorizationStatus status) : status_(status) {}
  AuthorizationStatus authorizationStatus() const { return status_; }

 private:
  AuthorizationStatus status_;
};
using NotificationSettingsPtr = std::shared_ptr<NotificationSettings>;

class UserNotificationCenter {
 public:
  virtual ~UserNotificationCenter() = default;
  // The center of this process; null when there is none. May raise a
  // foundation::Exception, as the platform does for a process without a bundle.
  static std::shared_ptr<UserNotificationCenter> currentNotificationCenter();
  // The completion runs once, on a thread of the center's choosing, possibly
  // long after the call. May raise a foundation::Exception.
  virtual void getNotificationSettingsWithCompletionHandler(
      std::function<void(NotificationSettingsPtr)> completion) = 0;
};
using UserNotificationCenterPtr = std::shared_ptr<UserNotificationCenter>;

// The backend that supplies the current center, chosen once by the host
// program or the test fixture.
class Backend {
 public:
  virtual ~Backend() = default;
  // As for UserNotificationCenter::currentNotificationCenter.
  virtual UserNotificationCenterPtr currentNotificationCenter() = 0;
};
void installBackend(std::shared_ptr<Backend> backend);
// The installed backend; the one without a center when none was installed.
std::shared_ptr<Backend> backend();
// This machine's: Linux has no notification center for this process.
std::shared_ptr<Backend> makeNoCenterBackend();

}  // namespace usernotifications
