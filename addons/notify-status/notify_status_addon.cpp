// notify-status-addon: getAuthorizationStatus, the notification authorisation
// status as one word, answered on the calling thread within about 2 seconds.
#include <atomic>
#include <memory>

#include "addons/common/module_entry.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/foundation.h"
#include "platform/node-host/node_host.h"
#include "platform/usernotifications/usernotifications.h"

namespace {

const char* const kNotDetermined = "notDetermined";
const char* const kDenied = "denied";
const char* const kAuthorized = "authorized";
const char* const kProvisional = "provisional";
const char* const kUnsupported = "unsupported";

napi_value StringValue(napi_env env, const char* word) {
  napi_value value = nullptr;
  napi_create_string_utf8(env, word, NAPI_AUTO_LENGTH, &value);
  return value;
}

const char* DescribeStatus(usernotifications::AuthorizationStatus status) {
  switch (status) {
    case usernotifications::kAuthorizationStatusNotDetermined:
      return kNotDetermined;
    case usernotifications::kAuthorizationStatusDenied:
      return kDenied;
    case usernotifications::kAuthorizationStatusAuthorized:
      return kAuthorized;
    case usernotifications::kAuthorizationStatusProvisional:
      return kProvisional;
    default:
      return kUnsupported;
  }
}

// Shared by one call and its completion, which may outlive the call.
struct Answer {
  std::atomic<const char*> word{kUnsupported};
  dispatch::Semaphore signal{0};
};

napi_value GetAuthorizationStatus(napi_env env, napi_callback_info) {
  auto answer = std::make_shared<Answer>();
  try {
    auto center = usernotifications::UserNotificationCenter::currentNotificationCenter();
    if (!center) return StringValue(env, answer->word.load());
    center->getNotificationSettingsWithCompletionHandler(
        [answer](usernotifications::NotificationSettingsPtr settings) {
          if (settings) answer->word.store(DescribeStatus(settings->authorizationStatus()));
          answer->signal.signal();
        });
    // Signal or deadline: the slot holds the outcome either way.
    answer->signal.wait(dispatch::time(dispatch::kTimeNow, 2'000'000'000));
  } catch (const foundation::Exception&) {
    answer->word.store(kUnsupported);
  }
  return StringValue(env, answer->word.load());
}

const napi_property_descriptor kProperties[] = {
    {"getAuthorizationStatus", nullptr, GetAuthorizationStatus, nullptr, nullptr, nullptr,
     napi_default, nullptr},
};

// The first environment that loads an addon services the main queue, whichever
// addon it is; getAuthorizationStatus itself answers on any JavaScript thread.
napi_value Initialize(napi_env env, napi_value exports) {
  nodehost::attach(env);
  napi_define_properties(env, exports, sizeof kProperties / sizeof kProperties[0], kProperties);
  return exports;
}

}  // namespace

CORVAN_ADDON_MODULE_ENTRY(Initialize)
