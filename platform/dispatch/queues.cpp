#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/internal.h"

namespace dispatch {
namespace internal {
namespace {

thread_local const Queue* tCurrentQueue = nullptr;

// Threads are added whenever a job finds no idle worker, so a worker blocked in
// an await can never starve the jobs queued behind it. Idle workers stay for
// reuse; the number ever alive is bounded by the peak of concurrent jobs.
class WorkerPool {
 public:
  void submit(Work job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ > jobs_.size() - 1) {
      cv_.notify_one();
      return;
    }
    std::thread([this] { run(); }).detach();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (jobs_.empty()) {
        ++idle_;
        cv_.wait(lock);
        --idle_;
      }
      Work job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Work> jobs_;
  std::size_t idle_ = 0;
};

WorkerPool& pool() {
  // Never destroyed: detached workers may still use it while the process exits.
  static auto* instance = new WorkerPool;
  return *instance;
}

}  // namespace

void submitToPool(Work job) {
  pool().submit(std::move(job));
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

namespace {

class GlobalQueue final : public Queue {
 public:
  GlobalQueue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}
  void async(Work work) override {
    internal::submitToPool([this, work = std::move(work)] {
      internal::CurrentQueueScope scope(this);
      work();
    });
  }
  const std::string& label() const override { return label_; }
  QoS qos() const override { return qos_; }
  bool isCurrent() const override { return internal::CurrentQueueScope::current() == this; }

 private:
  std::string label_;
  QoS qos_;
};

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  SerialQueue(std::string label, QoS qos) : label_(std::move(label)), qos_(qos) {}
  void async(Work work) override {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(work));
    if (draining_) return;
    draining_ = true;
    // The queue stays alive until its queued jobs have run, as a dispatch queue does.
    internal::submitToPool([self = shared_from_this()] { self->drain(); });
  }
  const std::string& label() const override { return label_; }
  QoS qos() const override { return qos_; }
  bool isCurrent() const override { return internal::CurrentQueueScope::current() == this; }

 private:
  void drain() {
    internal::CurrentQueueScope scope(this);
    std::unique_lock lock(mutex_);
    internal::runQueuedJobs(lock, jobs_);
    draining_ = false;
  }

  std::string label_;
  QoS qos_;
  std::mutex mutex_;
  std::deque<Work> jobs_;
  bool draining_ = false;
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
  static const auto queues = [] {
    std::vector<QueuePtr> all;
    for (QoS q : {QoS::unspecified, QoS::background, QoS::utility, QoS::defaultClass,
                  QoS::userInitiated, QoS::userInteractive}) {
      all.push_back(std::make_shared<GlobalQueue>(globalLabel(q), q));
    }
    return new std::vector<QueuePtr>(std::move(all));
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
