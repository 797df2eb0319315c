// The real loopback-recorder as a child process in the cases that once cost a
// recording: a host that closed its end of standard output or error, a
// recorder stalled while the tone plays, a current directory that cannot be
// read, and signal-file names near the file system's limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "fixtures/pulse_server.h"
#include "media_probe.h"
#include "process_suite.h"
#include "support/test_support.h"

namespace recorder::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr double kFrequency = 1000.0;

class LossesTest : public ProcessSuite {
 protected:
  std::unique_ptr<RecorderProcess> launch(const std::vector<std::string>& arguments,
                                          const HostOptions& options = {},
                                          const fixtures::PulseServer& server = *server_) {
    return launchWith(arguments, serverEnvironment(server), options);
  }

  // An AAC file of the tone, about as long as expected.
  static void expectTheTone(const std::string& file, double expectedSeconds) {
    const auto info = probe(file);
    ASSERT_TRUE(info) << "not readable: " << file;
    ASSERT_EQ(info->streams.size(), 1u);
    EXPECT_EQ(info->streams[0].at("codec_name"), "aac");
    EXPECT_NEAR(info->duration, expectedSeconds, 0.35);
    const auto samples = decodeMono(file);
    EXPECT_NEAR(pitchOf(samples), kFrequency, 10);
  }
};

// "READY" goes nowhere, yet the ready file, the stop file and the file itself
// work as ever.
TEST_F(LossesTest, ARecordingWhoseStandardOutputIsClosedRunsOn) {
  const auto output = path("out.m4a"), ready = path("ready"), stop = path("stop");
  auto process =
      launch({output, "--ready-path", ready, "--stop-path", stop}, {.closeStandardOutput = true});
  ASSERT_TRUE(waitFor([&] { return testsupport::readFile(ready) == "READY"; }));
  ASSERT_TRUE(waitFor([&] { return fs::exists(output); }));
  EXPECT_FALSE(process->waitForExit(1s)) << "ended after READY";
  std::ofstream(stop) << "stop";
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardError(), "");
  EXPECT_TRUE(probe(output));
}

TEST_F(LossesTest, PermissionModeWithStandardOutputClosedStillWritesTheStatusAndExitsZero) {
  const auto status = path("status");
  auto process = launch({"--request-screen-permission", "--status-path", status},
                        {.closeStandardOutput = true});
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(testsupport::readFile(status), "GRANTED");
}

// The "ERROR stream stopped: " line goes nowhere; the stop still finalises.
TEST_F(LossesTest, AServerThatDiesWhileStandardErrorIsClosedLeavesAFinalisedFile) {
  fixtures::PulseServer own(kSink, fixtures::serverKindUnderTest());
  auto tone = own.playTone(kSink, kFrequency, 8);
  std::this_thread::sleep_for(300ms);
  const auto output = path("out.m4a");
  auto process = launch({output}, {.closeStandardError = true}, own);
  const auto ready = process->waitForStandardOutputLine("READY", kStartUp);
  ASSERT_TRUE(ready);
  std::this_thread::sleep_until(*ready + 2s);
  const auto killed = Clock::now();
  own.kill();
  EXPECT_EQ(process->waitForExit(kExit), 0);
  expectTheTone(output, std::chrono::duration<double>(killed - *ready).count());
}

// Where the decoded tone falls silent for 20 ms or more, or its period breaks
// (samples missing or doubled), after skipping the edges.
struct ToneFaults {
  double longestSilence = 0;  // seconds
  int brokenPeriods = 0;
  double firstBreak = -1;  // seconds
};

ToneFaults toneFaults(const std::vector<float>& samples, double sampleRate = 48000) {
  ToneFaults faults;
  const auto edge = std::size_t(0.05 * sampleRate);
  if (samples.size() < 4 * edge) return {1e9, 1, 0};
  std::size_t quiet = 0, lastRise = 0;
  const double period = sampleRate / kFrequency;
  for (std::size_t i = edge; i < samples.size() - edge; ++i) {
    quiet = std::fabs(samples[i]) < 0.05 ? quiet + 1 : 0;
    faults.longestSilence = std::max(faults.longestSilence, double(quiet) / sampleRate);
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (lastRise && std::fabs(double(i - lastRise) - period) > 2) {
        if (faults.brokenPeriods++ == 0) faults.firstBreak = double(i) / sampleRate;
      }
      lastRise = i;
    }
  }
  return faults;
}

// The sound server keeps what a stalled recorder did not read and hands it
// over at once on resume: all of it reaches the file, as parec, reading the
// same monitor all along, shows the tone itself has no gap.
TEST_F(LossesTest, AStalledRecorderKeepsTheBacklogTheServerHandsOver) {
  auto tone = server_->playTone(kSink, kFrequency, 12);
  std::this_thread::sleep_for(300ms);
  const auto reference = path("reference.raw");
  const std::string device = kSink + ".monitor";
  const pid_t parec = fork();
  ASSERT_GE(parec, 0);
  if (parec == 0) {
    const int fd = open(reference.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    execlp("parec", "parec", "-s", server_->server().c_str(), "-d", device.c_str(),
           "--format=float32le", "--rate=48000", "--channels=1", "--latency-msec=20",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto output = path("out.m4a");
  auto process = launch({output});
  ASSERT_TRUE(process->waitForStandardOutputLine("READY", kStartUp));
  std::this_thread::sleep_for(1500ms);
  process->sendSignal(SIGSTOP);
  std::this_thread::sleep_for(2s);
  process->sendSignal(SIGCONT);
  std::this_thread::sleep_for(1500ms);
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
  kill(parec, SIGTERM);
  waitpid(parec, nullptr, 0);

  const auto raw = testsupport::readFile(reference);
  std::vector<float> referenceSamples(raw.size() / sizeof(float));
  std::memcpy(referenceSamples.data(), raw.data(), referenceSamples.size() * sizeof(float));
  const auto expected = toneFaults(referenceSamples);
  ASSERT_LT(expected.longestSilence, 0.02) << "the reference itself has a gap";
  ASSERT_EQ(expected.brokenPeriods, 0) << "the reference breaks at " << expected.firstBreak;

  const auto recorded = toneFaults(decodeMono(output));
  EXPECT_LT(recorded.longestSilence, 0.02);
  EXPECT_EQ(recorded.brokenPeriods, 0) << "first break at " << recorded.firstBreak << " s";
  const auto info = probe(output);
  ASSERT_TRUE(info);
  EXPECT_GT(info->duration, 4.5);
}

// A deep directory chain, built and removed one level at a time, since its
// whole path is longer than any system call takes.
constexpr int kDeepLevels = 24;
const std::string kDeepName(200, 'd');

void enterDeepChain(const void*) {
  for (int i = 0; i < kDeepLevels; ++i) {
    if (mkdir(kDeepName.c_str(), 0755) != 0 || chdir(kDeepName.c_str()) != 0) _exit(126);
  }
}

void removeDeepChain(const fs::path& root) {
  std::vector<int> fds{open(root.c_str(), O_RDONLY | O_DIRECTORY)};
  while (fds.back() >= 0 && int(fds.size()) <= kDeepLevels)
    fds.push_back(openat(fds.back(), kDeepName.c_str(), O_RDONLY | O_DIRECTORY));
  if (fds.back() < 0) fds.pop_back();
  for (std::size_t i = fds.size() - 1; i > 0; --i) {
    close(fds[i]);
    unlinkat(fds[i - 1], kDeepName.c_str(), AT_REMOVEDIR);
  }
  if (!fds.empty()) close(fds[0]);
}

void removeDirectory(const void* directory) {
  rmdir(static_cast<const char*>(directory));
}

struct DirectoryCase {
  const char* name;
  bool deep;  // deeper than PATH_MAX, else removed before the start
};

class UnreadableDirectoryTest : public LossesTest,
                                public ::testing::WithParamInterface<DirectoryCase> {};

// Nothing is written or deleted in "/" or anywhere else: start-up fails.
TEST_P(UnreadableDirectoryTest, ARelativeOutputPathFailsStartUp) {
  const std::string name = "corvan-cwd-" + std::to_string(getpid()) + ".m4a";
  const auto atRoot = fs::path("/") / name;
  const auto gone = path("gone");
  fs::create_directory(gone);
  HostOptions options;
  if (GetParam().deep) {
    options.beforeExec = enterDeepChain;
  } else {
    options.beforeExec = removeDirectory;
    options.context = gone.c_str();
  }
  auto process = std::make_unique<RecorderProcess>(std::vector<std::string>{name},
                                                   serverEnvironment(), gone, options);
  EXPECT_EQ(process->waitForExit(kExit), 1);
  const auto error = process->standardError();
  EXPECT_EQ(error.rfind("ERROR ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  EXPECT_EQ(process->standardOutput(), "");
  process.reset();
  std::error_code ignored;
  EXPECT_FALSE(fs::exists(atRoot));
  fs::remove(atRoot, ignored);
  if (GetParam().deep) {
    removeDeepChain(gone);
    fs::remove(gone, ignored);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableDirectoryTest,
                         ::testing::Values(DirectoryCase{"Removed", false},
                                           DirectoryCase{"LongerThanPathMax", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// "." + name + ".XXXXXX" would pass the 255-byte limit of a name.
TEST_F(LossesTest, AReadyFileWithA250ByteNameIsWritten) {
  const auto ready = path(std::string(250, 'r'));
  auto process = launch({path("out.m4a"), "--ready-path", ready});
  ASSERT_TRUE(process->waitForStandardOutputLine("READY", kStartUp));
  EXPECT_EQ(testsupport::readFile(ready), "READY");
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
}

}  // namespace
}  // namespace recorder::testing
