#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dispatch/internal.h"

namespace dispatch {
namespace internal {
namespace {

thread_local const Queue* tCurrentQueue = nullptr;
thread_local bool tPoolWorker = false;
thread_local int tSlotCalls = 0;

std::size_t processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return std::size_t(CPU_COUNT(&set));
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? std::size_t(online) : 1;
}

CallbackSlot& shortageHandler() {
  static auto* slot = new CallbackSlot;  // never destroyed: any thread may report late
  return *slot;
}

}  // namespace

void CallbackSlot::set(std::function<void()> callback) {
  auto* replacement = callback ? new std::function<void()>(std::move(callback)) : nullptr;
  auto* old = callback_.exchange(replacement);
  // Replaced from inside one of its own calls: waiting would never end, so the
  // old callback is kept (it is still running) instead of freed.
  if (tSlotCalls > 0) return;
  while (calls_.load() != 0) std::this_thread::yield();
  delete old;
}

void CallbackSlot::call() {
  calls_.fetch_add(1);
  ++tSlotCalls;
  if (auto* callback = callback_.load()) (*callback)();
  --tSlotCalls;
  calls_.fetch_sub(1);
}

bool startDetachedThread(void (*entry)(void*), void* argument) {
  struct Start {
    void (*entry)(void*);
    void* argument;
  };
  auto* start = new Start{entry, argument};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete start;
    return false;
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int failed = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        const Start s = *static_cast<Start*>(raw);
        delete static_cast<Start*>(raw);
        s.entry(s.argument);
        return nullptr;
      },
      start);
  pthread_attr_destroy(&attributes);
  if (failed) delete start;
  return !failed;
}

void reportThreadShortage() {
  shortageHandler().call();
}

// About one running worker per CPU. A worker blocked in an await does not count
// as running, so the pool may add another in its place, up to a hard cap; idle
// workers retire after a few seconds. Threads are started outside the pool's
// lock, and a thread that cannot be started leaves the work queued for the
// workers that exist.
class WorkerPool {
 public:
  WorkerPool() : width_(processorCount()), cap_(std::clamp<std::size_t>(16 * width_, 64, 512)) {}

  void submit(PoolItem* item) {
    std::unique_lock lock(mutex_);
    if (tail_) {
      tail_->next_ = item;
    } else {
      head_ = item;
    }
    tail_ = item;
    const Action action = nextActionLocked();
    lock.unlock();
    act(action);
  }

  void enterBlocking() {
    std::unique_lock lock(mutex_);
    ++blocked_;
    const Action action = head_ ? nextActionLocked() : Action::none;
    lock.unlock();
    act(action);
  }

  void leaveBlocking() {
    std::lock_guard lock(mutex_);
    --blocked_;
  }

 private:
  enum class Action { none, wake, start };
  static constexpr auto kIdleRetirement = std::chrono::seconds(3);

  std::size_t runningLocked() const {
    return threads_ + starting_ - (idle_ - signalled_) - blocked_;
  }

  Action nextActionLocked() {
    if (idle_ > signalled_) {
      ++signalled_;
      return Action::wake;
    }
    if (runningLocked() < width_ && threads_ + starting_ < cap_) {
      ++starting_;
      return Action::start;
    }
    return Action::none;
  }

  void act(Action action) {
    if (action == Action::wake) cv_.notify_one();
    if (action != Action::start) return;
    if (startDetachedThread([](void* pool) { static_cast<WorkerPool*>(pool)->work(); }, this)) {
      return;
    }
    std::unique_lock lock(mutex_);
    --starting_;
    // The work waits for a worker that is busy, blocked, or not there at all;
    // whether that busy worker ever comes back no one here can tell.
    const bool waiting = head_ != nullptr;
    lock.unlock();
    if (waiting) reportThreadShortage();
  }

  PoolItem* popLocked() {
    PoolItem* item = head_;
    if (!item) return nullptr;
    head_ = item->next_;
    if (!head_) tail_ = nullptr;
    item->next_ = nullptr;
    return item;
  }

  void work() {
    tPoolWorker = true;
    std::unique_lock lock(mutex_);
    --starting_;
    ++threads_;
    for (;;) {
      if (PoolItem* item = popLocked()) {
        lock.unlock();
        item->run();
        lock.lock();
        continue;
      }
      ++idle_;
      const bool woken = cv_.wait_for(lock, kIdleRetirement, [&] { return head_ != nullptr; });
      if (signalled_ > 0) --signalled_;
      --idle_;
      if (!woken) break;
    }
    --threads_;
  }

  const std::size_t width_;
  const std::size_t cap_;
  std::mutex mutex_;
  std::condition_variable cv_;
  PoolItem* head_ = nullptr;
  PoolItem* tail_ = nullptr;
  std::size_t threads_ = 0;    // started and not retired
  std::size_t starting_ = 0;   // being created
  std::size_t idle_ = 0;       // waiting for work
  std::size_t signalled_ = 0;  // idle, but already woken for queued work
  std::size_t blocked_ = 0;    // in an await
};

namespace {

WorkerPool& pool() {
  // Never destroyed: workers and late callers may still use it while the process exits.
  static auto* instance = new WorkerPool;
  return *instance;
}

class WorkItem final : public PoolItem {
 public:
  explicit WorkItem(Work work) : work_(std::move(work)) {}
  void run() override {
    work_();
    delete this;
  }

 private:
  Work work_;
};

}  // namespace

void submitToPool(PoolItem* item) {
  pool().submit(item);
}

void submitToPool(Work job) {
  pool().submit(new WorkItem(std::move(job)));
}

BlockingScope::BlockingScope() : counted_(tPoolWorker) {
  if (counted_) pool().enterBlocking();
}

BlockingScope::~BlockingScope() {
  if (counted_) pool().leaveBlocking();
}

CurrentQueueScope::CurrentQueueScope(const Queue* queue) : previous_(tCurrentQueue) {
  tCurrentQueue = queue;
}
CurrentQueueScope::~CurrentQueueScope() {
  tCurrentQueue = previous_;
}
const Queue* CurrentQueueScope::current() {
  return tCurrentQueue;
}

}  // namespace internal

void setThreadShortageHandler(std::function<void()> handler) {
  internal::shortageHandler().set(std::move(handler));
}

}  // namespace dispatch
