// Queues, timers, semaphores and detached tasks in the shape of Apple's Dispatch
// and of the Swift task runtime the system was designed against.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace dispatch {

using Work = std::function<void()>;

// Quality-of-service classes of the global concurrent queues.
enum class QoS { unspecified, background, utility, defaultClass, userInitiated, userInteractive };

class Queue {
 public:
  virtual ~Queue() = default;
  // Queues the work and returns at once; never runs it inside the call, never
  // throws, also when no thread can be created.
  virtual void async(Work work) = 0;
  virtual const std::string& label() const = 0;
  virtual QoS qos() const = 0;
  // True while the calling thread is running a job of this queue.
  virtual bool isCurrent() const = 0;
};
using QueuePtr = std::shared_ptr<Queue>;

// The main queue: serial, run only by the thread that services it.
// A reference to one pointer that is never destroyed: callers that only queue
// work touch no shared reference count.
const QueuePtr& mainQueue();
// The global concurrent queue of a quality-of-service class (one per class).
QueuePtr globalQueue(QoS qos);
// A new serial queue; its jobs run one at a time, in order, on pool threads.
QueuePtr makeSerialQueue(std::string label, QoS qos = QoS::unspecified);

// Serves the main queue on the calling thread for good (dispatch_main).
[[noreturn]] void main();
// Runs the main-queue jobs that were queued when it began, on the calling thread,
// and returns how many ran; jobs they queue wait for the next drain, and the
// observer is told again when some are left. For hosts (a C or C++ main loop,
// Node.js, tests) whose main thread services the queue, so that the host's own
// loop keeps turning under any load.
std::size_t drainMainQueue();
// Like drainMainQueue, but waits for jobs until `until` returns true or the
// timeout passes; returns the result of the last evaluation of `until`.
bool drainMainQueueUntil(const std::function<bool()>& until, std::chrono::milliseconds timeout);
// True when the calling thread is the one servicing the main queue right now.
bool isMainThread();

// Work that will reach the main queue later (a scripted answer on a timer, a
// completion on another thread) is announced with a PendingWork token, so that a
// host like Node.js keeps running while it is outstanding.
class PendingWork {
 public:
  PendingWork();
  ~PendingWork();
  PendingWork(const PendingWork&) = delete;
  PendingWork& operator=(const PendingWork&) = delete;
};
// Main-queue activity: the jobs of the batch running now, one more while jobs
// wait in the queue, plus the outstanding PendingWork tokens; zero exactly
// when nothing is queued, running or announced.
std::size_t mainQueueActivity();
// Called, on any thread, whenever a job is queued to an idle main queue (or by
// the servicing thread), a drain ran jobs or left some behind, or the
// PendingWork count changes. One observer at a time; pass nullptr to remove
// it. Once this returns, the old observer is not running and is never called
// again (unless it was replaced from inside itself, whose call may go on).
void setMainQueueObserver(std::function<void()> observer);

// Uptime-clock time in nanoseconds (CLOCK_MONOTONIC: not wall-clock time).
using Time = std::uint64_t;
inline constexpr Time kTimeNow = 0;
inline constexpr Time kTimeForever = ~Time{0};
inline constexpr std::uint64_t kNanosPerSecond = 1'000'000'000ull;
inline constexpr std::uint64_t kNanosPerMillisecond = 1'000'000ull;
Time uptimeNow();
// dispatch_time: `when` (kTimeNow meaning now) plus a delta in nanoseconds.
// Saturates: a time beyond the clock's range (INT64_MAX nanoseconds) is
// kTimeForever, and nothing before the clock's start reads as kTimeNow.
Time time(Time when, std::int64_t deltaNanos);

class Semaphore {
 public:
  explicit Semaphore(long count);
  ~Semaphore();
  // Returns true when a waiter was woken (dispatch_semaphore_signal's non-zero).
  bool signal();
  // Returns true when signalled before the deadline, false on timeout;
  // kTimeForever (or any deadline beyond the clock's range) waits for good.
  bool wait(Time deadline);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A repeating timer source on the uptime clock.
class TimerSource : public std::enable_shared_from_this<TimerSource> {
 public:
  static std::shared_ptr<TimerSource> create(QueuePtr queue);
  virtual ~TimerSource() = default;
  // First deadline, interval and leeway, all in nanoseconds. An interval of 0 or
  // kTimeForever makes a one-shot timer; a start of kTimeForever never fires.
  // Scheduling again (also from the handler) replaces the deadlines. Intervals
  // missed while the process was busy are skipped, not delivered one by one.
  virtual void schedule(Time start, std::uint64_t intervalNanos, std::uint64_t leewayNanos) = 0;
  virtual void setEventHandler(Work handler) = 0;
  // Timers are created suspended; resume starts them.
  virtual void resume() = 0;
  // Once cancel has returned, no tick that has not yet passed its cancellation
  // check begins (the check is the first thing a tick does on its queue); a tick
  // already past it, running its handler, may finish. A fire that arrives while
  // a tick runs is delivered once after it: the handler never overlaps itself.
  virtual void cancel() = 0;
  virtual bool isCancelled() const = 0;
};
using TimerSourcePtr = std::shared_ptr<TimerSource>;

// The asynchronous task runtime: a detached task runs on a shared pool of
// worker threads, about one running per CPU. A task that awaits a continuation
// or a semaphore blocks only its own worker, and the pool may add a worker in
// its place, up to a hard cap; idle workers retire after a few seconds. A task
// that blocks any other way (a sleep, a mutex, a future) keeps its worker
// counted as running. Never throws: when no thread can be made, the task waits
// for a worker that exists.
void detachTask(Work task);

// Called, on the thread that found it, when queued work needed a new worker (no
// worker was free) and no thread could be created. The work stays queued for
// the workers that exist; a caller whose contract allows it reports the
// failure, since a worker that blocks for good would leave it waiting for good.
// One handler at a time; pass nullptr to remove it.
void setThreadShortageHandler(std::function<void()> handler);

// A one-shot continuation (Swift's checked continuation): the task that awaits
// it blocks its worker until some thread resumes it exactly once. A second
// resume, or a continuation dropped without resuming, is reported on standard
// error with its label, as the platform's diagnostics do.
template <typename T>
class Continuation;
template <typename T, typename Body>
T withContinuation(std::string label, Body&& body);

namespace detail {
// What the awaiting task blocks on.
class ContinuationCore {
 public:
  explicit ContinuationCore(std::string label);
  ~ContinuationCore();
  // False (and diagnosed) when it was resumed before.
  bool claim();
  void signal();
  void wait();
  bool resumed() const;
  const std::string& label() const { return label_; }

 private:
  struct Sync;
  std::string label_;
  std::unique_ptr<Sync> sync_;
};
// Shared by the copies of one continuation; diagnoses a continuation dropped unresumed.
struct ContinuationHandle {
  explicit ContinuationHandle(std::shared_ptr<ContinuationCore> c) : core(std::move(c)) {}
  ~ContinuationHandle();
  std::shared_ptr<ContinuationCore> core;
};
}  // namespace detail

template <typename T>
class Continuation {
 public:
  void resume(T value) const {
    if (!handle_->core->claim()) return;
    *slot_ = std::move(value);
    handle_->core->signal();
  }

 private:
  template <typename U, typename Body>
  friend U withContinuation(std::string label, Body&& body);
  std::shared_ptr<detail::ContinuationHandle> handle_;
  std::shared_ptr<std::optional<T>> slot_;
};

template <>
class Continuation<void> {
 public:
  void resume() const {
    if (handle_->core->claim()) handle_->core->signal();
  }

 private:
  template <typename U, typename Body>
  friend U withContinuation(std::string label, Body&& body);
  std::shared_ptr<detail::ContinuationHandle> handle_;
  std::shared_ptr<std::optional<bool>> slot_;
};

// Runs `body(continuation)` and blocks the calling worker until the continuation
// is resumed; returns the value it was resumed with.
//   auto err = dispatch::withContinuation<std::optional<Error>>("start", [&](auto c) {...});
template <typename T, typename Body>
T withContinuation(std::string label, Body&& body) {
  auto core = std::make_shared<detail::ContinuationCore>(std::move(label));
  Continuation<T> c;
  c.handle_ = std::make_shared<detail::ContinuationHandle>(core);
  c.slot_ = std::make_shared<typename decltype(c.slot_)::element_type>();
  auto slot = c.slot_;
  std::forward<Body>(body)(std::move(c));
  core->wait();
  if constexpr (!std::is_void_v<T>) return std::move(**slot);
}

}  // namespace dispatch
