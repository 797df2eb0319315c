#include <condition_variable>
#include <ctime>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace dispatch {

Time uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Time(ts.tv_sec) * kNanosPerSecond + Time(ts.tv_nsec);
}

Time time(Time when, std::int64_t deltaNanos) {
  if (when == kTimeForever) return kTimeForever;
  const Time base = when == kTimeNow ? uptimeNow() : when;
  if (deltaNanos >= 0) {
    const Time d = Time(deltaNanos);
    return base > kTimeForever - d ? kTimeForever : base + d;
  }
  const Time d = Time(-(deltaNanos + 1)) + 1;
  return base > d ? base - d : 1;
}

struct Semaphore::State {
  std::mutex mutex;
  std::condition_variable cv;
  long count;
  long wakeups = 0;
};

Semaphore::Semaphore(long count) : state_(std::make_unique<State>()) {
  state_->count = count;
}
Semaphore::~Semaphore() = default;

bool Semaphore::signal() {
  std::lock_guard lock(state_->mutex);
  if (++state_->count <= 0) {
    ++state_->wakeups;
    state_->cv.notify_one();
    return true;
  }
  return false;
}

bool Semaphore::wait(Time deadline) {
  std::unique_lock lock(state_->mutex);
  if (--state_->count >= 0) return true;
  auto woken = [&] { return state_->wakeups > 0; };
  bool ok;
  if (deadline == kTimeForever) {
    state_->cv.wait(lock, woken);
    ok = true;
  } else {
    const Time now = uptimeNow();
    const auto rel = std::chrono::nanoseconds(deadline > now ? deadline - now : 0);
    ok = state_->cv.wait_for(lock, rel, woken);
  }
  if (ok) {
    --state_->wakeups;
    return true;
  }
  ++state_->count;  // this waiter gives up its place
  return false;
}

}  // namespace dispatch
