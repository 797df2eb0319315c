// The real loopback-recorder as a child process against a private sound server
// with a null sink: command line, permission mode, standard input, stop file,
// start-up failures, a dying server, the time line and the outputs followed,
// and the M4A file read back with FFmpeg. The server is PulseAudio, or PipeWire's
// pulse server when CORVAN_TEST_SERVER is "pipewire" (CTest runs both).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

// Long enough for a stop that was not honoured to have shown itself: several
// stop-file ticks and far more than a stdin round trip.
constexpr auto kStillRunning = 1200ms;
// Tests here that kill, suspend, freeze or reconfigure a server start one of their own, because
// server_ is shared by the whole suite and a later test would meet the damage.
class ProcessTest : public ProcessSuite {
 protected:
  // The address names a socket in the test's own temporary folder that no test creates, so
  // connecting fails whatever server the machine runs.
  std::vector<std::string> noServerEnvironment() const {
    return environmentWith({"PULSE_SERVER=unix:" + path("no-server-here")});
  }

  std::unique_ptr<RecorderProcess> launch(const std::vector<std::string>& arguments,
                                          std::vector<std::string> environment = {}) {
    // An empty vector means "not given" and selects the suite's server, so a truly empty
    // environment cannot be passed through here.
    if (environment.empty()) environment = serverEnvironment();
    return launchWith(arguments, environment);
  }
  // A recording that has printed "READY".
  std::unique_ptr<RecorderProcess> record(const std::vector<std::string>& arguments) {
    auto process = launch(arguments);
    // EXPECT and not ASSERT, since ASSERT needs a function returning void. After a missed "READY"
    // the process is still returned and the test goes on with it.
    EXPECT_TRUE(process->waitForStandardOutputLine("READY", kStartUp)) << process->standardError();
    return process;
  }

  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed when this returns. Its existence is the signal: a directory at the stop path stops a
  // recording too.
  static void touch(const std::string& file) { std::ofstream(file) << "stop"; }
  // The writer opens its file on the first audio buffer.
  static bool waitForFile(const std::string& file) {
    // "READY" does not promise that the output file exists yet. A test that stops soon after it
    // and then probes the file must wait here first, or the stop may come before the first buffer.
    return waitFor([&] { return fs::exists(file); });
  }
};

TEST_F(ProcessTest, WithoutAnOutputPathItFailsWithMissingOutputPath) {
  auto process = launch({});
  EXPECT_EQ(process->waitForExit(kExit), 1);
  EXPECT_EQ(process->standardError(), "ERROR missingOutputPath\n");
  EXPECT_EQ(process->standardOutput(), "");
}

// "P" in the arguments stands for the output path. The word has no line end here: standard output
// must show it with one, the status file without.
struct PermissionCase {
  const char* name;
  bool server;
  std::vector<std::string> arguments;  // "S" stands for the status path
  std::string word;
  bool statusFile;
};

class PermissionTest : public ProcessTest, public ::testing::WithParamInterface<PermissionCase> {};

// The answer turns on whether the sound server can be reached. A denial is an answer too and not a
// failure, so the exit status is 0 in either case.
TEST_P(PermissionTest, PrintsTheAnswerWritesTheStatusFileAndExitsZero) {
  const auto& c = GetParam();
  const auto status = path("status"), output = path("out.m4a");
  // Written before the launch, so that a recorder that opened, emptied or replaced the file would
  // be caught by the last check.
  std::ofstream(output) << "kept";
  std::vector<std::string> arguments;
  // The temporary folder differs for each test and is unknown when the cases are listed, so the
  // placeholders become paths only here. Other arguments pass unchanged.
  for (const auto& a : c.arguments) arguments.push_back(a == "S" ? status : a == "P" ? output : a);
  auto process = launch(arguments, c.server ? serverEnvironment() : noServerEnvironment());
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardOutput(), c.word + "\n");
  EXPECT_EQ(process->standardError(), "");
  if (c.statusFile) {
    EXPECT_EQ(testsupport::readFile(status), c.word);
  } else {
    EXPECT_FALSE(fs::exists(status));
  }
  // Nothing of a recording happens: the output path is left alone.
  EXPECT_EQ(testsupport::readFile(output), "kept");
}

// The request counts wherever it stands on the line, even after a full recording command. In that
// case "P" is both output and ready path, so a "READY" written by mistake would also destroy
// "kept". In StatusPathLast the option has no value after it and is passed over without an error.
// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PermissionTest,
    ::testing::Values(
        PermissionCase{"Granted", true, {"--request-screen-permission"}, "GRANTED", false},
        PermissionCase{"Denied", false, {"--request-screen-permission"}, "DENIED", false},
        PermissionCase{"StatusPath",
                       true,
                       {"--request-screen-permission", "--status-path", "S"},
                       "GRANTED",
                       true},
        PermissionCase{"DeniedStatusPath",
                       false,
                       {"--status-path", "S", "--request-screen-permission"},
                       "DENIED",
                       true},
        PermissionCase{"StatusPathLast",
                       true,
                       {"--request-screen-permission", "--status-path"},
                       "GRANTED",
                       false},
        PermissionCase{"AfterARecordingCommandLine",
                       true,
                       {"P", "--ready-path", "P", "--request-screen-permission"},
                       "GRANTED",
                       false}),
    [](const auto& info) { return std::string(info.param.name); });

// The folder "none" is never created, so the status file cannot be written. The answer on standard
// output and the exit status must not suffer from that, and nothing is reported.
TEST_F(ProcessTest, AStatusPathInAMissingDirectoryIsIgnored) {
  auto process = launch({"--request-screen-permission", "--status-path", path("none/status")});
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardOutput(), "GRANTED\n");
  EXPECT_EQ(process->standardError(), "");
}

TEST_F(ProcessTest, AnOptionValueIsTheNextElementWhateverItHolds) {
  // The ready path is the text "--stop-path" (relative: in the working directory).
  const auto stop = path("stop");
  // The third element does double duty: it is the value of "--ready-path" and also the option
  // whose value is the stop path. That is why the file touched below still ends the recording.
  auto process = record({path("out.m4a"), "--ready-path", "--stop-path", stop});
  // A relative path resolves against the child's working directory, which launchWith sets to the
  // test's folder, so path() finds the same file.
  EXPECT_EQ(testsupport::readFile(path("--stop-path")), "READY");
  touch(stop);
  EXPECT_EQ(process->waitForExit(kExit), 0);
}

TEST_F(ProcessTest, AnOptionWordAsTheFirstArgumentNamesTheOutputFile) {
  const auto ready = path("ready");
  // The first element is taken as the output path and is still found as an option, so one word
  // yields both a recording named "--ready-path" and a ready file.
  auto process = record({"--ready-path", ready});
  EXPECT_EQ(testsupport::readFile(ready), "READY");
  EXPECT_TRUE(waitForFile(path("--ready-path")));
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_TRUE(probe(path("--ready-path")));
}

TEST_F(ProcessTest, OnlyTheFirstOccurrenceOfAnOptionCounts) {
  const auto first = path("first"), second = path("second");
  auto process = record({path("out.m4a"), "--stop-path", first, "--stop-path", second});
  // The ignored path is touched first and given time to act. In the other order the recording
  // would have ended already and the second path would prove nothing.
  touch(second);
  EXPECT_FALSE(process->waitForExit(kStillRunning));
  touch(first);
  EXPECT_EQ(process->waitForExit(kExit), 0);
}

// Each chunk is sent with a write of its own; stops tells whether the chunks alone must end the
// recording.
struct InputCase {
  const char* name;
  std::vector<std::string> chunks;
  bool stops;
};

class StandardInputTest : public ProcessTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(StandardInputTest, OnlyAChunkThatTrimsToStopStopsTheRecording) {
  const auto& c = GetParam();
  auto process = record({path("out.m4a")});
  for (const auto& chunk : c.chunks) {
    process->write(chunk);
    // Apart, so that each chunk is read on its own.
    std::this_thread::sleep_for(200ms);
  }
  if (c.stops) {
    EXPECT_EQ(process->waitForExit(kExit), 0);
  } else {
    EXPECT_FALSE(process->waitForExit(kStillRunning));
    // A proper stop must still work after refused input, which shows that nothing refused is kept
    // and joined to what follows. After "st" and "op\n", for example, this chunk is judged by
    // itself.
    process->write("stop\n");
    EXPECT_EQ(process->waitForExit(kExit), 0);
  }
  EXPECT_EQ(process->standardOutput(), "READY\n");
  EXPECT_EQ(process->standardError(), "");
}

// Trimming covers Unicode spaces such as U+2003 and U+00A0, and takes characters from the ends
// only: "stop\nstop\n" becomes "stop\nstop", which is not "stop". The comparison is
// case-sensitive, and a chunk that is not valid UTF-8 does not count even if it contains the word.
INSTANTIATE_TEST_SUITE_P(Chunks, StandardInputTest,
                         ::testing::Values(InputCase{"LineFeed", {"stop\n"}, true},
                                           InputCase{"CarriageReturnLineFeed", {"stop\r\n"}, true},
                                           InputCase{"SpacesAndTabs", {" \t stop \t"}, true},
                                           InputCase{"NoLineEnd", {"stop"}, true},
                                           InputCase{"UnicodeSpace", {"\u2003stop\u00a0\n"}, true},
                                           InputCase{
                                               "TwoChunksBothStop", {"stop\n", "stop\n"}, true},
                                           InputCase{"Capitalised", {"Stop\n"}, false},
                                           InputCase{"UpperCase", {"STOP\n"}, false},
                                           InputCase{"FurtherWords", {"stop now\n"}, false},
                                           InputCase{"TwoLinesInOneChunk", {"stop\nstop\n"}, false},
                                           InputCase{"SplitOverTwoChunks", {"st", "op\n"}, false},
                                           InputCase{"NotUtf8", {"stop\xff\n"}, false},
                                           InputCase{"NotUtf8Alone", {"\xc3\x28"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, ClosedStandardInputDoesNotStopButTheStopFileDoes) {
  const auto stop = path("stop");
  auto process = record({path("out.m4a"), "--stop-path", stop});
  // The end of standard input is not a stop: a host may close its end and rely on the stop file
  // alone.
  process->closeStandardInput();
  EXPECT_FALSE(process->waitForExit(kStillRunning));
  EXPECT_TRUE(waitForFile(path("out.m4a")));
  touch(stop);
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardError(), "");
  EXPECT_TRUE(probe(path("out.m4a")));
}

TEST_F(ProcessTest, ALeftoverStopFileIsDeletedAndANewOneStopsAndStays) {
  const auto stop = path("stop"), ready = path("ready"), output = path("out.m4a");
  // The leftover must be gone before the recorder starts looking for a stop, or the recording
  // would end at once. The check for still running below proves that it was.
  touch(stop);
  std::ofstream(ready) << "old";
  std::ofstream(output) << "old";
  auto process = record({output, "--ready-path", ready, "--stop-path", stop});
  EXPECT_EQ(testsupport::readFile(ready), "READY");
  EXPECT_FALSE(process->waitForExit(kStillRunning));
  EXPECT_TRUE(waitForFile(output));
  touch(stop);
  const auto created = Clock::now();
  EXPECT_EQ(process->waitForExit(kExit), 0);
  // Found within a tick or so, plus the finalisation.
  EXPECT_LT(Clock::now() - created, 5s);
  // The recorder clears the stop path at start-up only; the file that ended the recording is left
  // for its creator to remove.
  EXPECT_TRUE(fs::exists(stop));
  EXPECT_TRUE(probe(output));
}

TEST_F(ProcessTest, AStopFileCreatedBeforeReadyIsFoundAtTheFirstTick) {
  const auto stop = path("stop");
  // The leftover serves as a marker. Once it disappears, start-up has passed its clean-up, so a
  // file created from then on is not deleted as stale.
  touch(stop);
  auto process = launch({path("out.m4a"), "--stop-path", stop});
  // Recreated as soon as start-up has removed the leftover, before "READY" as
  // a rule (a late one stops the recording the same way).
  for (auto deadline = Clock::now() + kStartUp; fs::exists(stop) && Clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  touch(stop);
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardOutput(), "READY\n");
  EXPECT_TRUE(fs::exists(stop));
}

TEST_F(ProcessTest, ADirectoryAtTheStopPathStopsTheRecordingAndStays) {
  const auto stop = path("stop");
  fs::create_directory(stop);
  // The content keeps the directory from being removed like a leftover file. The path therefore
  // exists from the first tick on, and the recording ends with no further action by the test.
  std::ofstream(stop + "/inside") << "x";
  auto process = record({path("out.m4a"), "--stop-path", stop});
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_TRUE(fs::exists(stop + "/inside"));
}

TEST_F(ProcessTest, StopRightAfterLaunchEndsWithZero) {
  auto process = launch({path("out.m4a")});
  // Sent without waiting for "READY": the pipe holds the text until the recorder reads it, so an
  // early stop must not be lost.
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardError(), "");
  // A null sink's monitor delivers silence from the first moment, so the stop
  // may land after the first buffer: then a finalised file exists. No file is
  // the outcome only when the stop comes first (tested in-process).
  if (fs::exists(path("out.m4a"))) {
    EXPECT_TRUE(probe(path("out.m4a")));
  }
}

TEST_F(ProcessTest, AServerWithoutOutputsFailsWithMissingDisplay) {
  if (fixtures::serverKindUnderTest() == fixtures::ServerKind::pipewire)
    GTEST_SKIP() << "PipeWire's pulse server always reports an output (auto_null)";
  // Without a sink name the server starts with no null sink. The suite's server has one and could
  // not show this failure.
  fixtures::PulseServer bare(std::nullopt, fixtures::serverKindUnderTest());
  auto process = launch({path("out.m4a")}, environmentWith({"PULSE_SERVER=" + bare.server()}));
  EXPECT_EQ(process->waitForExit(kExit), 1);
  EXPECT_EQ(process->standardError(), "ERROR missingDisplay\n");
  EXPECT_EQ(process->standardOutput(), "");
}

TEST_F(ProcessTest, NoServerFailsWithThePlatformErrorsDescription) {
  auto process = launch({path("out.m4a")}, noServerEnvironment());
  EXPECT_EQ(process->waitForExit(kExit), 1);
  const auto error = process->standardError();
  // Besides the prefix, this makes sure that there is a message at all. On empty text the line-end
  // check below would pass, as find gives npos and size() - 1 wraps round to the same value.
  EXPECT_EQ(error.rfind("ERROR Error Domain=", 0), 0u) << error;
  EXPECT_NE(error.find(" Code="), std::string::npos) << error;
  // The first line feed is also the last character, so the message is exactly one line.
  EXPECT_EQ(error.find('\n'), error.size() - 1) << error;
  EXPECT_EQ(process->standardOutput(), "");
}

TEST_F(ProcessTest, AnOutputDirectoryThatDoesNotExistEndsWithOneAfterTheStop) {
  // "READY" still comes, because the file is opened only with the first buffer. The failure shows
  // in the exit status after the stop, with nothing on standard error.
  auto process = record({path("missing/out.m4a")});
  // Long enough for the first buffer, whose writer then fails to open its file.
  std::this_thread::sleep_for(2s);
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 1);
  EXPECT_EQ(process->standardError(), "");
}

// A tone plays into the null sink during the whole recording.
class ToneTest : public ProcessTest {
 protected:
  static constexpr double kFrequency = 1000.0;

  // Without expectedSeconds the length is not checked. A failed ASSERT leaves this helper only,
  // and the calling test runs on.
  void expectAacOfTheTone(const std::string& file, std::optional<double> expectedSeconds) {
    const auto info = probe(file);
    ASSERT_TRUE(info) << "not readable: " << file;
    ASSERT_EQ(info->streams.size(), 1u);
    // A copy, because operator[] needs a map that is not const. A missing entry then reads as an
    // empty string and fails its comparison, and a missing bit rate becomes 0.
    auto stream = info->streams[0];
    EXPECT_EQ(stream["codec_type"], "audio");
    EXPECT_EQ(stream["codec_name"], "aac");
    EXPECT_EQ(stream["sample_rate"], "48000");
    EXPECT_EQ(stream["channels"], "2");
    const double bitRate = std::atof(stream["bit_rate"].c_str());
    // Within a fifth of the nominal rate, so from 153600 to 230400 bits per second.
    EXPECT_NEAR(bitRate, 192000, 192000 * 0.2);
    if (expectedSeconds) {
      EXPECT_NEAR(info->duration, *expectedSeconds, 0.25);
    }
    const auto samples = decodeMono(file);
    ASSERT_FALSE(samples.empty());
    EXPECT_NEAR(pitchOf(samples), kFrequency, 10);
    // The pitch alone says nothing about loudness; this rules out a file that is nearly silent.
    EXPECT_GT(rms(samples), 0.1);
  }
};

TEST_F(ToneTest, StopOnStandardInputFinalisesAnAacFileOfTheToneAsLongAsTheRecording) {
  // The tone starts before the recorder and must outlast start-up and the recording, here 8 s
  // against 3 s plus start-up; otherwise silence at the end would spoil the pitch and level.
  auto tone = server_->playTone(kSink, kFrequency, 8);
  std::this_thread::sleep_for(300ms);
  auto process = launch({path("out.m4a")});
  const auto ready = process->waitForStandardOutputLine("READY", kStartUp);
  ASSERT_TRUE(ready);
  // Measured from the moment "READY" was seen and not from now, so time spent in between does not
  // lengthen the recording.
  std::this_thread::sleep_until(*ready + 3s);
  const auto stopped = Clock::now();
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardError(), "");
  expectAacOfTheTone(path("out.m4a"), std::chrono::duration<double>(stopped - *ready).count());
}

TEST_F(ToneTest, StopFileFinalisesTheFile) {
  auto tone = server_->playTone(kSink, kFrequency, 8);
  std::this_thread::sleep_for(300ms);
  const auto stop = path("stop");
  auto process = record({path("out.m4a"), "--stop-path", stop});
  std::this_thread::sleep_for(2s);
  touch(stop);
  EXPECT_EQ(process->waitForExit(kExit), 0);
  // The stop file is noticed only at a tick and record() does not hand back the time of "READY",
  // so no exact length is expected.
  expectAacOfTheTone(path("out.m4a"), std::nullopt);
}

TEST_F(ToneTest, AKilledServerStopsTheRecordingAndLeavesAFinalisedFile) {
  fixtures::PulseServer own(kSink, fixtures::serverKindUnderTest());
  auto tone = own.playTone(kSink, kFrequency, 8);
  std::this_thread::sleep_for(300ms);
  auto process = launch({path("out.m4a")}, environmentWith({"PULSE_SERVER=" + own.server()}));
  const auto ready = process->waitForStandardOutputLine("READY", kStartUp);
  ASSERT_TRUE(ready) << process->standardError();
  std::this_thread::sleep_until(*ready + 2s);
  // Taken before the kill, since the audio ends there. The file's length is measured up to this
  // moment, not up to the recorder's exit.
  const auto killed = Clock::now();
  own.kill();
  EXPECT_TRUE(process->waitForStandardErrorPrefix("ERROR stream stopped: ", kExit));
  // Losing the server counts as a stop and not as a failed recording, hence 0 despite the error
  // line.
  EXPECT_EQ(process->waitForExit(kExit), 0);
  // The capture is asked to stop again; on a dead server that may fail.
  std::istringstream lines(process->standardError());
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.rfind("ERROR stream stopped: Error Domain=", 0), 0u) << line;
  while (std::getline(lines, line)) EXPECT_EQ(line.rfind("WARN stopCapture failed: ", 0), 0u);
  expectAacOfTheTone(path("out.m4a"), std::chrono::duration<double>(killed - *ready).count());
}

// The file's time line follows the clock and the default output, whatever the
// server delivers.
class TimeLineTest : public ToneTest {
 protected:
  static double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
};

TEST_F(TimeLineTest, ASuspendedOutputLeavesSilenceOfItsLength) {
  fixtures::PulseServer own(kSink, fixtures::serverKindUnderTest());
  auto tone = own.playTone(kSink, kFrequency, 10);
  std::this_thread::sleep_for(300ms);
  auto process = launch({path("out.m4a")}, serverEnvironment(own));
  const auto ready = process->waitForStandardOutputLine("READY", kStartUp);
  ASSERT_TRUE(ready) << process->standardError();
  std::this_thread::sleep_until(*ready + 2s);
  own.pactl({"suspend-sink", kSink, "1"});
  std::this_thread::sleep_for(3s);
  own.pactl({"suspend-sink", kSink, "0"});
  // Counted from "READY", so the time the pactl calls take is included. About 2 s of tone, 3 s
  // suspended and 2 s of tone make 7.05 s; a recorder that dropped the suspended part would leave
  // some 4 s, far outside the tolerance.
  std::this_thread::sleep_until(*ready + 7050ms);
  const auto stopped = Clock::now();
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardError(), "");
  const auto info = probe(path("out.m4a"));
  ASSERT_TRUE(info);
  EXPECT_NEAR(info->duration, seconds(stopped - *ready), 0.35);
}

// The tone's playback stream (not the sinks' keepers) moved to another sink.
void moveTheTone(const fixtures::PulseServer& server, const std::string& sink) {
  std::istringstream inputs(server.pactl({"list", "sink-inputs"}));
  std::string index, line;
  bool keeper = false;
  // A stream can be judged only when its whole block has been read, so this runs at the next
  // header and once more after the loop for the last block. Before the first header index is empty
  // and nothing is moved.
  auto moveIfTone = [&] {
    if (!index.empty() && !keeper) server.pactl({"move-sink-input", index, sink});
  };
  while (std::getline(inputs, line)) {
    if (line.rfind("Sink Input #", 0) == 0) {
      moveIfTone();
      // The prefix is 12 characters long, so "Sink Input #7" gives "7".
      index = line.substr(12);
      keeper = false;
    }
    // Once set, the mark holds until the next header, as the name may stand on any line of the
    // block.
    keeper = keeper || line.find("corvan-keeper") != std::string::npos;
  }
  moveIfTone();
}

TEST_F(TimeLineTest, TheRecordingFollowsTheDefaultOutput) {
  fixtures::PulseServer own(kSink, fixtures::serverKindUnderTest());
  own.loadNullSink("corvan_next");
  auto tone = own.playTone(kSink, kFrequency, 10);
  std::this_thread::sleep_for(300ms);
  auto process = launch({path("out.m4a")}, serverEnvironment(own));
  const auto ready = process->waitForStandardOutputLine("READY", kStartUp);
  ASSERT_TRUE(ready) << process->standardError();
  std::this_thread::sleep_until(*ready + 2s);
  const auto switched = Clock::now();
  own.setDefaultSink("corvan_next");
  // The playing stream is moved explicitly, so the old sink falls silent. A recorder that stayed
  // on the old monitor would then fail the level check below.
  moveTheTone(own, "corvan_next");
  std::this_thread::sleep_until(*ready + 5s);
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
  EXPECT_EQ(process->standardError(), "");
  const auto samples = decodeMono(path("out.m4a"));
  // From shortly after the switch to shortly before the stop, the tone goes on.
  const auto from = std::size_t((seconds(switched - *ready) + 0.3) * 48000);
  // Guarantees a second of audio after from, so the range below, which drops the last 9600 samples
  // (0.2 s), cannot be reversed. With a switch at 2.0 s, from is 2.3 * 48000 = 110400 and more
  // than 158400 samples are needed.
  ASSERT_GT(samples.size(), from + 48000);
  const std::vector<float> after(samples.begin() + std::ptrdiff_t(from), samples.end() - 9600);
  EXPECT_GT(rms(after), 0.1);
  EXPECT_NEAR(pitchOf(after), kFrequency, 10);
}

TEST_F(TimeLineTest, AServerThatResumesWhileTheRecorderConnectsGivesNoLongerFile) {
  fixtures::PulseServer own(kSink, fixtures::serverKindUnderTest());
  auto tone = own.playTone(kSink, kFrequency, 20);
  auto reader = own.readMonitor(kSink);
  std::this_thread::sleep_for(500ms);
  // SIGSTOP freezes the server without ending it, so its socket stays and the recorder can start
  // to connect. The freeze lasts about 8 s, the recorder being launched for the last 2 s of it.
  ASSERT_EQ(::kill(own.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(6s);
  auto process = launch({path("out.m4a")}, serverEnvironment(own));
  std::this_thread::sleep_for(2s);
  ::kill(own.pid(), SIGCONT);
  const auto ready = process->waitForStandardOutputLine("READY", kStartUp);
  ASSERT_TRUE(ready) << process->standardError();
  std::this_thread::sleep_until(*ready + 3s);
  const auto stopped = Clock::now();
  process->write("stop\n");
  EXPECT_EQ(process->waitForExit(kExit), 0);
  const auto info = probe(path("out.m4a"));
  ASSERT_TRUE(info);
  // No audio from before the launch may enter the file: its length cannot exceed the recorder's
  // own lifetime up to the stop. The next check is tighter and also excludes the time spent
  // waiting for the frozen server.
  EXPECT_LE(info->duration, seconds(stopped - process->started()) + 0.3);
  EXPECT_NEAR(info->duration, seconds(stopped - *ready), 0.35);
}

}  // namespace
}  // namespace recorder::testing
