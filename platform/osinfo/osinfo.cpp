#include "platform/osinfo/osinfo.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace osinfo {
namespace {

using ClassSet = std::set<std::string, std::less<>>;

// The version, packed so that one atomic word holds it: major in the upper 32
// bits, minor and patch in 16 bits each, as real version numbers fit.
std::uint64_t pack(OSVersion v) {
  return std::uint64_t(std::uint32_t(v.major)) << 32 | std::uint64_t(std::uint16_t(v.minor)) << 16 |
         std::uint16_t(v.patch);
}

OSVersion unpack(std::uint64_t packed) {
  return {int(std::uint32_t(packed >> 32)), int(std::uint16_t(packed >> 16)),
          int(std::uint16_t(packed))};
}

struct State {
  std::mutex mutex;
  // Read on every overlay call from any thread, written only by tests: readers
  // load an immutable snapshot, so many callers at once never contend.
  std::atomic<std::uint64_t> version{pack({26, 0, 0})};
  std::mutex classWriters;
  std::atomic<const ClassSet*> classes{new ClassSet{"NSGlassEffectView"}};
  // Replaced snapshots stay alive: a reader may still be looking at one, and
  // only a test's few changes ever retire any.
  std::vector<std::unique_ptr<const ClassSet>> retired;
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

void changeClasses(const std::string& name, bool present) {
  auto& s = state();
  std::lock_guard lock(s.classWriters);
  const ClassSet* current = s.classes.load(std::memory_order_acquire);
  if ((current->count(name) != 0) == present) return;
  auto next = std::make_unique<ClassSet>(*current);
  if (present) {
    next->insert(name);
  } else {
    next->erase(name);
  }
  s.classes.store(next.release(), std::memory_order_release);
  s.retired.emplace_back(current);
}

}  // namespace

OSVersion operatingSystemVersion() {
  return unpack(state().version.load(std::memory_order_acquire));
}

void setOperatingSystemVersion(OSVersion version) {
  state().version.store(pack(version), std::memory_order_release);
}

bool isOperatingSystemAtLeast(OSVersion v) {
  const OSVersion r = operatingSystemVersion();
  if (r.major != v.major) return r.major > v.major;
  if (r.minor != v.minor) return r.minor > v.minor;
  return r.patch >= v.patch;
}

bool classExists(std::string_view name) {
  const ClassSet* classes = state().classes.load(std::memory_order_acquire);
  return classes->find(name) != classes->end();
}

void registerClass(const std::string& name) {
  changeClasses(name, true);
}

void unregisterClass(const std::string& name) {
  changeClasses(name, false);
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

}  // namespace osinfo
