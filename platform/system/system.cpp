#include "platform/system/system.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace platform::system {
namespace {

struct State {
  std::mutex mutex;
  // Read on every overlay call from any thread and written only by tests.
  std::shared_mutex lookupMutex;
  OSVersion version{26, 0, 0};
  std::set<std::string, std::less<>> classes{"NSGlassEffectView"};
  std::function<void(int)> exitHandler;
  std::function<void(int, const std::string&)> capture;
};

State& state() {
  static auto* s = new State;  // never destroyed: used while the process exits
  return *s;
}

void write(int fd, const std::string& text) {
  std::function<void(int, const std::string&)> capture;
  {
    std::lock_guard lock(state().mutex);
    capture = state().capture;
  }
  if (capture) return capture(fd, text);
  FILE* stream = fd == STDOUT_FILENO ? stdout : stderr;
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

OSVersion operatingSystemVersion() {
  std::shared_lock lock(state().lookupMutex);
  return state().version;
}

void setOperatingSystemVersion(OSVersion version) {
  std::unique_lock lock(state().lookupMutex);
  state().version = version;
}

bool isOperatingSystemAtLeast(OSVersion v) {
  const OSVersion r = operatingSystemVersion();
  if (r.major != v.major) return r.major > v.major;
  if (r.minor != v.minor) return r.minor > v.minor;
  return r.patch >= v.patch;
}

bool classExists(const std::string& name) {
  std::shared_lock lock(state().lookupMutex);
  return state().classes.count(name) != 0;
}

void registerClass(const std::string& name) {
  std::unique_lock lock(state().lookupMutex);
  state().classes.insert(name);
}

void unregisterClass(const std::string& name) {
  std::unique_lock lock(state().lookupMutex);
  state().classes.erase(name);
}

void exitProcess(int status) {
  std::function<void(int)> handler;
  {
    std::lock_guard lock(state().mutex);
    handler = state().exitHandler;
  }
  if (handler) handler(status);
  // The process ends once: a second caller (a stop meeting a failing start-up)
  // waits here for the first one's end instead of racing it.
  static std::atomic<bool> exiting{false};
  if (exiting.exchange(true)) {
    for (;;) pause();
  }
  // Flush the standard streams as exit(3) does, but skip static destructors:
  // other threads (the sound server's, the encoder's) may still be using them.
  std::fflush(nullptr);
  _exit(status);
}

void setExitHandler(std::function<void(int status)> handler) {
  std::lock_guard lock(state().mutex);
  state().exitHandler = std::move(handler);
}

void writeStandardOutput(const std::string& text) {
  write(STDOUT_FILENO, text);
}
void writeStandardError(const std::string& text) {
  write(STDERR_FILENO, text);
}

void setStandardStreamsCapture(std::function<void(int fd, const std::string& text)> capture) {
  std::lock_guard lock(state().mutex);
  state().capture = std::move(capture);
}

}  // namespace platform::system
