// libglass-overlay: what one C call costs its caller, what one update job costs
// the main thread with 100 to 20,000 lenses, how fast the main queue runs jobs,
// and how long a frame of 1, 10 and 100 lenses takes to render.
//
// The calls only queue jobs; the call benchmarks drain the main queue outside the
// timed region (in Setup and Teardown), so that the figures are the caller's
// cost alone and the queue never grows without bound.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LiquidGlassRuntime.h"
#include "corvan_liquid_glass.h"
#include "platform/appkit/appkit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/osinfo/osinfo.h"
#include "platform/ui/animation.h"
#include "platform/ui/renderer.h"

namespace {

constexpr double kWindowWidth = 1280;
constexpr double kWindowHeight = 800;
// Fixed iteration counts keep the queued jobs of one run bounded (8 threads x
// this many jobs of one lens each) and let every thread finish at about the same time.
constexpr benchmark::IterationCount kCallsPerThread = 20000;

appkit::WindowPtr& window() {
  static appkit::WindowPtr w;
  return w;
}

// A host as the overlay expects it: macOS 26, the glass class present, and a
// visible 1280 x 800 main window with an opaque content view.
void installHost() {
  osinfo::setOperatingSystemVersion({26, 0, 0});
  osinfo::registerClass("NSGlassEffectView");
  appkit::View::setRefusesLayers(false);
  ui::AnimationClock::setTime(0);
  window() = appkit::Window::create({{0, 0}, {kWindowWidth, kWindowHeight}}, "main");
  auto content = window()->contentView();
  content->setWantsLayer(true);
  content->layer()->backgroundColor = appkit::Color{0.2, 0.4, 0.6, 1};
  auto& app = appkit::Application::shared();
  app.reset();
  app.setWindows({window()});
  app.setMainWindow(window());
}

// A drain runs one batch; the jobs that batch queues (the surface's evaluation)
// run in the next ones.
void runMainQueue() {
  while (dispatch::drainMainQueue() > 0) {
  }
}

void clearLenses() {
  runMainQueue();
  GlassOverlay::LiquidGlassRuntime::removeAllJob();
  runMainQueue();
}

void freshHost(const benchmark::State&) {
  installHost();
  clearLenses();
}

void drain(const benchmark::State&) {
  clearLenses();
}

// Lens i of n, laid out on a grid that fills the window.
bool updateLens(int i, int n, const std::string& id, bool expanded = false) {
  int columns = 1;
  while (columns * columns < n) ++columns;
  const double cellWidth = kWindowWidth / columns;
  const double cellHeight = kWindowHeight / ((n + columns - 1) / columns);
  const double width = cellWidth * 0.8, height = std::min(cellHeight * 0.6, 44.0);
  return corvan_liquid_glass_update(id.c_str(), (i % columns) * cellWidth + cellWidth * 0.1,
                                    (i / columns) * cellHeight + (cellHeight - height) / 2, width,
                                    height, height / 2, ("Lens " + std::to_string(i)).c_str(),
                                    0.2 + 0.6 * i / n, 0.5, 0.9 - 0.6 * i / n, 0.35, expanded,
                                    i % 2 == 1, false);
}

// One update call, the host's most frequent: checks, two string copies, one job.
void BM_UpdateCall(benchmark::State& state) {
  const std::string id = "lens-" + std::to_string(state.thread_index() % 16);
  double x = 0;
  for (auto _ : state) {
    bool queued = corvan_liquid_glass_update(id.c_str(), x, 20, 120, 40, 20, "Recording", 1, 0.2,
                                             0.2, 0.4, false, false, false);
    benchmark::DoNotOptimize(queued);
    x += 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UpdateCall)
    ->Setup(freshHost)
    ->Teardown(drain)
    ->Iterations(kCallsPerThread)
    ->Repetitions(20)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The anchor for the call figures: what a caller pays for the plainest queue a
// C library could hand its jobs to, a mutex around a deque of std::function,
// with the same payload (a lens with two strings) copied in.
struct PlainLens {
  std::string id, label;
  double geometry[5], tint[4];
  bool expanded, dark;
};
std::mutex plainMutex;
std::deque<std::function<void()>> plainQueue;

void clearPlainQueue(const benchmark::State&) {
  std::lock_guard lock(plainMutex);
  plainQueue.clear();
}

void BM_AnchorLockedDequePush(benchmark::State& state) {
  const std::string id = "lens-" + std::to_string(state.thread_index() % 16);
  double x = 0;
  for (auto _ : state) {
    PlainLens lens{id, "Recording", {x, 20, 120, 40, 20}, {1, 0.2, 0.2, 0.4}, false, false};
    std::lock_guard lock(plainMutex);
    plainQueue.emplace_back([lens = std::move(lens)] { benchmark::DoNotOptimize(lens.geometry); });
    x += 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AnchorLockedDequePush)
    ->Setup(clearPlainQueue)
    ->Teardown(clearPlainQueue)
    ->Iterations(kCallsPerThread)
    ->Repetitions(20)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The cheapest call: a version check and a class lookup, no job.
void BM_IsAvailableCall(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvan_liquid_glass_is_available());
}
BENCHMARK(BM_IsAvailableCall)
    ->Setup(freshHost)
    ->Repetitions(10)
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();

// The main queue's own throughput: a batch of empty jobs queued, then drained.
void BM_MainQueueEmptyJobs(benchmark::State& state) {
  const auto batch = state.range(0);
  auto queue = dispatch::mainQueue();
  std::atomic<long> ran{0};
  for (auto _ : state) {
    for (long i = 0; i < batch; ++i)
      queue->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
    dispatch::drainMainQueue();
  }
  if (ran != state.iterations() * batch) state.SkipWithError("not every job ran");
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_MainQueueEmptyJobs)->Arg(1000)->Repetitions(10);

// Jobs queued by 8 producer threads while the main thread drains: the
// throughput of the queue under the contention that 8 callers bring.
void BM_MainQueueJobsFromEightThreads(benchmark::State& state) {
  constexpr long kJobsPerProducer = 2000;
  auto queue = dispatch::mainQueue();
  for (auto _ : state) {
    std::atomic<long> ran{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < 8; ++p) {
      producers.emplace_back([&] {
        for (long i = 0; i < kJobsPerProducer; ++i)
          queue->async([&ran] { ran.fetch_add(1, std::memory_order_relaxed); });
      });
    }
    while (ran.load(std::memory_order_relaxed) < 8 * kJobsPerProducer) dispatch::drainMainQueue();
    for (auto& t : producers) t.join();
  }
  state.SetItemsProcessed(state.iterations() * 8 * kJobsPerProducer);
}
BENCHMARK(BM_MainQueueJobsFromEightThreads)->Repetitions(10)->UseRealTime();

// `lenses` lenses on the grid, applied, and the records of a batch of moves of
// them (the ids spread over the list), each with its canonical id as the C
// interface hands it to the job.
struct Moves {
  std::vector<GlassOverlay::LensState> records;
  std::vector<std::string> canonicalIds;
};

void showLenses(int lenses) {
  for (int i = 0; i < lenses; ++i) updateLens(i, lenses, "lens-" + std::to_string(i));
  runMainQueue();
}

Moves movesOf(int lenses, int batch, bool expanded) {
  Moves moves;
  const auto& stored = GlassOverlay::LiquidGlassRuntime::store().lenses();
  for (int i = 0; i < batch; ++i) {
    auto lens = stored[static_cast<std::size_t>((i * 7919) % lenses)];
    lens.x += 1;
    lens.expanded = expanded;
    moves.canonicalIds.push_back(GlassOverlay::canonicalLensId(lens.id));
    moves.records.push_back(std::move(lens));
  }
  return moves;
}

constexpr int kBatch = 100;

// The overlay's update job alone, as the main queue runs it: the window rules,
// the view kept, the store's find and in-place replacement. The hosting view's
// evaluation that the batch queues runs untimed.
void BM_UpdateJob(benchmark::State& state) {
  const int lenses = int(state.range(0));
  showLenses(lenses);
  bool expanded = false;
  for (auto _ : state) {
    state.PauseTiming();
    runMainQueue();
    expanded = !expanded;
    auto moves = movesOf(lenses, kBatch, expanded);
    state.ResumeTiming();
    for (int i = 0; i < kBatch; ++i) {
      GlassOverlay::LiquidGlassRuntime::updateJob(std::move(moves.records[std::size_t(i)]),
                                                  std::move(moves.canonicalIds[std::size_t(i)]),
                                                  false);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
// A fixed count: every iteration also pays, untimed, for an evaluation of the whole list.
BENCHMARK(BM_UpdateJob)
    ->Setup(freshHost)
    ->Teardown(drain)
    ->Iterations(50)
    ->Arg(100)
    ->Arg(2500)
    ->Arg(20000)
    ->Repetitions(10)
    ->Unit(benchmark::kMicrosecond);

// A turn of the main queue with a batch of update jobs queued through the C
// interface: the jobs and the one evaluation of the surface that they bring,
// per job. The evaluation builds every row, so it grows with the list.
void BM_MainQueueUpdateJobs(benchmark::State& state) {
  const int lenses = int(state.range(0));
  std::vector<std::string> ids;
  for (int i = 0; i < lenses; ++i) ids.push_back("lens-" + std::to_string(i));
  showLenses(lenses);
  bool expanded = false;
  for (auto _ : state) {
    state.PauseTiming();
    expanded = !expanded;
    for (int i = 0; i < kBatch; ++i) {
      const int at = (i * 7919) % lenses;
      updateLens(at, lenses, ids[std::size_t(at)], expanded);
    }
    state.ResumeTiming();
    runMainQueue();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MainQueueUpdateJobs)
    ->Setup(freshHost)
    ->Teardown(drain)
    ->Arg(1)
    ->Arg(100)
    ->Arg(2500)
    ->Arg(20000)
    ->Repetitions(10)
    ->Unit(benchmark::kMicrosecond);

// One frame of the whole window, content and overlay, with 1, 10 or 100 lenses.
void BM_RenderLenses(benchmark::State& state) {
  const int lenses = int(state.range(0));
  for (int i = 0; i < lenses; ++i) updateLens(i, lenses, "lens-" + std::to_string(i));
  runMainQueue();
  if (GlassOverlay::LiquidGlassRuntime::store().lenses().size() != std::size_t(lenses)) {
    state.SkipWithError("the lenses were not applied");
    return;
  }
  for (auto _ : state) {
    auto image = ui::renderWindow(*window());
    benchmark::DoNotOptimize(image.surface());
  }
}
BENCHMARK(BM_RenderLenses)
    ->Setup(freshHost)
    ->Teardown(drain)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Repetitions(10)
    ->Unit(benchmark::kMillisecond);

// The window's content alone, the floor under the figures above.
void BM_RenderEmptyWindow(benchmark::State& state) {
  for (auto _ : state) {
    auto image = ui::renderWindow(*window());
    benchmark::DoNotOptimize(image.surface());
  }
}
BENCHMARK(BM_RenderEmptyWindow)->Setup(freshHost)->Repetitions(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
