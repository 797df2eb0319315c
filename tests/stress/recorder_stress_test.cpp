// A thousand stop triggers at once against the real loopback-recorder: a burst
// of "stop" chunks on its standard input, the stop file, and the capture
// stopping under it (the server killed or the sink removed), all released at the
// same instant. Exactly one stop sequence may run: one exit with status 0, a
// finalised M4A file, at most one WARN line and nothing else on the streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <memory>
#include <sstream>
#include <thread>

#include "fixtures/pulse_server.h"
#include "recorder/media_probe.h"
#include "recorder/recorder_process.h"
#include "support/test_support.h"

namespace recorder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kStartUp = 20s;
constexpr auto kExit = 30s;
constexpr int kStopChunks = 1000;
constexpr int kRounds = 3;
const std::string kSink = "corvan_stress_sink";

enum class CaptureEnd { serverKilled, sinkRemoved };

struct StressCase {
  const char* name;
  CaptureEnd captureEnd;
};
void PrintTo(const StressCase& c, std::ostream* out) {
  *out << c.name;
}

class StopStressTest : public ::testing::TestWithParam<StressCase> {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }

  testsupport::TempDir dir_{"recorder-stress"};
};

// The lines on standard error, each checked against the two a stop may bring.
void expectOnlyStopLines(const std::string& standardError) {
  int warnings = 0, streamStops = 0;
  std::istringstream lines(standardError);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("WARN stopCapture failed: ", 0) == 0) {
      ++warnings;
    } else if (line.rfind("ERROR stream stopped: ", 0) == 0) {
      ++streamStops;
    } else {
      ADD_FAILURE() << "unexpected line on standard error: " << line;
    }
  }
  EXPECT_LE(warnings, 1) << standardError;
  EXPECT_LE(streamStops, 1) << standardError;
}

TEST_P(StopStressTest, AllTriggersAtOnceGiveOneStopSequenceAndOneExit) {
  const auto& c = GetParam();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fixtures::PulseServer server;
    const unsigned sinkModule = server.loadNullSink(kSink);
    const auto output = path("out-" + std::to_string(round) + ".m4a");
    const auto stop = path("stop-" + std::to_string(round));

    RecorderProcess process({output, "--stop-path", stop},
                            environmentWith({"PULSE_SERVER=" + server.server()}),
                            dir_.path().string());
    ASSERT_TRUE(process.waitForStandardOutputLine("READY", kStartUp)) << process.standardError();
    // The writer exists once the first buffer has arrived: then the stop has a
    // file to finalise.
    for (auto deadline = Clock::now() + kStartUp; !fs::exists(output) && Clock::now() < deadline;)
      std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(output)) << process.standardError();

    std::latch go(4);
    std::thread chunks([&] {
      go.arrive_and_wait();
      // Separate writes, with a yield between them so that the reader can take
      // most of them one by one; chunks it reads together are no stop at all.
      for (int i = 0; i < kStopChunks; ++i) {
        process.write("stop\n");
        std::this_thread::yield();
      }
    });
    std::thread stopFile([&] {
      go.arrive_and_wait();
      std::ofstream(stop) << "stop";
    });
    std::thread captureEnd([&] {
      go.arrive_and_wait();
      if (c.captureEnd == CaptureEnd::serverKilled) {
        server.kill();
      } else {
        server.unloadModule(sinkModule);
      }
    });
    go.arrive_and_wait();
    chunks.join();
    stopFile.join();
    captureEnd.join();

    EXPECT_EQ(process.waitForExit(kExit), 0) << process.standardError();
    EXPECT_EQ(process.standardOutput(), "READY\n");
    expectOnlyStopLines(process.standardError());
    auto info = probe(output);
    ASSERT_TRUE(info) << "not a finalised file: " << output;
    ASSERT_EQ(info->streams.size(), 1u);
    EXPECT_EQ(info->streams[0]["codec_name"], "aac");
    EXPECT_GT(info->duration, 0);
    // The host's stop file stays.
    EXPECT_TRUE(fs::exists(stop));
  }
}

INSTANTIATE_TEST_SUITE_P(Triggers, StopStressTest,
                         ::testing::Values(StressCase{"ServerKilled", CaptureEnd::serverKilled},
                                           StressCase{"SinkRemoved", CaptureEnd::sinkRemoved}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace recorder::testing
