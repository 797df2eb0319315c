/*
 * Stands in for the notification center with behaviour taken from one mutex-guarded script and an
 * atomic request counter. Once install() has put the backend in place, each lookup of the center
 * reads the script and returns null, throws or hands out a fresh center, and a settings request
 * reads the script again. The answer comes from a detached thread that holds its own copy of the
 * script, so a later setCenter() or reset() does not change it.
 */
#include "platform/usernotifications/scripted_usernotifications.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/foundation/foundation.h"

namespace usernotifications::scripted {
namespace {

std::mutex scriptMutex;
CenterScript currentScript;
std::atomic<std::size_t> requests{0};

CenterScript script() {
  std::lock_guard lock(scriptMutex);
  return currentScript;
}

class ScriptedCenter final : public UserNotificationCenter {
 public:
  void getNotificationSettingsWithCompletionHandler(
      std::function<void(NotificationSettingsPtr)> completion) override {
    // Counted before the throw, so a request that raises still shows in settingsRequests().
    ++requests;
    CenterScript s = script();
    if (s.kind == CenterScript::Kind::raiseOnRequest) {
      throw foundation::Exception("NSInternalInconsistencyException",
                                  "the notification settings cannot be read");
    }
    std::thread([s, completion = std::move(completion)] {
      if (s.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(s.delayMs));
      completion(std::make_shared<NotificationSettings>(s.status));
    }).detach();
  }
};

class ScriptedBackend final : public Backend {
 public:
  UserNotificationCenterPtr currentNotificationCenter() override {
    switch (script().kind) {
      case CenterScript::Kind::none:
        return nullptr;
      case CenterScript::Kind::raiseOnCenter:
        throw foundation::Exception("NSInternalInconsistencyException",
                                    "bundleProxyForCurrentProcess is nil");
      default:
        return std::make_shared<ScriptedCenter>();
    }
  }
};

}  // namespace

void install() {
  installBackend(std::make_shared<ScriptedBackend>());
}

void setCenter(CenterScript s) {
  std::lock_guard lock(scriptMutex);
  currentScript = s;
}

std::size_t settingsRequests() {
  return requests.load();
}

void reset() {
  setCenter({});
  requests = 0;
}

}  // namespace usernotifications::scripted
