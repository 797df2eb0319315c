#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/dispatch/internal.h"

namespace dispatch {
namespace {

class GlobalQueue final : public Queue {
 public:
  GlobalQueue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}
  void async(Work work) override { internal::submitToPool(new Job(this, std::move(work))); }
  const std::string& label() const override { return label_; }
  QoS qos() const override { return qos_; }
  bool isCurrent() const override { return internal::CurrentQueueScope::current() == this; }

 private:
  class Job final : public internal::PoolItem {
   public:
    Job(const Queue* queue, Work work) : queue_(queue), work_(std::move(work)) {}
    void run() override {
      {
        internal::CurrentQueueScope scope(queue_);
        work_();
      }
      delete this;
    }

   private:
    const Queue* queue_;
    Work work_;
  };

  std::string label_;
  QoS qos_;
};

// Producers push onto a lock-free stack whose low bit says that the queue is
// scheduled; the producer that sets the bit schedules the queue on the pool.
// The draining worker takes the stack whole, runs it in arrival order and
// clears the bit only when it finds the stack empty, so a producer pays one
// compare-and-swap and never waits for a lock or a running job.
struct SerialNode {
  Work work;
  SerialNode* next;
};

// Nodes a producer thread took back from the queues it feeds: a job's node is
// freed on the thread that allocated it, or reused, never freed across threads.
struct SpareNodes {
  SerialNode* first = nullptr;
  ~SpareNodes() {
    while (SerialNode* node = first) {
      first = node->next;
      delete node;
    }
  }
};
thread_local SpareNodes tSpareNodes;

class SerialQueue final : public Queue,
                          public internal::PoolItem,
                          public std::enable_shared_from_this<SerialQueue> {
 public:
  SerialQueue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}
  ~SerialQueue() override {
    SerialNode* node = returned_.load();
    while (node) {
      SerialNode* next = node->next;
      delete node;
      node = next;
    }
  }

  void async(Work work) override {
    Node* node = takeSpareNode();
    node->work = std::move(work);
    std::uintptr_t old = head_.load(std::memory_order_relaxed);
    do {
      node->next = reinterpret_cast<Node*>(old & ~kScheduled);
    } while (!head_.compare_exchange_weak(old, reinterpret_cast<std::uintptr_t>(node) | kScheduled,
                                          std::memory_order_acq_rel, std::memory_order_relaxed));
    if (old & kScheduled) return;
    // The queue stays alive until its queued jobs have run, as a dispatch queue does.
    keepAlive_ = shared_from_this();
    internal::submitToPool(this);
  }
  const std::string& label() const override { return label_; }
  QoS qos() const override { return qos_; }
  bool isCurrent() const override { return internal::CurrentQueueScope::current() == this; }

  void run() override {
    auto self = std::move(keepAlive_);
    internal::CurrentQueueScope scope(this);
    std::size_t ran = 0;
    int spins = 0;
    for (;;) {
      std::uintptr_t old = head_.load(std::memory_order_acquire);
      if (old == kScheduled) {
        // A producer that is streaming jobs usually queues the next one within
        // a few hundred cycles: waiting that long spares both sides a reschedule.
        if (spins++ < kIdleSpins) {
          internal::cpuRelax();
          continue;
        }
        if (head_.compare_exchange_strong(old, 0, std::memory_order_acq_rel)) return;
        continue;
      }
      spins = 0;
      // Lets the pool's other work run between long bursts of this queue.
      if (ran >= kJobsPerTurn) {
        keepAlive_ = std::move(self);
        internal::submitToPool(this);
        return;
      }
      old = head_.exchange(kScheduled, std::memory_order_acq_rel);
      Node* done = nullptr;
      std::size_t kept = 0;
      for (Node* node = inArrivalOrder(reinterpret_cast<Node*>(old & ~kScheduled)); node;) {
        Node* next = node->next;
        node->work();
        node->work = nullptr;  // the job's captures go now, not when the node is reused
        if (kept < kMostReturned) {
          node->next = done;
          done = node;
          ++kept;
        } else {
          delete node;
        }
        node = next;
        ++ran;
      }
      if (done) giveBack(done);
    }
  }

 private:
  using Node = SerialNode;
  static constexpr std::size_t kMostReturned = 256;

  Node* takeSpareNode() {
    if (!tSpareNodes.first)
      tSpareNodes.first = returned_.exchange(nullptr, std::memory_order_acquire);
    Node* node = tSpareNodes.first;
    if (!node) return new Node{nullptr, nullptr};
    tSpareNodes.first = node->next;
    return node;
  }

  // Hands run nodes back to the producers, unless they have not yet taken the
  // last ones: then these are freed, so spares never pile up.
  void giveBack(Node* first) {
    Node* expected = nullptr;
    if (returned_.compare_exchange_strong(expected, first, std::memory_order_release,
                                          std::memory_order_relaxed)) {
      return;
    }
    while (first) {
      Node* next = first->next;
      delete first;
      first = next;
    }
  }
  static constexpr std::uintptr_t kScheduled = 1;
  static constexpr std::size_t kJobsPerTurn = 1024;
  static constexpr int kIdleSpins = 100;

  static Node* inArrivalOrder(Node* stack) {
    Node* ordered = nullptr;
    while (stack) {
      Node* next = stack->next;
      stack->next = ordered;
      ordered = stack;
      stack = next;
    }
    return ordered;
  }

  std::string label_;
  QoS qos_;
  std::atomic<std::uintptr_t> head_{0};
  std::atomic<Node*> returned_{nullptr};
  std::shared_ptr<SerialQueue> keepAlive_;
};

const char* globalLabel(QoS qos) {
  switch (qos) {
    case QoS::background:
      return "com.apple.root.background-qos";
    case QoS::utility:
      return "com.apple.root.utility-qos";
    case QoS::userInitiated:
      return "com.apple.root.user-initiated-qos";
    case QoS::userInteractive:
      return "com.apple.root.user-interactive-qos";
    case QoS::defaultClass:
    case QoS::unspecified:
      break;
  }
  return "com.apple.root.default-qos";
}

}  // namespace

QueuePtr globalQueue(QoS qos) {
  if (qos == QoS::unspecified) qos = QoS::defaultClass;
  // Never destroyed: any thread may still queue work while the process exits.
  static const auto* queues = [] {
    auto* all = new std::vector<QueuePtr>;
    for (QoS q : {QoS::unspecified, QoS::background, QoS::utility, QoS::defaultClass,
                  QoS::userInitiated, QoS::userInteractive}) {
      all->push_back(std::make_shared<GlobalQueue>(globalLabel(q), q));
    }
    return all;
  }();
  return (*queues)[static_cast<std::size_t>(qos)];
}

QueuePtr makeSerialQueue(std::string label, QoS qos) {
  return std::make_shared<SerialQueue>(std::move(label), qos);
}

void detachTask(Work task) {
  internal::submitToPool(std::move(task));
}

}  // namespace dispatch
