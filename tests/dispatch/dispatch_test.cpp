// Queues, the main queue, timers, semaphores, tasks and continuations.
#include "platform/dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Each test hands jobs, timers or tasks to the dispatch runtime and judges the outcome from the
// test thread. Background work reports through atomics or under a mutex, and waitFor polls those
// every millisecond until the condition holds or the timeout passes. Main-queue jobs need no such
// polling, because they run inside the drain calls the test makes itself. Most closures capture
// the test's locals by reference, so a test has to see its work finished, or cancel it, before it
// returns.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(SerialQueue, RunsJobsOneAtATimeInOrder) {
  auto queue = dispatch::makeSerialQueue("io.corvan.test.serial");
  EXPECT_EQ(queue->label(), "io.corvan.test.serial");
  std::mutex mutex;
  std::vector<int> order;
  // Each job raises inside on entry and lowers it on exit. fetch_add returns the old value, so
  // anything but 0 means another job was still running.
  std::atomic<int> inside{0}, overlaps{0}, current{0};
  for (int i = 0; i < 200; ++i) {
    queue->async([&, i] {
      if (inside.fetch_add(1) != 0) overlaps++;
      if (queue->isCurrent()) current++;
      {
        std::lock_guard lock(mutex);
        order.push_back(i);
      }
      inside.fetch_sub(1);
    });
  }
  // Fatal on failure, because the loop below indexes order up to 199. The lock is needed while
  // jobs may still be appending.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return order.size() == 200;
  }));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(current.load(), 200);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
  EXPECT_FALSE(queue->isCurrent());
}

TEST(MainQueue, RunsOnlyInTheDrainingThreadInFifoOrder) {
  // Empties what earlier tests may have queued, so that the exact batch counts below hold.
  dispatch::drainMainQueue();
  // These vectors need no lock: the producer thread only queues the jobs, and their bodies run in
  // this thread during the drain.
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  auto main = dispatch::mainQueue();
  std::thread producer([&] {
    for (int i = 0; i < 50; ++i) {
      main->async([&, i] {
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
        EXPECT_TRUE(dispatch::mainQueue()->isCurrent());
      });
    }
  });
  producer.join();
  EXPECT_TRUE(order.empty());  // nothing runs until the main thread services the queue
  // A job queued by a job waits for the next drain: one drain runs one batch.
  main->async([&] { main->async([&] { order.push_back(100); }); });
  // The batch is the producer's 50 jobs plus the outer job queued here. The inner job arrives
  // during that drain, so it is left for the next one, which returns 1.
  EXPECT_EQ(dispatch::drainMainQueue(), 51u);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(dispatch::drainMainQueue(), 1u);
  EXPECT_EQ(order.back(), 100);
  for (auto id : threads) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(dispatch::isMainThread());
}

TEST(MainQueue, PendingWorkKeepsActivityAndNotifiesTheObserver) {
  dispatch::drainMainQueue();
  std::atomic<int> notifications{0};
  dispatch::setMainQueueObserver([&] { notifications++; });
  EXPECT_EQ(dispatch::mainQueueActivity(), 0u);
  {
    // Activity counts pending work objects as well as queued jobs: 0 before, 1 with this object, 2
    // with a job beside it. The drain takes away the job and the end of the scope takes away the
    // object.
    dispatch::PendingWork work;
    EXPECT_EQ(dispatch::mainQueueActivity(), 1u);
    dispatch::mainQueue()->async([] {});
    EXPECT_EQ(dispatch::mainQueueActivity(), 2u);
    dispatch::drainMainQueue();
  }
  EXPECT_EQ(dispatch::mainQueueActivity(), 0u);
  // Activity changed four times: up twice, then down twice. A lower bound leaves room for extra
  // notifications.
  EXPECT_GE(notifications.load(), 4);
  // The observer refers to a local counter, so it must be removed before the test returns.
  dispatch::setMainQueueObserver(nullptr);
}

TEST(MainQueue, DrainUntilWaitsForWorkFromOtherThreads) {
  // A plain bool is enough, since the job that sets it runs in the draining thread.
  bool done = false;
  std::thread([] {
    std::this_thread::sleep_for(20ms);
    // This empty job arrives first, at about 20 ms, while done is still false. A drain that
    // returned at the first piece of work would fail the test.
    dispatch::mainQueue()->async([] {});
  }).detach();
  dispatch::globalQueue(dispatch::QoS::utility)->async([&] {
    std::this_thread::sleep_for(30ms);
    dispatch::mainQueue()->async([&] { done = true; });
  });
  EXPECT_TRUE(dispatch::drainMainQueueUntil([&] { return done; }, 5s));
  // A condition that never holds ends the wait at its timeout, with false.
  EXPECT_FALSE(dispatch::drainMainQueueUntil([] { return false; }, 10ms));
}

TEST(TimerSource, TicksRepeatAndNoTickBeginsAfterCancelReturns) {
  auto queue = dispatch::globalQueue(dispatch::QoS::utility);
  auto timer = dispatch::TimerSource::create(queue);
  std::atomic<int> ticks{0}, inside{0}, overlaps{0}, onQueue{0};
  std::atomic<bool> cancelled{false}, tickAfterCancel{false};
  timer->setEventHandler([&] {
    if (cancelled.load()) tickAfterCancel = true;
    if (inside.fetch_add(1) != 0) overlaps++;
    if (queue->isCurrent()) onQueue++;
    ticks++;
    std::this_thread::sleep_for(3ms);  // longer than the interval: ticks must not overlap
    inside.fetch_sub(1);
  });
  // The first tick is due in 5 ms and later ones every 2 ms, less than the 3 ms a handler sleeps.
  timer->schedule(dispatch::time(dispatch::kTimeNow, 5 * dispatch::kNanosPerMillisecond),
                  2 * dispatch::kNanosPerMillisecond, 0);
  EXPECT_EQ(ticks.load(), 0);  // created suspended
  timer->resume();
  ASSERT_TRUE(waitFor([&] { return ticks.load() >= 5; }));
  // Wait for a moment between ticks, then cancel: nothing may start afterwards.
  waitFor([&] { return inside.load() == 0; });
  timer->cancel();
  const bool wasInside = inside.load() != 0;
  cancelled = true;
  const int atCancel = ticks.load();
  std::this_thread::sleep_for(50ms);
  // A tick raises inside before ticks, so one already under way may not be counted yet. With
  // atCancel at 5, a final count of 6 is accepted only if a handler was inside.
  EXPECT_LE(ticks.load(), atCancel + (wasInside ? 1 : 0));
  if (!wasInside) {
    EXPECT_FALSE(tickAfterCancel.load());
  }
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(onQueue.load(), ticks.load());
  EXPECT_TRUE(timer->isCancelled());
}

TEST(TimerSource, FirstTickWaitsForTheFirstDeadline) {
  auto timer = dispatch::TimerSource::create(dispatch::globalQueue(dispatch::QoS::utility));
  std::atomic<dispatch::Time> firstTick{0};
  const dispatch::Time start = dispatch::uptimeNow();
  timer->setEventHandler([&] {
    dispatch::Time expected = 0;
    // Stores the time only while firstTick is still 0, so later ticks can't overwrite the first.
    firstTick.compare_exchange_strong(expected, dispatch::uptimeNow());
  });
  timer->schedule(dispatch::time(start, 100 * dispatch::kNanosPerMillisecond),
                  100 * dispatch::kNanosPerMillisecond, 0);
  timer->resume();
  ASSERT_TRUE(waitFor([&] { return firstTick.load() != 0; }));
  // The deadline was computed from start, so a late tick only makes the difference larger. Less
  // than 100 ms means the timer fired early or skipped its first wait.
  EXPECT_GE(firstTick.load() - start, 100 * dispatch::kNanosPerMillisecond);
  timer->cancel();
}

TEST(Semaphore, CountsAndTimesOut) {
  dispatch::Semaphore ready(1);
  EXPECT_TRUE(ready.wait(dispatch::kTimeNow));   // takes the initial count
  EXPECT_FALSE(ready.wait(dispatch::kTimeNow));  // none left
  dispatch::Semaphore sem(0);
  const dispatch::Time start = dispatch::uptimeNow();
  EXPECT_FALSE(sem.wait(dispatch::time(dispatch::kTimeNow, 30 * dispatch::kNanosPerMillisecond)));
  // start was read before the deadline was computed, so a full wait can't measure less than 30 ms.
  EXPECT_GE(dispatch::uptimeNow() - start, 30 * dispatch::kNanosPerMillisecond);
  // The waiter that timed out gave its place back: one signal now counts once.
  sem.signal();
  EXPECT_TRUE(sem.wait(dispatch::kTimeForever));
  std::thread([&] {
    std::this_thread::sleep_for(10ms);
    // The 10 ms pause gives the test thread time to block in the wait below, and signal is
    // expected to return true when it wakes a waiter.
    EXPECT_TRUE(sem.signal());
  }).detach();
  EXPECT_TRUE(sem.wait(dispatch::kTimeForever));
}

TEST(Tasks, BlockedTasksNeverStarveTheOthers) {
  // Every task waits for the last one to start: a fixed-size pool would deadlock.
  constexpr int kTasks = 64;
  std::atomic<int> started{0}, finished{0};
  dispatch::Semaphore allStarted(0);
  for (int i = 0; i < kTasks; ++i) {
    dispatch::detachTask([&] {
      // Only the last arrival sees 63 + 1 == 64. It then signals 64 times, once for each task
      // including itself.
      if (started.fetch_add(1) + 1 == kTasks) {
        for (int j = 0; j < kTasks; ++j) allStarted.signal();
      }
      allStarted.wait(dispatch::kTimeForever);
      finished++;
    });
  }
  EXPECT_TRUE(waitFor([&] { return finished.load() == kTasks; }));
}

TEST(Continuation, ResumesOnceWithTheFirstValue) {
  std::atomic<bool> done{false};
  int result = 0;
  dispatch::detachTask([&] {
    // The task gets its value from whichever thread resumes the continuation. result is a plain
    // int, written before done is set and read only after done is seen.
    result = dispatch::withContinuation<int>("test()", [](dispatch::Continuation<int> c) {
      std::thread([c] {
        c.resume(7);
        testing::internal::CaptureStderr();
        c.resume(8);  // diagnosed and ignored
        const std::string diagnostic = testing::internal::GetCapturedStderr();
        // The diagnostic must carry the name given to withContinuation, so that a double resume
        // can be traced to its call.
        EXPECT_NE(diagnostic.find("test()"), std::string::npos);
      }).detach();
    });
    done = true;
  });
  ASSERT_TRUE(waitFor([&] { return done.load(); }));
  EXPECT_EQ(result, 7);

  std::atomic<bool> voidDone{false};
  dispatch::detachTask([&] {
    dispatch::withContinuation<void>("stop()", [](dispatch::Continuation<void> c) {
      // The void form resumes without a value, here from a queue job rather than a separate
      // thread.
      dispatch::globalQueue(dispatch::QoS::defaultClass)->async([c] { c.resume(); });
    });
    voidDone = true;
  });
  EXPECT_TRUE(waitFor([&] { return voidDone.load(); }));
}

TEST(Time, AddsSaturatingAndKeepsForever) {
  EXPECT_EQ(dispatch::time(dispatch::kTimeForever, 5), dispatch::kTimeForever);
  EXPECT_EQ(dispatch::time(10, 5), 15u);
  EXPECT_EQ(dispatch::time(10, -5), 5u);
  EXPECT_EQ(dispatch::time(dispatch::kTimeForever - 1, 100), dispatch::kTimeForever);
  // Beyond the clock's range (INT64_MAX nanoseconds) is forever, never a wrapped time.
  constexpr auto kLatest = dispatch::Time(std::numeric_limits<std::int64_t>::max());
  // Any uptime above zero plus INT64_MAX passes the limit, so the sum becomes forever.
  EXPECT_EQ(dispatch::time(dispatch::kTimeNow, std::numeric_limits<std::int64_t>::max()),
            dispatch::kTimeForever);
  EXPECT_EQ(dispatch::time(kLatest, 0), kLatest);
  EXPECT_EQ(dispatch::time(kLatest, 1), dispatch::kTimeForever);
  // A start already past the limit counts as forever, even though adding -1 would bring it back
  // into range.
  EXPECT_EQ(dispatch::time(kLatest + 1, -1), dispatch::kTimeForever);
  // 5 plus INT64_MIN is far below zero. The result is held at 1 instead of wrapping round to a
  // huge time.
  EXPECT_EQ(dispatch::time(5, std::numeric_limits<std::int64_t>::min()), 1u);
  const auto now = dispatch::uptimeNow();
  EXPECT_GE(dispatch::time(dispatch::kTimeNow, 0), now);
}

}  // namespace
