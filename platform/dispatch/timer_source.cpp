#include <limits>
#include <map>
#include <vector>

#include "platform/dispatch/internal.h"

namespace dispatch {
namespace {

constexpr Time kLatestTime = Time(std::numeric_limits<std::int64_t>::max());

// The first deadline of the series after `now`, skipping the missed ones by
// division; kTimeForever when it lies beyond the clock's range.
Time nextDeadline(Time last, Time now, std::uint64_t interval) {
  if (last > now) return last;
  const std::uint64_t missed = (now - last) / interval + 1;
  if (missed > (kLatestTime - last) / interval) return kTimeForever;
  return last + missed * interval;
}

class Timer;

// One thread waits for the earliest deadline of all resumed timers and hands
// each fire to its timer. It is started on the first arm, outside every lock;
// when it cannot be started, the next arm tries again.
class TimerThread {
 public:
  static TimerThread& instance() {
    static auto* thread = new TimerThread;  // never destroyed: timers may outlive statics
    return *thread;
  }

  // Like a resumed dispatch source, an armed timer is kept alive until it fires
  // or is cancelled.
  void arm(Time deadline, std::shared_ptr<Timer> timer, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    deadlines_.emplace(deadline, Entry{std::move(timer), generation});
    const bool start = !started_;
    started_ = true;
    lock.unlock();
    cv_.notify_one();
    if (!start) return;
    if (internal::startDetachedThread([](void* t) { static_cast<TimerThread*>(t)->run(); }, this)) {
      return;
    }
    lock.lock();
    started_ = false;
    lock.unlock();
    internal::reportThreadShortage();
  }

  void disarm(const Timer* timer) {
    std::vector<Entry> removed;
    std::lock_guard lock(mutex_);
    for (auto it = deadlines_.begin(); it != deadlines_.end();) {
      if (it->second.timer.get() == timer) {
        removed.push_back(std::move(it->second));
        it = deadlines_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Entry {
    std::shared_ptr<Timer> timer;
    std::uint64_t generation;
  };

  void run();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::multimap<Time, Entry> deadlines_;
  bool started_ = false;
};

class Timer final : public TimerSource {
 public:
  explicit Timer(QueuePtr queue) : queue_(std::move(queue)) {}

  void schedule(Time start, std::uint64_t interval, std::uint64_t leeway) override {
    std::unique_lock lock(mutex_);
    next_ = start == kTimeNow ? uptimeNow() : start > kLatestTime ? kTimeForever : start;
    interval_ = interval;
    leeway_ = leeway;
    ++generation_;
    armAfterUnlocking(lock, resumed_ && !cancelled_);
  }
  void setEventHandler(Work handler) override {
    auto replacement = std::make_shared<Work>(std::move(handler));
    std::lock_guard lock(mutex_);
    handler_.swap(replacement);
  }
  void resume() override {
    std::unique_lock lock(mutex_);
    if (resumed_ || cancelled_) return;
    resumed_ = true;
    armAfterUnlocking(lock, true);
  }
  void cancel() override {
    std::shared_ptr<Work> handler;
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      handler.swap(handler_);
    }
    TimerThread::instance().disarm(this);
  }
  bool isCancelled() const override {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }

  // Called by the timer thread at a deadline armed for `generation`.
  void fire(std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    if (cancelled_ || generation != generation_) return;
    bool queueTick = false;
    switch (tick_) {
      case Tick::idle:
        tick_ = Tick::queued;
        queueTick = true;
        break;
      case Tick::running:
        tick_ = Tick::runningThenAgain;
        break;
      case Tick::queued:
      case Tick::runningThenAgain:
        break;  // one delivery already covers this fire
    }
    const bool repeats = interval_ != 0 && interval_ != kTimeForever;
    if (repeats) next_ = nextDeadline(next_, uptimeNow(), interval_);
    armAfterUnlocking(lock, repeats);
    if (queueTick) queueTickJob();
  }

 private:
  enum class Tick { idle, queued, running, runningThenAgain };

  void tick() {
    std::shared_ptr<Work> handler;
    {
      std::lock_guard lock(mutex_);
      // Cancelled after the tick was queued: it must not begin.
      if (cancelled_) {
        tick_ = Tick::idle;
        return;
      }
      handler = handler_;
      tick_ = Tick::running;
    }
    if (handler && *handler) (*handler)();
    handler.reset();
    bool again;
    {
      std::lock_guard lock(mutex_);
      again = tick_ == Tick::runningThenAgain && !cancelled_;
      tick_ = again ? Tick::queued : Tick::idle;
    }
    if (again) queueTickJob();
  }

  void queueTickJob() {
    queue_->async([self = std::static_pointer_cast<Timer>(shared_from_this())] { self->tick(); });
  }

  // Arms the current deadline once the timer's lock is released: the timer
  // thread may have to be started.
  void armAfterUnlocking(std::unique_lock<std::mutex>& lock, bool arm) {
    const Time deadline = next_;
    const std::uint64_t generation = generation_;
    lock.unlock();
    if (!arm || deadline == kTimeForever) return;
    TimerThread::instance().arm(deadline, std::static_pointer_cast<Timer>(shared_from_this()),
                                generation);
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
  Tick tick_ = Tick::idle;
};

void TimerThread::run() {
  constexpr Time kLongestWait = 3600 * kNanosPerSecond;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (deadlines_.empty()) {
      cv_.wait(lock);
      continue;
    }
    auto first = deadlines_.begin();
    const Time now = uptimeNow();
    if (first->first > now) {
      const Time left = first->first - now;
      cv_.wait_for(lock, std::chrono::nanoseconds(std::min(left, kLongestWait)));
      continue;
    }
    Entry entry = std::move(first->second);
    deadlines_.erase(first);
    lock.unlock();
    entry.timer->fire(entry.generation);
    entry.timer.reset();
    lock.lock();
  }
}

}  // namespace

std::shared_ptr<TimerSource> TimerSource::create(QueuePtr queue) {
  return std::make_shared<Timer>(std::move(queue));
}

}  // namespace dispatch
