// The libpulse capture backend and the pulse access backend, against private
// PulseAudio servers and PipeWire stacks started by the fixture.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>

#include "fixtures/pulse_server.h"
#include "platform/capture/capture.h"
#include "platform/coregraphics/coregraphics.h"

using namespace std::chrono_literals;

namespace {

// Upper bound for the waits on callbacks and audio, long enough that a slow machine does not fail
// a test.
constexpr auto kWait = 15s;
constexpr const char* kSink = "corvan_test_sink";

struct ContentAnswer {
  capture::ShareableContentPtr content;
  foundation::OptionalError error;
};

// Asks with excludeDesktopWindows false and onScreenWindowsOnly true. The promise sits in a shared
// pointer because a promise can only be moved, while the callback that holds it may have to be
// copied.
ContentAnswer shareableContent(capture::Backend& backend) {
  auto answer = std::make_shared<std::promise<ContentAnswer>>();
  auto future = answer->get_future();
  backend.getShareableContent(false, true, [answer](auto content, auto error) {
    answer->set_value({content, error});
  });
  if (future.wait_for(kWait) != std::future_status::ready) ADD_FAILURE() << "no answer";
  return future.get();
}

// Keeps the order in which the backend listed the displays. Missing content gives an empty list
// just as content without displays does, so a test that cares about the difference checks the
// content itself.
std::vector<std::string> displayNames(const ContentAnswer& answer) {
  std::vector<std::string> names;
  if (answer.content)
    for (const auto& display : answer.content->displays) names.push_back(display->name);
  return names;
}

// Turns a call with a completion handler into a blocking one. An empty result means success, and a
// timeout comes back as an error with code -1, so callers that check for success fail as well. The
// handler shares ownership of the promise, so a completion that comes after the timeout still has
// a live object to write to.
foundation::OptionalError await(const std::function<void(capture::CompletionHandler)>& call) {
  auto done = std::make_shared<std::promise<foundation::OptionalError>>();
  auto future = done->get_future();
  call([done](foundation::OptionalError error) { done->set_value(error); });
  if (future.wait_for(kWait) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return foundation::Error::withDescription("test", -1, "no completion");
  }
  return future.get();
}

// The stream's delegate and audio output: keeps what arrives.
class Collector : public capture::StreamDelegate, public capture::StreamOutput {
 public:
  // Called on the sample queue while the test thread waits or reads, so both lists are touched
  // only under the mutex.
  void streamDidOutputSampleBuffer(capture::Stream&, const coremedia::SampleBufferPtr& buffer,
                                   capture::StreamOutputType type) override {
    std::lock_guard lock(mutex_);
    if (type == capture::StreamOutputType::audio) buffers_.push_back(buffer);
    changed_.notify_all();
  }
  // Errors are kept in a list and not as a flag, so that a test can tell one stop from two.
  void streamDidStopWithError(capture::Stream&, const foundation::Error& error) override {
    std::lock_guard lock(mutex_);
    stops_.push_back(error);
    changed_.notify_all();
  }

  // Counts the frames of all buffers since the capture began, not since this call. At 48 kHz, 4800
  // frames are 100 ms. False means the wait ran out.
  bool waitForFrames(std::size_t frames) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] {
      std::size_t total = 0;
      for (const auto& buffer : buffers_) total += buffer->numSamples();
      return total >= frames;
    });
  }
  bool waitForStop() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return !stops_.empty(); });
  }
  // Hands out a copy of the list made under the lock, so a test can walk it while new buffers keep
  // arriving; the sample buffers themselves are shared, not copied.
  std::vector<coremedia::SampleBufferPtr> buffers() {
    std::lock_guard lock(mutex_);
    return buffers_;
  }
  std::vector<foundation::Error> stops() {
    std::lock_guard lock(mutex_);
    return stops_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<coremedia::SampleBufferPtr> buffers_;
  std::vector<foundation::Error> stops_;
};

// A stream on the named sink with the collector as delegate and audio output.
struct Capture {
  // The display's ID is 0 for every sink, not the sink's index on the server, so captures made
  // here differ only in the sink's name.
  Capture(const std::string& server, const std::string& sinkName)
      : backend(capture::makePulseBackend(server)), collector(std::make_shared<Collector>()) {
    capture::StreamConfiguration configuration;
    configuration.setCapturesAudio(true);
    auto display = std::make_shared<const capture::Display>(capture::Display{0, sinkName, 2, 2});
    stream = backend->makeStream(capture::ContentFilter(display), configuration, collector);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(stream->addStreamOutput(collector, capture::StreamOutputType::audio,
                                        dispatch::makeSerialQueue("io.corvan.test.samples"),
                                        nullptr));
  }
  // An empty result means the stream started, which is why the tests write
  // ASSERT_FALSE(capture.start()).
  foundation::OptionalError start() {
    return await([&](auto done) { stream->startCapture(done); });
  }
  foundation::OptionalError stop() {
    return await([&](auto done) { stream->stopCapture(done); });
  }

  // Members are destroyed in reverse order, so the stream lets go before the collector and the
  // backend it was made from.
  std::shared_ptr<capture::Backend> backend;
  std::shared_ptr<Collector> collector;
  capture::StreamPtr stream;
};

// A server string where nothing listens.
std::string absentServer() {
  // The process ID in the path keeps test runs going on at the same time apart, and nothing here
  // creates the directory, so there is no socket to connect to.
  return "unix:" + (std::filesystem::temp_directory_path() /
                    ("corvan-no-server-" + std::to_string(getpid())) / "native")
                       .string();
}

// Takes the first float of each 8-byte frame, the samples being interleaved stereo float32. A
// trailing part of a frame is ignored: 20 bytes give the samples at offsets 0 and 8, then 16 + 8
// exceeds 20. memcpy is used because a byte buffer may not be read through a float pointer.
std::vector<float> leftChannel(const std::vector<coremedia::SampleBufferPtr>& buffers) {
  std::vector<float> left;
  for (const auto& buffer : buffers) {
    const auto& bytes = buffer->data();
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      float sample;
      std::memcpy(&sample, bytes.data() + i, sizeof sample);
      left.push_back(sample);
    }
  }
  return left;
}

// Each test runs against PulseAudio and against PipeWire's pulse server.
class PulseCaptureContent : public ::testing::TestWithParam<fixtures::ServerKind> {};
class PulseCaptureStream : public ::testing::TestWithParam<fixtures::ServerKind> {};
class PulseAccess : public ::testing::TestWithParam<fixtures::ServerKind> {};

TEST_P(PulseCaptureContent, ListsTheSinksDefaultFirst) {
  fixtures::PulseServer server(kSink, GetParam());
  server.loadNullSink("corvan_second");
  server.loadNullSink("corvan_third");
  auto backend = capture::makePulseBackend(server.server());

  auto answer = shareableContent(*backend);
  EXPECT_FALSE(answer.error);
  // The sink given to the fixture is the default at first; the others follow in the order they
  // were loaded.
  EXPECT_EQ(displayNames(answer),
            (std::vector<std::string>{kSink, "corvan_second", "corvan_third"}));

  server.setDefaultSink("corvan_third");
  answer = shareableContent(*backend);
  // Only the new default moves to the front. The former default goes back to its place in load
  // order, ahead of corvan_second.
  EXPECT_EQ(displayNames(answer),
            (std::vector<std::string>{"corvan_third", kSink, "corvan_second"}));
  ASSERT_TRUE(answer.content);
  auto sinks = server.pactl({"list", "short", "sinks"});
  for (const auto& display : answer.content->displays) {
    // pactl's short list has one line for each sink, starting with its index, a tab and its name,
    // so finding that pair ties the ID to the right sink.
    EXPECT_NE(sinks.find(std::to_string(display->displayID) + "\t" + display->name),
              std::string::npos)
        << "the display's ID is its sink's index: " << sinks;
    EXPECT_GT(display->width, 0);
    EXPECT_GT(display->height, 0);
  }
}

TEST_P(PulseCaptureContent, NoSinkGivesNoDisplay) {
  fixtures::PulseServer server(std::nullopt, GetParam());
  auto answer = shareableContent(*capture::makePulseBackend(server.server()));
  // Having no sink is a valid answer and not an error: content is there, and its list of displays
  // may be empty.
  EXPECT_FALSE(answer.error);
  ASSERT_TRUE(answer.content);
  if (GetParam() == fixtures::ServerKind::pipewire) {
    // PipeWire's pulse server stands in a dummy output when it has none.
    EXPECT_EQ(displayNames(answer), std::vector<std::string>{"auto_null"});
  } else {
    EXPECT_TRUE(answer.content->displays.empty());
  }
}

TEST(PulseCaptureNoServer, GivesAnErrorPromptly) {
  auto backend = capture::makePulseBackend(absentServer());
  auto began = std::chrono::steady_clock::now();
  auto answer = shareableContent(*backend);
  // Well below kWait, so a backend that merely ran into a timeout of its own after several seconds
  // would not pass as prompt.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
  EXPECT_FALSE(answer.content);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->description(),
            "Error Domain=org.pulseaudio.error Code=6 \"Connection refused\"");
}

TEST_P(PulseCaptureContent, AServerThatNeverAnswersGivesAnErrorInBoundedTime) {
  fixtures::PulseServer server(std::nullopt, GetParam());
  // A stopped process keeps its listening socket, so the kernel still takes the connection but no
  // reply ever comes. That is why a timeout is expected here and not the refusal of the test
  // above.
  ASSERT_EQ(::kill(server.pid(), SIGSTOP), 0);
  // The server is resumed right after this answer and before the assertions, since a failing
  // ASSERT leaves the test at once and the fixture would then have to end a stopped process.
  auto answer = shareableContent(*capture::makePulseBackend(server.server()));
  ::kill(server.pid(), SIGCONT);
  EXPECT_FALSE(answer.content);
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->domain(), "org.pulseaudio.error");
  EXPECT_EQ(answer.error->code(), 8);  // PA_ERR_TIMEOUT
}

TEST_P(PulseCaptureStream, DeliversAPlayedToneContiguouslyOnTheUptimeClock) {
  fixtures::PulseServer server(kSink, GetParam());
  Capture capture(server.server(), kSink);
  // Read before the stream starts, as the reference for the first buffer's time stamp below.
  auto before = dispatch::uptimeNow();
  ASSERT_FALSE(capture.start());
  auto tone = server.playTone(kSink, 440.0, 2.0);
  // Past the silence before the tone, a second of it.
  ASSERT_TRUE(capture.collector->waitForFrames(48000 * 3 / 2));
  EXPECT_FALSE(capture.stop());
  tone.wait();

  auto buffers = capture.collector->buffers();
  ASSERT_GT(buffers.size(), 10u);
  for (std::size_t i = 0; i < buffers.size(); ++i) {
    const auto& buffer = *buffers[i];
    ASSERT_TRUE(buffer.dataIsReady());
    ASSERT_TRUE(buffer.formatDescription());
    EXPECT_EQ(
        buffer.formatDescription()->audioFormat(),
        (coremedia::AudioFormat{48000, 2, coremedia::AudioFormat::SampleType::float32, true}));
    auto pts = buffer.presentationTimeStamp();
    ASSERT_TRUE(pts.isValid());
    // Nanoseconds, so the stamp's value can be compared directly with dispatch::uptimeNow().
    ASSERT_EQ(pts.timescale, 1'000'000'000);
    ASSERT_GT(buffer.numSamples(), 0u);
    // About a fragment each: the server was asked for low latency.
    EXPECT_LT(buffer.numSamples(), 48000u / 4);
    // The first buffer has no predecessor to follow, so it is only held to the clock: no more than
    // a second before the start and not in the future.
    if (i == 0) {
      EXPECT_GT(pts.value, std::int64_t(before) - 1'000'000'000);
      EXPECT_LT(pts.value, std::int64_t(dispatch::uptimeNow()));
      continue;
    }
    auto previous = buffers[i - 1]->presentationTimeStamp().value;
    // Start plus duration of the previous buffer: 480 frames are 480 * 1e9 / 48000 = 10,000,000
    // ns. Other sizes do not divide evenly (1000 frames are 20,833,333.3 ns), hence the tolerance
    // of 1 ns.
    auto expected = previous + std::int64_t(buffers[i - 1]->numSamples()) * 1'000'000'000 / 48000;
    ASSERT_LE(std::abs(pts.value - expected), 1) << "buffer " << i;
  }

  auto left = leftChannel(buffers);
  // 0.25 is half the tone's expected peak of 0.5, so the silence before the tone is skipped and
  // the measurement starts inside the first wave.
  auto loud = std::find_if(left.begin(), left.end(), [](float s) { return std::abs(s) > 0.25f; });
  ASSERT_NE(loud, left.end()) << "the tone never arrived";
  std::vector<float> toneSamples(loud, left.end());
  ASSERT_GT(toneSamples.size(), 24000u);
  // Exactly half a second at 48 kHz; the frequency check below divides by that 0.5.
  toneSamples.resize(24000);
  double energy = 0;
  int crossings = 0;
  for (std::size_t i = 0; i < toneSamples.size(); ++i) {
    energy += double(toneSamples[i]) * toneSamples[i];
    // A sine changes sign twice in each cycle, so 440 Hz over half a second gives about 440
    // changes, and 440 / 2 / 0.5 is 440 again.
    if (i > 0 && (toneSamples[i - 1] < 0) != (toneSamples[i] < 0)) ++crossings;
  }
  // The root mean square of a sine is its peak over the square root of two, here about 0.354.
  EXPECT_NEAR(std::sqrt(energy / double(toneSamples.size())), 0.5 / std::sqrt(2.0), 0.05);
  EXPECT_NEAR(crossings / 2.0 / 0.5, 440.0, 15.0);
}

TEST_P(PulseCaptureStream, StopCaptureEndsTheBuffersAndOnlyOnce) {
  fixtures::PulseServer server(kSink, GetParam());
  Capture capture(server.server(), kSink);
  // Stopping before any start is answered with an error, and the stream can still be started
  // afterwards.
  auto notRunning = capture.stop();
  ASSERT_TRUE(notRunning);
  EXPECT_EQ(notRunning->domain(), "org.pulseaudio.error");

  ASSERT_FALSE(capture.start());
  auto again = capture.start();
  ASSERT_TRUE(again) << "a running stream does not start twice";
  EXPECT_EQ(again->code(), 15);  // PA_ERR_BADSTATE
  ASSERT_TRUE(capture.collector->waitForFrames(4800));
  // This stop succeeds, so the refused second start has left the running stream alone.
  EXPECT_FALSE(capture.stop());

  // The first pause lets buffers already on their way to the sample queue arrive; after it the
  // count must hold still for 300 ms.
  std::this_thread::sleep_for(200ms);
  auto count = capture.collector->buffers().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(capture.collector->buffers().size(), count);
  auto second = capture.stop();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->code(), 15);
  // The delegate hears only of stops that nobody asked for.
  EXPECT_TRUE(capture.collector->stops().empty());
  // An empty list of source outputs shows that the recording stream is gone from the server too,
  // and not just silent.
  EXPECT_EQ(server.pactl({"list", "short", "source-outputs"}), "");
}

TEST_P(PulseCaptureStream, StartFailsWithAnErrorWithoutAServerOrASink) {
  {
    // The server is checked first, with a capture of its own; the sink's name matters only once a
    // connection stands.
    Capture capture(absentServer(), kSink);
    auto error = capture.start();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 6);  // PA_ERR_CONNECTIONREFUSED
  }
  fixtures::PulseServer server(kSink, GetParam());
  Capture capture(server.server(), "corvan_no_such_sink");
  auto error = capture.start();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->description(), "Error Domain=org.pulseaudio.error Code=5 \"No such entity\"");
  EXPECT_TRUE(capture.stop()) << "a stream that failed to start is not running";
}

// The stream stops by itself, once, with an error; stopCapture then reports it is not running.
void expectStoppedByItself(Capture& capture) {
  // A failing ASSERT returns from this helper alone, not from the test that called it.
  ASSERT_TRUE(capture.collector->waitForStop());
  // Leaves time for a second report to come in, so that the count of one below would catch a
  // duplicate.
  std::this_thread::sleep_for(300ms);
  auto stops = capture.collector->stops();
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].domain(), "org.pulseaudio.error");
  EXPECT_NE(stops[0].code(), 0);
  EXPECT_TRUE(capture.stop());
}

TEST_P(PulseCaptureStream, AServerThatGoesAwayStopsTheStream) {
  fixtures::PulseServer server(kSink, GetParam());
  Capture capture(server.server(), kSink);
  ASSERT_FALSE(capture.start());
  // Frames have to arrive before the server is killed, so that it is a running stream that loses
  // it and not one still starting.
  ASSERT_TRUE(capture.collector->waitForFrames(4800));
  server.kill();
  expectStoppedByItself(capture);
}

// Waits until the left channel of what arrived after `from` buffers holds a
// loud stretch (the tone); true when it does within the wait.
bool waitForTone(Collector& collector, std::size_t from) {
  // The pause is the loop's step expression, so it also runs after `continue` and the loop does
  // not spin while no new buffers have come.
  for (auto deadline = std::chrono::steady_clock::now() + kWait;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    auto buffers = collector.buffers();
    if (buffers.size() <= from) continue;
    auto left = leftChannel({buffers.begin() + std::ptrdiff_t(from), buffers.end()});
    // Counts loud samples anywhere in the new buffers, not in one run. A sine with a peak of 0.5
    // is above 0.25 for two thirds of the time, so more than 4800 of them take about 7200 frames,
    // or 150 ms of tone.
    if (std::count_if(left.begin(), left.end(), [](float v) { return std::abs(v) > 0.25f; }) > 4800)
      return true;
  }
  return false;
}

// Start times only move forward, each buffer starting no earlier than the previous one ends.
void expectMonotonic(const std::vector<coremedia::SampleBufferPtr>& buffers) {
  // Gaps are allowed, unlike in the contiguity test, because a change of output or a suspension
  // may leave one; only an overlap fails. The 1 ns makes up for the rounding of the duration.
  for (std::size_t i = 1; i < buffers.size(); ++i) {
    auto previous = buffers[i - 1]->presentationTimeStamp().value;
    auto end = previous + std::int64_t(buffers[i - 1]->numSamples()) * 1'000'000'000 / 48000;
    ASSERT_GE(buffers[i]->presentationTimeStamp().value, end - 1) << "buffer " << i;
  }
}

TEST_P(PulseCaptureStream, FollowsTheDefaultOutputWhenItChanges) {
  fixtures::PulseServer server(kSink, GetParam());
  server.loadNullSink("corvan_next");
  Capture capture(server.server(), kSink);
  ASSERT_FALSE(capture.start());
  ASSERT_TRUE(capture.collector->waitForFrames(4800));
  server.setDefaultSink("corvan_next");
  // Taken after the switch, so what was captured before it does not count towards the tone.
  auto from = capture.collector->buffers().size();
  // Played on the new default alone, so hearing it shows that the capture has moved there.
  auto tone = server.playTone("corvan_next", 440.0, 1.5);
  EXPECT_TRUE(waitForTone(*capture.collector, from)) << "the new default's tone never arrived";
  // Following the default is not reported to the delegate as a stop.
  EXPECT_TRUE(capture.collector->stops().empty());
  EXPECT_FALSE(capture.stop());
  expectMonotonic(capture.collector->buffers());
}

TEST_P(PulseCaptureStream, RemovingTheRecordedOutputFollowsTheDefaultThatRemains) {
  fixtures::PulseServer server(kSink, GetParam());
  auto module = server.loadNullSink("corvan_removed");
  // Made the default first, so that removing it makes the server fall back to kSink, the one sink
  // left.
  server.setDefaultSink("corvan_removed");
  Capture capture(server.server(), "corvan_removed");
  ASSERT_FALSE(capture.start());
  ASSERT_TRUE(capture.collector->waitForFrames(4800));
  server.unloadModule(module);
  auto from = capture.collector->buffers().size();
  auto tone = server.playTone(kSink, 440.0, 1.5);
  EXPECT_TRUE(waitForTone(*capture.collector, from)) << "the remaining output's tone never arrived";
  EXPECT_TRUE(capture.collector->stops().empty());
  EXPECT_FALSE(capture.stop());
}

TEST_P(PulseCaptureStream, RemovingTheLastOutputStopsTheStream) {
  if (GetParam() == fixtures::ServerKind::pipewire)
    GTEST_SKIP() << "PipeWire's pulse server always reports an output (auto_null)";
  // The fixture starts without a sink, so unloading the one loaded here leaves the stream nothing
  // to follow.
  fixtures::PulseServer server(std::nullopt, GetParam());
  auto module = server.loadNullSink("corvan_removed");
  Capture capture(server.server(), "corvan_removed");
  ASSERT_FALSE(capture.start());
  ASSERT_TRUE(capture.collector->waitForFrames(4800));
  server.unloadModule(module);
  expectStoppedByItself(capture);
}

// PulseAudio stops the monitor while its output is suspended; PipeWire's pulse
// server may go on delivering. Either way the time line keeps to the clock.
TEST_P(PulseCaptureStream, ASuspendedOutputLeavesAGapOfItsLength) {
  fixtures::PulseServer server(kSink, GetParam());
  Capture capture(server.server(), kSink);
  ASSERT_FALSE(capture.start());
  ASSERT_TRUE(capture.collector->waitForFrames(9600));
  server.pactl({"suspend-sink", kSink, "1"});
  std::this_thread::sleep_for(1s);
  server.pactl({"suspend-sink", kSink, "0"});
  // Gives buffers from after the suspension time to arrive, so that the gap lies between two
  // buffers and not at the end.
  std::this_thread::sleep_for(500ms);
  auto stopped = dispatch::uptimeNow();
  EXPECT_FALSE(capture.stop());

  auto buffers = capture.collector->buffers();
  expectMonotonic(buffers);
  std::int64_t widest = 0;
  for (std::size_t i = 1; i < buffers.size(); ++i) {
    auto previous = buffers[i - 1]->presentationTimeStamp().value;
    auto end = previous + std::int64_t(buffers[i - 1]->numSamples()) * 1'000'000'000 / 48000;
    // The silence between the end of one buffer and the start of the next; contiguous buffers give
    // zero, give or take the rounding.
    widest = std::max(widest, buffers[i]->presentationTimeStamp().value - end);
  }
  if (GetParam() == fixtures::ServerKind::pulseaudio) {
    EXPECT_NEAR(double(widest) / 1e9, 1.0, 0.15);
  }
  // The time line ends where the clock is, not a second behind it.
  auto& last = *buffers.back();
  auto end =
      last.presentationTimeStamp().value + std::int64_t(last.numSamples()) * 1'000'000'000 / 48000;
  // If the suspended second were missing from the time line, its end would lie about 1 s behind
  // the clock, far outside the 0.1 s allowed.
  EXPECT_NEAR(double(end - std::int64_t(stopped)) / 1e9, 0.0, 0.1) << "widest gap " << widest;
  EXPECT_TRUE(capture.collector->stops().empty());
}

TEST_P(PulseAccess, GrantedWhenTheServerAcceptsElseDenied) {
  fixtures::PulseServer server(std::nullopt, GetParam());
  EXPECT_TRUE(coregraphics::makePulseAccessBackend(server.server())->requestScreenCaptureAccess());
  EXPECT_FALSE(coregraphics::makePulseAccessBackend(absentServer())->requestScreenCaptureAccess());
  // The address stays the same, so a denial now can only come from asking the server again.
  server.kill();
  EXPECT_FALSE(coregraphics::makePulseAccessBackend(server.server())->requestScreenCaptureAccess());
}

const auto kServerKinds =
    ::testing::Values(fixtures::ServerKind::pulseaudio, fixtures::ServerKind::pipewire);
// Puts the server's kind into each test's name, so that a failure shows which server it ran
// against.
const auto kServerName = [](const auto& info) { return fixtures::nameOf(info.param); };
INSTANTIATE_TEST_SUITE_P(Servers, PulseCaptureContent, kServerKinds, kServerName);
INSTANTIATE_TEST_SUITE_P(Servers, PulseCaptureStream, kServerKinds, kServerName);
INSTANTIATE_TEST_SUITE_P(Servers, PulseAccess, kServerKinds, kServerName);

}  // namespace
