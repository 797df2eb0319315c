#include <atomic>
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

// Producers push onto a lock-free stack and count the job; the one whose job
// finds the count at zero schedules the queue on the pool. The draining worker
// takes the stack whole and runs it in arrival order, so no producer ever waits
// for a lock or for a running job.
class SerialQueue final : public Queue,
                          public internal::PoolItem,
                          public std::enable_shared_from_this<SerialQueue> {
 public:
  SerialQueue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}

  void async(Work work) override {
    const bool idle = pending_.fetch_add(1, std::memory_order_acq_rel) == 0;
    auto* node = new Node{std::move(work), stack_.load(std::memory_order_relaxed)};
    while (!stack_.compare_exchange_weak(node->next, node, std::memory_order_release,
                                         std::memory_order_relaxed)) {
    }
    if (!idle) return;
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
    Node* batch = nullptr;
    for (std::size_t ran = 1;; ++ran) {
      if (!batch) {
        // Lets the pool's other work run between long bursts of this queue.
        if (ran > kJobsPerTurn) {
          keepAlive_ = std::move(self);
          internal::submitToPool(this);
          return;
        }
        batch = takeInArrivalOrder();
      }
      Node* node = batch;
      batch = node->next;
      node->work();
      delete node;
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) return;
    }
  }

 private:
  struct Node {
    Work work;
    Node* next;
  };
  static constexpr std::size_t kJobsPerTurn = 1024;

  Node* takeInArrivalOrder() {
    Node* stack;
    // A counted job whose producer has not pushed it yet: it is instructions away.
    while (!(stack = stack_.exchange(nullptr, std::memory_order_acquire))) {
      std::this_thread::yield();
    }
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
  std::atomic<std::size_t> pending_{0};
  std::atomic<Node*> stack_{nullptr};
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
