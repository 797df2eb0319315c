// A serial dispatch queue against the plainest worker a C++ program would write
// instead: one thread, a std::mutex, a std::condition_variable and a
// std::deque<std::function<void()>>. Both are measured in the same run, sample
// by sample in turn, so that the machine's load falls on both alike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace {

using Clock = std::chrono::steady_clock;

class PlainWorker {
 public:
  PlainWorker() : thread_([this] { run(); }) {}
  ~PlainWorker() {
    async(nullptr);
    thread_.join();
  }
  void async(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      if (!job) return;
      job();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::thread thread_;
};

struct SerialQueue {
  dispatch::QueuePtr queue = dispatch::makeSerialQueue("io.corvan.bench.serial");
  void async(std::function<void()> job) { queue->async(std::move(job)); }
};

// Enqueue to run on an idle queue: the job reads the clock, the producer waits
// for it and pauses before the next one, so that every job wakes the consumer.
template <typename Queue>
double oneLatency(Queue& queue) {
  std::atomic<std::int64_t> ranAt{0};
  const auto queuedAt = Clock::now();
  queue.async([&] { ranAt = Clock::now().time_since_epoch().count(); });
  while (ranAt.load() == 0) {
  }
  return double(ranAt.load() - queuedAt.time_since_epoch().count());
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

void BM_EnqueueToRunLatency(benchmark::State& state) {
  constexpr int kSamples = 2000;
  SerialQueue serial;
  PlainWorker plain;
  std::vector<double> serialNs, plainNs;
  for (auto _ : state) {
    for (int i = 0; i < kSamples; ++i) {
      serialNs.push_back(oneLatency(serial));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      plainNs.push_back(oneLatency(plain));
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  const double serialMedian = percentile(serialNs, 0.5), plainMedian = percentile(plainNs, 0.5);
  const double serialP99 = percentile(serialNs, 0.99), plainP99 = percentile(plainNs, 0.99);
  state.counters["serial_median_ns"] = serialMedian;
  state.counters["serial_p99_ns"] = serialP99;
  state.counters["plain_median_ns"] = plainMedian;
  state.counters["plain_p99_ns"] = plainP99;
  state.counters["median_ratio"] = serialMedian / plainMedian;
  state.counters["p99_ratio"] = serialP99 / plainP99;
}

// Producers queue trivial jobs as fast as they can; the clock stops when the
// last job has run.
template <typename Queue>
double jobsPerSecond(int producers, int jobsEach) {
  Queue queue;
  std::atomic<int> ran{0};
  const int total = producers * jobsEach;
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int p = 0; p < producers; ++p) {
    threads.emplace_back([&] {
      for (int i = 0; i < jobsEach; ++i) queue.async([&] { ran.fetch_add(1); });
    });
  }
  for (auto& t : threads) t.join();
  while (ran.load() != total) {
  }
  return total / std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_Throughput(benchmark::State& state) {
  const int producers = int(state.range(0));
  constexpr int kJobs = 400'000;
  std::vector<double> serialRate, plainRate;
  for (auto _ : state) {
    serialRate.push_back(jobsPerSecond<SerialQueue>(producers, kJobs / producers));
    plainRate.push_back(jobsPerSecond<PlainWorker>(producers, kJobs / producers));
  }
  const double serial = percentile(serialRate, 0.5), plain = percentile(plainRate, 0.5);
  state.counters["serial_jobs_per_s"] = serial;
  state.counters["plain_jobs_per_s"] = plain;
  state.counters["ratio"] = serial / plain;
}

BENCHMARK(BM_EnqueueToRunLatency)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Throughput)
    ->Arg(1)
    ->Arg(4)
    ->Iterations(5)
    ->Repetitions(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
