#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/internal.h"

namespace dispatch {
namespace {

class MainQueue final : public Queue {
 public:
  void async(Work work) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(work));
    }
    cv_.notify_all();
    notifyObserver();
  }
  const std::string& label() const override { return label_; }
  QoS qos() const override { return QoS::userInteractive; }
  bool isCurrent() const override { return internal::CurrentQueueScope::current() == this; }

  // Runs jobs until none is left; jobs queued by jobs run in the same drain.
  std::size_t drain() {
    markServicingThread();
    internal::CurrentQueueScope scope(this);
    std::unique_lock lock(mutex_);
    const std::size_t ran = internal::runQueuedJobs(lock, jobs_);
    lock.unlock();
    if (ran) notifyObserver();
    return ran;
  }

  bool waitForJob(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return cv_.wait_until(lock, deadline, [&] { return !jobs_.empty(); });
  }

  void waitForJob() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !jobs_.empty(); });
  }

  std::size_t queued() {
    std::lock_guard lock(mutex_);
    return jobs_.size();
  }

  void setObserver(std::function<void()> observer) {
    std::lock_guard lock(observerMutex_);
    observer_ = std::make_shared<std::function<void()>>(std::move(observer));
  }

  void notifyObserver() {
    std::shared_ptr<std::function<void()>> observer;
    {
      std::lock_guard lock(observerMutex_);
      observer = observer_;
    }
    if (observer && *observer) (*observer)();
  }

  void markServicingThread() { servicing_.store(std::this_thread::get_id()); }
  bool isServicingThread() const { return servicing_.load() == std::this_thread::get_id(); }

  std::atomic<std::size_t> pending{0};

 private:
  std::string label_ = "com.apple.main-thread";
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Work> jobs_;
  std::mutex observerMutex_;
  std::shared_ptr<std::function<void()>> observer_;
  std::atomic<std::thread::id> servicing_{};
};

// Never destroyed: other threads may queue main jobs while the process exits.
MainQueue& theMainQueue() {
  static auto* queue = new MainQueue;
  return *queue;
}

}  // namespace

QueuePtr mainQueue() {
  static const QueuePtr shared(&theMainQueue(), [](Queue*) {});
  return shared;
}

void main() {
  auto& queue = theMainQueue();
  for (;;) {
    queue.drain();
    queue.waitForJob();
  }
}

std::size_t drainMainQueue() {
  return theMainQueue().drain();
}

bool drainMainQueueUntil(const std::function<bool()>& until, std::chrono::milliseconds timeout) {
  auto& queue = theMainQueue();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    queue.drain();
    if (until()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Conditions may change on other threads without a main job: look again soon.
    queue.waitForJob(std::min(deadline, now + std::chrono::milliseconds(5)));
  }
}

bool isMainThread() {
  return theMainQueue().isServicingThread();
}

PendingWork::PendingWork() {
  theMainQueue().pending.fetch_add(1);
  theMainQueue().notifyObserver();
}

PendingWork::~PendingWork() {
  theMainQueue().pending.fetch_sub(1);
  theMainQueue().notifyObserver();
}

std::size_t mainQueueActivity() {
  return theMainQueue().queued() + theMainQueue().pending.load();
}

void setMainQueueObserver(std::function<void()> observer) {
  theMainQueue().setObserver(std::move(observer));
}

}  // namespace dispatch
