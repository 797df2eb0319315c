// The runtime when no thread can be created: nothing throws or aborts, queued
// work waits for a worker that exists, and work that none can run is reported.
// Each case runs in its own child process, judged by its exit status.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/dispatch/dispatch.h"

extern "C" void corvan_test_allow_threads(int count);

using namespace std::chrono_literals;

namespace {

constexpr int kUnlimited = -1;

bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ThreadFailure : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// With no thread to be had, every kind of work is queued without a throw and
// the shortage is reported once the work is stranded.
[[noreturn]] void withNoThreadAtAllEveryCallReturnsAndTheShortageIsReported() {
  corvan_test_allow_threads(0);
  std::atomic<int> reports{0};
  dispatch::setThreadShortageHandler([&] { reports++; });
  dispatch::detachTask([] {});
  dispatch::globalQueue(dispatch::QoS::utility)->async([] {});
  dispatch::makeSerialQueue("io.corvan.test.no-threads")->async([] {});
  auto timer = dispatch::TimerSource::create(dispatch::mainQueue());
  timer->setEventHandler([] {});
  timer->schedule(dispatch::kTimeNow, 0, 0);
  timer->resume();
  std::_Exit(reports.load() >= 4 ? 0 : 10 + reports.load());
}

TEST_F(ThreadFailure, WithNoThreadAtAllEveryCallReturnsAndTheShortageIsReported) {
  EXPECT_EXIT(withNoThreadAtAllEveryCallReturnsAndTheShortageIsReported(),
              ::testing::ExitedWithCode(0), "");
}

// A few threads for the whole process (a sanitizer runtime may take one of
// them): every job of every kind still runs.
[[noreturn]] void withAFewThreadsEveryJobRuns() {
  corvan_test_allow_threads(3);
  std::atomic<int> ran{0}, ticks{0};
  auto timer = dispatch::TimerSource::create(dispatch::globalQueue(dispatch::QoS::utility));
  timer->setEventHandler([&] { ticks++; });
  timer->schedule(dispatch::kTimeNow, dispatch::kNanosPerMillisecond, 0);
  timer->resume();
  auto serial = dispatch::makeSerialQueue("io.corvan.test.few-threads");
  for (int i = 0; i < 300; ++i) {
    dispatch::detachTask([&] { ran++; });
    dispatch::globalQueue(dispatch::QoS::defaultClass)->async([&] { ran++; });
    serial->async([&] { ran++; });
  }
  const bool allRan = waitFor([&] { return ran.load() == 900 && ticks.load() >= 5; });
  timer->cancel();
  std::_Exit(allRan ? 0 : 1);
}

TEST_F(ThreadFailure, WithAFewThreadsEveryJobRuns) {
  EXPECT_EXIT(withAFewThreadsEveryJobRuns(), ::testing::ExitedWithCode(0), "");
}

// Jobs queued while no thread could be made run once one can: a serial queue
// is not left waiting for a drain that never started.
[[noreturn]] void queuedWorkRunsOnceThreadsCanBeMadeAgain() {
  corvan_test_allow_threads(0);
  std::atomic<int> ran{0};
  auto serial = dispatch::makeSerialQueue("io.corvan.test.later");
  for (int i = 0; i < 10; ++i) serial->async([&] { ran++; });
  dispatch::detachTask([&] { ran++; });
  corvan_test_allow_threads(kUnlimited);
  serial->async([&] { ran++; });
  dispatch::detachTask([&] { ran++; });
  std::_Exit(waitFor([&] { return ran.load() == 13; }) ? 0 : 1);
}

TEST_F(ThreadFailure, QueuedWorkRunsOnceThreadsCanBeMadeAgain) {
  EXPECT_EXIT(queuedWorkRunsOnceThreadsCanBeMadeAgain(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
