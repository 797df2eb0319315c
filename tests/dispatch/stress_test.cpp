// The dispatch runtime under load: the pool's bounds, timers at the edges of
// the clock, and the main queue's bounded drain. Real threads; the only times
// asserted are generous bounds against hangs.
#include <dirent.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

using namespace std::chrono_literals;

namespace {

// Each stress case is a plain function that loads the dispatch runtime with real threads and then
// checks counters, thread counts or CPU time. The functions are listed in a table at the end, and
// one parameterised test runs them by name. They share the process-wide pool and main queue, so
// the main-queue cases first drain what is left over, and the pool cases measure against a thread
// count taken at their start. Jobs refer to locals of the case, which is why a case waits for its
// work to finish or cancels its timers before it returns.
constexpr std::int64_t kMilli = std::int64_t(dispatch::kNanosPerMillisecond);

// Linux lists one directory per thread here. Names starting with a dot are skipped, which leaves
// out the "." and ".." entries, and the result is 0 if the directory can't be opened.
std::size_t threadCount() {
  std::size_t count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count;
}

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Samples the process's thread count until destroyed.
class PeakThreads {
 public:
  PeakThreads()
      : sampler_([this] {
          while (!done_) {
            // Loading and then storing loses no update, because the sampler is the only thread
            // that writes peak_.
            peak_ = std::max(peak_.load(), threadCount());
            std::this_thread::sleep_for(1ms);
          }
        }) {}
  ~PeakThreads() { stop(); }
  // May be called more than once: the first call joins the sampler and later ones, such as the
  // destructor's, find nothing to join. After the join the peak can't change.
  std::size_t stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<std::size_t> peak_{0};
  // Must stay the last member. Members are initialised in declaration order, and the thread reads
  // done_ and peak_ as soon as it starts.
  std::thread sampler_;
};

// Adds user and system time over all threads of the process, so a spinning thread shows up
// whichever one it is.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// hardware_concurrency may return 0 when the number is unknown, so at least one processor is
// assumed.
const std::size_t kProcessors = std::max(1u, std::thread::hardware_concurrency());

void burstOfTrivialJobsStaysNearOneWorkerPerCpuAndRetires() {
  // Taken before the sampler starts, so the sampler counts as one of the extra threads allowed
  // below.
  const std::size_t baseline = threadCount();
  constexpr int kJobs = 10'000;
  std::atomic<int> ran{0};
  PeakThreads peak;
  auto queue = dispatch::globalQueue(dispatch::QoS::defaultClass);
  for (int i = 0; i < kJobs; ++i) queue->async([&] { ran++; });
  ASSERT_TRUE(waitFor([&] { return ran.load() == kJobs; }));
  // Beside the workers: the sampler, and a helper thread a sanitizer runtime may start.
  EXPECT_LE(peak.stop(), baseline + 2 + kProcessors);
  // The sampler has been joined by now, so only one extra thread is still allowed. The longer
  // timeout gives idle workers time to retire.
  EXPECT_TRUE(waitFor([&] { return threadCount() <= baseline + 1; }, 30s))
      << threadCount() << " threads, " << baseline << " before the burst";
}

void blockedTasksReleasedTogetherAllCompleteWithABoundedThreadCount() {
  const std::size_t baseline = threadCount();
  constexpr int kTasks = 5'000;
  dispatch::Semaphore gate(0);
  std::atomic<int> finished{0};
  PeakThreads peak;
  for (int i = 0; i < kTasks; ++i) {
    dispatch::detachTask([&] {
      gate.wait(dispatch::kTimeForever);
      finished++;
    });
  }
  std::this_thread::sleep_for(100ms);  // let the pool grow as far as it will
  // One signal for each task, whether it is already blocked or still waits for a worker. A task
  // that starts late finds its count ready and passes straight through.
  for (int i = 0; i < kTasks; ++i) gate.signal();
  ASSERT_TRUE(waitFor([&] { return finished.load() == kTasks; }, 60s)) << finished.load();
  // Far below the 5,000 tasks, so this fails if every blocked task is given a thread of its own.
  EXPECT_LT(peak.stop(), baseline + 600);
}

void blockedWorkersNeverStarveTheTaskThatReleasesThem() {
  // Every task waits for the last one to start: without growth past one worker
  // per CPU this would deadlock.
  const int tasks = int(kProcessors) * 3;
  std::atomic<int> started{0}, finished{0};
  dispatch::Semaphore allStarted(0);
  for (int i = 0; i < tasks; ++i) {
    dispatch::detachTask([&] {
      if (started.fetch_add(1) + 1 == tasks) {
        for (int j = 0; j < tasks; ++j) allStarted.signal();
      }
      allStarted.wait(dispatch::kTimeForever);
      finished++;
    });
  }
  EXPECT_TRUE(waitFor([&] { return finished.load() == tasks; }));
}

void serialQueueKeepsEachProducersOrderUnderFourProducers() {
  auto queue = dispatch::makeSerialQueue("io.corvan.test.stress");
  constexpr int kProducers = 4, kJobs = 20'000;
  // Holds the last job number seen from each producer. It needs no lock as long as the queue runs
  // one job at a time, and -1 lets job 0 pass the check for the next number.
  std::vector<int> last(kProducers, -1);
  std::atomic<int> inside{0}, overlaps{0}, outOfOrder{0}, ran{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kJobs; ++i) {
        queue->async([&, p, i] {
          if (inside.fetch_add(1) != 0) overlaps++;
          // Only the order within one producer is checked; jobs of different producers may
          // interleave freely.
          if (last[p] + 1 != i) outOfOrder++;
          last[p] = i;
          inside.fetch_sub(1);
          // Counted last, so once ran reaches 4 * 20,000 = 80,000 every job is done with the
          // shared counters.
          ran++;
        });
      }
    });
  }
  for (auto& t : producers) t.join();
  ASSERT_TRUE(waitFor([&] { return ran.load() == kProducers * kJobs; }));
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(outOfOrder.load(), 0);
}

void oneShotTimerReArmedFromItsHandlerTicksAgain() {
  auto timer = dispatch::TimerSource::create(dispatch::globalQueue(dispatch::QoS::utility));
  std::atomic<int> ticks{0};
  timer->setEventHandler([&] {
    // Only the first tick arms the timer again, so exactly two ticks are expected. The interval of
    // 0 means that neither schedule repeats by itself.
    if (ticks.fetch_add(1) == 0) {
      timer->schedule(dispatch::kTimeNow, 0, 0);
      std::this_thread::sleep_for(20ms);  // the new deadline passes while this tick runs
    }
  });
  timer->schedule(dispatch::time(dispatch::kTimeNow, kMilli), 0, 0);
  timer->resume();
  EXPECT_TRUE(waitFor([&] { return ticks.load() == 2; }, 5s)) << ticks.load();
  timer->cancel();
}

void timersAtFarDeadlinesLeaveTheTimerThreadIdle() {
  auto queue = dispatch::globalQueue(dispatch::QoS::utility);
  std::vector<dispatch::TimerSourcePtr> far;
  std::atomic<int> farTicks{0};
  // Three starts at the edges of the clock: an offset that saturates, the value just below
  // forever, and the largest signed nanosecond count. None may wrap into the past and fire at
  // once.
  for (dispatch::Time start :
       {dispatch::time(dispatch::kTimeNow, std::numeric_limits<std::int64_t>::max()),
        dispatch::kTimeForever - 1, dispatch::Time(std::numeric_limits<std::int64_t>::max())}) {
    auto timer = dispatch::TimerSource::create(queue);
    timer->setEventHandler([&] { farTicks++; });
    timer->schedule(start, dispatch::kNanosPerSecond, 0);
    timer->resume();
    far.push_back(timer);
  }
  const double before = processCpuSeconds();
  std::this_thread::sleep_for(300ms);
  // A thread spinning through the 300 ms sleep would use close to 0.3 s of CPU time, twice this
  // limit.
  EXPECT_LT(processCpuSeconds() - before, 0.15) << "the timer thread is spinning";
  EXPECT_EQ(farTicks.load(), 0);
  // A near timer still ticks behind them.
  std::atomic<int> near{0};
  auto timer = dispatch::TimerSource::create(queue);
  timer->setEventHandler([&] { near++; });
  timer->schedule(dispatch::time(dispatch::kTimeNow, kMilli), 0, 0);
  timer->resume();
  EXPECT_TRUE(waitFor([&] { return near.load() == 1; }, 5s));
  for (auto& t : far) t->cancel();
}

void semaphoreWaitsWithFarDeadlinesLastUntilTheSignal() {
  for (dispatch::Time deadline :
       {dispatch::time(dispatch::kTimeNow, std::numeric_limits<std::int64_t>::max()),
        dispatch::kTimeForever - 1}) {
    dispatch::Semaphore sem(0);
    std::thread signaller([&] {
      std::this_thread::sleep_for(300ms);
      sem.signal();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(sem.wait(deadline));
    // The signaller may begin its 300 ms sleep before start is read, so 50 ms of slack is left. A
    // deadline that wrapped into the past would return at once.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    signaller.join();
  }
}

void missedIntervalsAreSkippedWithoutStoppingOtherTimers() {
  auto queue = dispatch::globalQueue(dispatch::QoS::utility);
  auto behind = dispatch::TimerSource::create(queue);
  behind->setEventHandler([] {});
  // The first deadline is an hour ago and the interval is 1 ns, which leaves about 3.6 million
  // million missed ticks. Stepping through them one by one would hold up the other timer.
  behind->schedule(
      dispatch::time(dispatch::kTimeNow, -3600 * std::int64_t(dispatch::kNanosPerSecond)), 1, 0);
  std::atomic<int> ticks{0};
  auto unrelated = dispatch::TimerSource::create(queue);
  unrelated->setEventHandler([&] { ticks++; });
  unrelated->schedule(dispatch::time(dispatch::kTimeNow, 10 * kMilli), 10 * kMilli, 0);
  // Resumed first, so the overdue timer is already being handled when the unrelated one starts.
  behind->resume();
  unrelated->resume();
  std::this_thread::sleep_for(1s);
  behind->cancel();
  unrelated->cancel();
  // About 100 ticks fit into the second. Asking for 20 tolerates a busy machine but not a stalled
  // timer thread.
  EXPECT_GE(ticks.load(), 20) << "a 10 ms timer over one second";
}

void drainUnderEightProducersReturnsAfterEachBatch() {
  // A drain runs only one batch, so it is repeated until it finds nothing left from earlier cases.
  while (dispatch::drainMainQueue() > 0) {
  }
  std::atomic<bool> producing{true};
  std::atomic<long> ran{0}, queued{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < 8; ++p) {
    producers.emplace_back([&] {
      while (producing) {
        // Never far ahead of the consumer, so memory stays small whatever the speeds.
        if (queued.load() - ran.load() > 20'000) {
          std::this_thread::yield();
          continue;
        }
        // Raised before the job is queued, so ran can't overtake queued and the backlog above
        // never goes negative.
        queued++;
        dispatch::mainQueue()->async([&] { ran++; });
      }
    });
  }
  // Each drain returns while the producers keep going; the producers stop only
  // after the drains, or after a bound that a drain running to empty would hit.
  const auto bound = std::chrono::steady_clock::now() + 10s;
  // Stops the producers after 10 s. Without it, a drain that ran until the queue was empty might
  // never return, and the case would hang instead of failing.
  std::thread watchdog([&] {
    while (producing && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(1ms);
    producing = false;
  });
  // The drains begin once the producers are under way, however slowly a busy
  // machine starts their threads.
  while (queued.load() < 1000 && producing) std::this_thread::yield();
  int drains = 0;
  while (drains < 50 && producing) {
    dispatch::drainMainQueue();
    ++drains;
  }
  // Stops the producers and reads the old value in one step. True means the watchdog had not yet
  // ended the run, so the drains returned while jobs were still arriving.
  const bool returnedWhileProducing = producing.exchange(false);
  // The producers must be gone before the last drains, or a job queued afterwards would outlive
  // the ran counter it refers to.
  for (auto& t : producers) t.join();
  watchdog.join();
  while (dispatch::drainMainQueue() > 0) {
  }
  EXPECT_TRUE(returnedWhileProducing) << drains << " drains before the producers stopped";
  EXPECT_GT(ran.load(), 0);
}

void aSelfRepostingJobRunsOncePerDrainAndAsksForMore() {
  while (dispatch::drainMainQueue() > 0) {
  }
  std::atomic<int> notified{0};
  dispatch::setMainQueueObserver([&] { notified++; });
  int runs = 0;
  // The lambda captures by reference so that it can queue repost itself, which therefore has to
  // live until the last run.
  std::function<void()> repost = [&] {
    ++runs;
    // Runs 1 to 99 queue the next one and run 100 doesn't, so 100 drains return 1 each and the
    // next returns 0.
    if (runs < 100) dispatch::mainQueue()->async(repost);
  };
  dispatch::mainQueue()->async(repost);
  for (int i = 1; i <= 100; ++i) {
    const int before = notified.load();
    EXPECT_EQ(dispatch::drainMainQueue(), 1u);
    EXPECT_EQ(runs, i);
    if (i < 100) {
      EXPECT_GT(notified.load(), before) << "the host is not asked to come back";
    }
  }
  EXPECT_EQ(dispatch::drainMainQueue(), 0u);
  // Removed before notified goes out of scope, since the observer refers to it.
  dispatch::setMainQueueObserver(nullptr);
}

struct StressCase {
  const char* name;
  // The function returns void because the fatal ASSERT macros leave it with a bare return.
  void (*run)();
};

class DispatchStress : public ::testing::TestWithParam<StressCase> {};

TEST_P(DispatchStress, Holds) {
  GetParam().run();
}

// The last argument names each test after its case instead of its index. The names must be unique
// and made of letters and digits, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchStress,
    ::testing::Values(
        StressCase{"BurstOfTrivialJobs", burstOfTrivialJobsStaysNearOneWorkerPerCpuAndRetires},
        StressCase{"BlockedTasksReleasedTogether",
                   blockedTasksReleasedTogetherAllCompleteWithABoundedThreadCount},
        StressCase{"BlockedWorkersNeverStarveTheReleaser",
                   blockedWorkersNeverStarveTheTaskThatReleasesThem},
        StressCase{"SerialQueueUnderFourProducers",
                   serialQueueKeepsEachProducersOrderUnderFourProducers},
        StressCase{"OneShotReArmedFromItsHandler", oneShotTimerReArmedFromItsHandlerTicksAgain},
        StressCase{"TimersAtFarDeadlines", timersAtFarDeadlinesLeaveTheTimerThreadIdle},
        StressCase{"SemaphoreFarDeadlines", semaphoreWaitsWithFarDeadlinesLastUntilTheSignal},
        StressCase{"CatchUpByDivision", missedIntervalsAreSkippedWithoutStoppingOtherTimers},
        StressCase{"DrainUnderEightProducers", drainUnderEightProducersReturnsAfterEachBatch},
        StressCase{"SelfRepostingMainJob", aSelfRepostingJobRunsOncePerDrainAndAsksForMore}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
