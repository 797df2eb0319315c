#include <ctime>
#include <limits>

#include "platform/dispatch/internal.h"

namespace dispatch {
namespace {

constexpr Time kLatestTime = Time(std::numeric_limits<std::int64_t>::max());

}  // namespace

Time uptimeNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return Time(ts.tv_sec) * kNanosPerSecond + Time(ts.tv_nsec);
}

Time time(Time when, std::int64_t deltaNanos) {
  if (when > kLatestTime) return kTimeForever;
  const Time base = when == kTimeNow ? uptimeNow() : when;
  if (deltaNanos >= 0) {
    // Both are at most INT64_MAX, so the sum cannot wrap.
    const Time sum = base + Time(deltaNanos);
    return sum > kLatestTime ? kTimeForever : sum;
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
  // The pool may start a worker in this one's place: never under our lock.
  lock.unlock();
  internal::BlockingScope blocking;
  lock.lock();
  const Time effective = deadline > kLatestTime ? kTimeForever : deadline;
  if (internal::waitUntil(state_->cv, lock, effective, [&] { return state_->wakeups > 0; })) {
    --state_->wakeups;
    return true;
  }
  ++state_->count;  // this waiter gives up its place
  return false;
}

}  // namespace dispatch
