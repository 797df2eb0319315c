// Internals shared by the dispatch sources; not part of the seam's interface.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

#include "platform/dispatch/dispatch.h"

namespace dispatch::internal {

// The elastic worker pool behind the global queues, serial queues and tasks:
// a job never waits for a worker that is itself blocked in an await.
void submitToPool(Work job);

// Runs queued jobs one at a time until none is left, releasing the lock around
// each job so that more can be queued meanwhile; returns how many ran.
inline std::size_t runQueuedJobs(std::unique_lock<std::mutex>& lock, std::deque<Work>& jobs) {
  std::size_t ran = 0;
  while (!jobs.empty()) {
    Work job = std::move(jobs.front());
    jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // the job's captures are released outside the lock too
    ++ran;
    lock.lock();
  }
  return ran;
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
