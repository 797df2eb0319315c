#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/dispatch/corvan_main_queue.h"
#include "platform/dispatch/internal.h"

namespace dispatch {
namespace {

// Producers push onto a lock-free stack; the servicing thread takes the stack
// whole, so a drain runs exactly the jobs queued when it began. Whoever finds
// the queue idle announces it: the descriptor, the C host's wakeup and the
// observer.
class MainQueue final : public Queue {
 public:
  MainQueue() : wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  void async(Work work) override {
    // One exchange on the shared head, which never fails and so never retries,
    // and nothing else shared: many producers queue at once without waiting on
    // one another. The link to what the head held is written just after; the
    // drain waits the few instructions until it is there.
    auto* node = new Node{std::move(work), linking()};
    Node* previous = stack_.exchange(node, std::memory_order_acq_rel);
    node->next.store(previous, std::memory_order_release);
    if (!previous) {
      announce();
    } else if (isServicingThread()) {
      // The servicing thread's host may have to follow the activity at once
      // (Node.js references its handle only while work is pending).
      observer_.call();
    }
  }
  const std::string& label() const override { return label_; }
  QoS qos() const override { return QoS::userInteractive; }
  bool isCurrent() const override { return internal::CurrentQueueScope::current() == this; }

  std::size_t drain() {
    servicing_.store(std::this_thread::get_id());
    internal::CurrentQueueScope scope(this);
    // Reset before taking the stack: a job queued after the take finds the
    // queue idle and sets the descriptor again.
    if (wakeFd_ >= 0) {
      std::uint64_t count;
      (void)!read(wakeFd_, &count, sizeof count);
    }
    // Counted as running before the take, so that activity never reads zero
    // while a taken batch waits to run.
    running_.store(1, std::memory_order_relaxed);
    Node* stack = stack_.exchange(nullptr, std::memory_order_acquire);
    Node* batch = nullptr;
    std::size_t taken = 0;
    while (stack) {
      Node* next;
      while ((next = stack->next.load(std::memory_order_acquire)) == linking()) {
        std::this_thread::yield();
      }
      stack->next.store(batch, std::memory_order_relaxed);
      batch = stack;
      stack = next;
      ++taken;
    }
    running_.store(taken, std::memory_order_relaxed);
    std::size_t ran = 0;
    while (batch) {
      Node* node = batch;
      batch = node->next.load(std::memory_order_relaxed);
      node->work();
      delete node;
      running_.store(--taken, std::memory_order_relaxed);
      ++ran;
    }
    if (stack_.load(std::memory_order_acquire)) {
      // Jobs queued during the drain: the host comes back for them on its next turn.
      wakeup_.call();
      observer_.call();
    } else if (ran) {
      observer_.call();
    }
    return ran;
  }

  // Waits until a job may be pending or the deadline passes.
  void waitForJob(Time deadline) {
    if (stack_.load(std::memory_order_acquire)) return;
    const Time now = uptimeNow();
    if (deadline != kTimeForever && now >= deadline) return;
    constexpr Time kLongestWait = 3600 * kNanosPerSecond;
    const Time left = deadline == kTimeForever ? kLongestWait : deadline - now;
    const int millis =
        int((std::min(left, kLongestWait) + kNanosPerMillisecond - 1) / kNanosPerMillisecond);
    if (wakeFd_ < 0) {
      // No descriptor to sleep on: look again soon.
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min(millis, 1)));
      return;
    }
    pollfd fd{wakeFd_, POLLIN, 0};
    (void)poll(&fd, 1, millis);
  }

  // Jobs of the batch being run plus one for a queue that has more: zero
  // exactly when nothing is queued or running.
  std::size_t activity() const {
    return running_.load(std::memory_order_relaxed) +
           (stack_.load(std::memory_order_relaxed) ? 1 : 0);
  }
  int fd() const { return wakeFd_; }
  bool isServicingThread() const { return servicing_.load() == std::this_thread::get_id(); }
  void setObserver(std::function<void()> observer) { observer_.set(std::move(observer)); }
  void setWakeup(std::function<void()> wakeup) { wakeup_.set(std::move(wakeup)); }
  void notifyObserver() { observer_.call(); }

  std::atomic<std::size_t> pending{0};

 private:
  struct Node {
    Work work;
    std::atomic<Node*> next;
  };
  // What a node links to until its producer has written the real link; never
  // destroyed, as nothing of the queue is.
  static Node* linking() {
    static Node* const marker = new Node{};
    return marker;
  }

  void announce() {
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      (void)!write(wakeFd_, &one, sizeof one);
    }
    wakeup_.call();
    observer_.call();
  }

  const std::string label_ = "com.apple.main-thread";
  const int wakeFd_;
  std::atomic<Node*> stack_{nullptr};
  // Written by the servicing thread alone.
  std::atomic<std::size_t> running_{0};
  std::atomic<std::thread::id> servicing_{};
  internal::CallbackSlot observer_;
  internal::CallbackSlot wakeup_;
};

// Never destroyed, nor anything reached through it: other threads may queue
// main jobs while the process exits.
MainQueue& theMainQueue() {
  static auto* queue = new MainQueue;
  return *queue;
}

}  // namespace

const QueuePtr& mainQueue() {
  static const auto* shared = new QueuePtr(&theMainQueue(), [](Queue*) {});
  return *shared;
}

void main() {
  auto& queue = theMainQueue();
  for (;;) {
    queue.drain();
    queue.waitForJob(kTimeForever);
  }
}

std::size_t drainMainQueue() {
  return theMainQueue().drain();
}

bool drainMainQueueUntil(const std::function<bool()>& until, std::chrono::milliseconds timeout) {
  auto& queue = theMainQueue();
  const Time deadline = time(kTimeNow, std::chrono::nanoseconds(timeout).count());
  for (;;) {
    queue.drain();
    if (until()) return true;
    const Time now = uptimeNow();
    if (now >= deadline) return false;
    // Conditions may change on other threads without a main job: look again soon.
    queue.waitForJob(std::min(deadline, time(now, 5 * kNanosPerMillisecond)));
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
  return theMainQueue().activity() + theMainQueue().pending.load();
}

void setMainQueueObserver(std::function<void()> observer) {
  theMainQueue().setObserver(std::move(observer));
}

}  // namespace dispatch

extern "C" {

size_t corvan_main_queue_drain(void) {
  return dispatch::drainMainQueue();
}

int corvan_main_queue_fd(void) {
  return dispatch::theMainQueue().fd();
}

void corvan_main_queue_set_wakeup(void (*wakeup)(void* context), void* context) {
  std::function<void()> call;
  if (wakeup) call = [wakeup, context] { wakeup(context); };
  dispatch::theMainQueue().setWakeup(std::move(call));
}
}
