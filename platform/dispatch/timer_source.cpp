#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/dispatch.h"

namespace dispatch {
namespace {

class Timer;

// One thread waits for the earliest deadline of all resumed timers and hands
// each tick to its timer's queue.
class TimerThread {
 public:
  static TimerThread& instance() {
    static auto* thread = new TimerThread;  // never destroyed: timers may outlive statics
    return *thread;
  }
  // Like a resumed dispatch source, an armed timer is kept alive until it is cancelled.
  void arm(Time deadline, std::shared_ptr<Timer> timer, std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    deadlines_.emplace(deadline, std::make_pair(std::move(timer), generation));
    cv_.notify_one();
  }

 private:
  TimerThread() {
    std::thread([this] { run(); }).detach();
  }
  void run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Time, std::pair<std::shared_ptr<Timer>, std::uint64_t>> deadlines_;
};

class Timer final : public TimerSource {
 public:
  explicit Timer(QueuePtr queue) : queue_(std::move(queue)) {}

  void schedule(Time start, std::uint64_t interval, std::uint64_t leeway) override {
    std::lock_guard lock(mutex_);
    next_ = start == kTimeNow ? uptimeNow() : start;
    interval_ = interval;
    leeway_ = leeway;
    ++generation_;
    if (resumed_ && !cancelled_) armLocked();
  }
  void setEventHandler(Work handler) override {
    std::lock_guard lock(mutex_);
    handler_ = std::make_shared<Work>(std::move(handler));
  }
  void resume() override {
    std::lock_guard lock(mutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    armLocked();
  }
  void cancel() override {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    handler_.reset();
  }
  bool isCancelled() const override {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // Called by the timer thread at a deadline armed for `generation`.
  void fire(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    // A tick that is still queued or running absorbs this one: the handler
    // never runs concurrently with itself.
    if (!tickPending_) {
      tickPending_ = true;
      queue_->async([self = std::static_pointer_cast<Timer>(shared_from_this())] { self->tick(); });
    }
    if (interval_ == 0 || interval_ == kTimeForever) return;
    const Time now = uptimeNow();
    do next_ += interval_;
    while (next_ <= now);
    armLocked();
  }

 private:
  void tick() {
    std::shared_ptr<Work> handler;
    {
      std::lock_guard lock(mutex_);
      // Cancelled after the tick was queued: it must not begin.
      if (!cancelled_) handler = handler_;
    }
    if (handler && *handler) (*handler)();
    std::lock_guard lock(mutex_);
    tickPending_ = false;
  }

  void armLocked() {
    if (next_ == kTimeForever) return;
    TimerThread::instance().arm(next_, std::static_pointer_cast<Timer>(shared_from_this()),
                                generation_);
  }

  QueuePtr queue_;
  mutable std::mutex mutex_;
  std::shared_ptr<Work> handler_;
  Time next_ = kTimeForever;
  std::uint64_t interval_ = 0;
  std::uint64_t leeway_ = 0;
  std::uint64_t generation_ = 0;
  bool resumed_ = false;
  bool cancelled_ = false;
  bool tickPending_ = false;
};

void TimerThread::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (deadlines_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = deadlines_.begin();
    const Time now = uptimeNow();
    if (first->first > now) {
      cv_.wait_for(lock, std::chrono::nanoseconds(first->first - now));
      continue;
    }
    auto [timer, generation] = std::move(first->second);
    deadlines_.erase(first);
    lock.unlock();
    timer->fire(generation);
    timer.reset();
    lock.lock();
  }
}

}  // namespace

std::shared_ptr<TimerSource> TimerSource::create(QueuePtr queue) {
  return std::make_shared<Timer>(std::move(queue));
}

}  // namespace dispatch
