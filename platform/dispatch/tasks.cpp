/*
 * One-shot handoff between a thread blocked in wait() and whoever resumes it: the first claim()
 * wins, signal() releases the waiter, and a handle destroyed before any claim is reported on
 * stderr.
 */
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "platform/dispatch/internal.h"

namespace dispatch::detail {

struct ContinuationCore::Sync {
  std::mutex mutex;
  std::condition_variable cv;
  // Winning the claim does not release the waiter; that takes signalled.
  bool claimed = false;
  bool signalled = false;
};

ContinuationCore::ContinuationCore(std::string label)
    : label_(std::move(label)), sync_(std::make_unique<Sync>()) {}
ContinuationCore::~ContinuationCore() = default;

bool ContinuationCore::claim() {
  std::lock_guard lock(sync_->mutex);
  if (sync_->claimed) {
    std::fprintf(stderr,
                 "SWIFT TASK CONTINUATION MISUSE: %s tried to resume its continuation more than "
                 "once\n",
                 label_.c_str());
    return false;
  }
  sync_->claimed = true;
  return true;
}

void ContinuationCore::signal() {
  {
    std::lock_guard lock(sync_->mutex);
    sync_->signalled = true;
  }
  sync_->cv.notify_all();
}

void ContinuationCore::wait() {
  std::unique_lock lock(sync_->mutex);
  if (sync_->signalled) return;
  // The pool may start a worker in this one's place: never under our lock.
  lock.unlock();
  internal::BlockingScope blocking;
  lock.lock();
  // The predicate is tested before sleeping, so a signal() that arrived while the mutex was
  // released is not lost.
  sync_->cv.wait(lock, [&] { return sync_->signalled; });
}

bool ContinuationCore::resumed() const {
  std::lock_guard lock(sync_->mutex);
  return sync_->claimed;
}

ContinuationHandle::~ContinuationHandle() {
  // Tests the claim, not the signal: a resume still between the two is no leak.
  if (!core->resumed()) {
    std::fprintf(stderr, "SWIFT TASK CONTINUATION MISUSE: %s leaked its continuation!\n",
                 core->label().c_str());
  }
}

}  // namespace dispatch::detail
