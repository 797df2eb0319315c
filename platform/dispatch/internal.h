// Internals shared by the dispatch sources; not part of the seam's interface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch::internal {

// One unit of pool work, linked intrusively so that a serial queue schedules
// itself without an allocation.
class PoolItem {
 public:
  virtual ~PoolItem() = default;
  // Runs on a pool worker; the item may delete itself.
  virtual void run() = 0;

 private:
  friend class WorkerPool;
  PoolItem* next_ = nullptr;
};

// Queues an item on the worker pool. Never throws: when no thread can be made
// the item waits for a worker that exists.
void submitToPool(PoolItem* item);
void submitToPool(Work job);

// Marks the calling thread as blocked in an await for its lifetime, so that the
// pool may add a worker in its place. A no-op outside pool workers.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  bool counted_;
};

// Tells the shortage handler that queued work has no thread to run it.
void reportThreadShortage();

// Starts a detached thread without throwing; false when none can be made.
bool startDetachedThread(void (*entry)(void*), void* argument);

// Waits on `cv` until `done` returns true or the uptime clock reaches `deadline`
// (kTimeForever: no deadline). Long waits are cut into pieces, so no deadline
// overflows the clock conversions. Returns the last result of `done`.
template <typename Done>
bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Time deadline,
               Done done) {
  constexpr Time kLongestWait = 3600 * kNanosPerSecond;
  while (!done()) {
    if (deadline == kTimeForever) {
      cv.wait(lock);
      continue;
    }
    const Time now = uptimeNow();
    if (now >= deadline) return done();
    const Time left = deadline - now;
    cv.wait_for(lock, std::chrono::nanoseconds(left < kLongestWait ? left : kLongestWait));
  }
  return true;
}

// A callback that any thread may call while another replaces it: replacing waits
// until the calls of the old one have returned, so its captures may go at once.
// Calling takes no lock; the slot itself is never destroyed by its owners.
class CallbackSlot {
 public:
  void set(std::function<void()> callback);
  void call();

 private:
  std::atomic<std::function<void()>*> callback_{nullptr};
  std::atomic<int> calls_{0};
};

// One step of a short spin wait, easy on the sibling hardware thread.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// The queue whose job the calling thread is running, for Queue::isCurrent.
class CurrentQueueScope {
 public:
  explicit CurrentQueueScope(const Queue* queue);
  ~CurrentQueueScope();
  static const Queue* current();

 private:
  const Queue* previous_;
};

}  // namespace dispatch::internal
