// The sample path against the scripted capture and the writer double: the lazy
// writer set-up, the start of writing, appends, set-up failures, and the
// hand-over with the stop sequence. Then the capture's time line through the
// recorder into a real M4A file, read back with FFmpeg.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "main/recorder_error.h"
#include "media_probe.h"
#include "platform/avfoundation/avfoundation.h"
#include "platform/capture/capture_timeline.h"
#include "recorder_harness.h"

namespace recorder::testing {
namespace {

using Kind = avfoundation::ScriptedWriterEvent::Kind;
using Type = capture::StreamOutputType;

using SamplePathTest = RecorderHarness;

// Dropping everything but the kind lets a test compare a whole call sequence, order included, in
// one expectation. Times and buffers have to be checked on the record itself.
std::vector<Kind> kindsOf(const std::vector<avfoundation::ScriptedWriterEvent>& events) {
  std::vector<Kind> kinds;
  for (const auto& e : events) kinds.push_back(e.kind);
  return kinds;
}

// The other-type and unready buffers go in ahead of the good one, so anything they caused would
// show up before makeWriter in the exact event list, or as another buffer at the head of the
// appended ones.
TEST_F(SamplePathTest, TheFirstReadyAudioBufferCreatesTheWriterStartsItAtItsTimeAndIsAppended) {
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  // Buffers of other types and an audio buffer that is not ready create nothing.
  onSampleQueue(stream, [=] {
    recorder->streamDidOutputSampleBuffer(*stream, audioBuffer(0), Type::screen);
    recorder->streamDidOutputSampleBuffer(*stream, audioBuffer(0), Type::microphone);
  });
  stream->deliver(audioBuffer(0, /*ready=*/false), Type::audio);
  // The start is not zero: 4800 / 48000 is 0.1 s. The extra flag and the epoch are there because a
  // time rebuilt from value and timescale alone would carry neither.
  coremedia::Time start = coremedia::Time::make(4800, 48000);
  start.flags |= coremedia::Time::kHasBeenRounded;
  start.epoch = 3;
  auto first = std::make_shared<const coremedia::SampleBuffer>(pcmFormat(), start,
                                                               std::vector<std::uint8_t>(1024 * 8));
  stream->deliver(first, Type::audio);
  ASSERT_TRUE(waitForAppended(1));

  const auto record = writerBackend->record();
  EXPECT_EQ(kindsOf(record.events),
            (std::vector<Kind>{Kind::makeWriter, Kind::makeInput, Kind::setExpectsRealTime,
                               Kind::canAddInput, Kind::addInput, Kind::startWriting,
                               Kind::startSession, Kind::isReady, Kind::append}));
  // Index 6 is startSession in the sequence above, counting makeWriter as 0. A call added or
  // removed before it shifts this index too.
  EXPECT_EQ(record.events[6].time, start);
  // Both sides are shared pointers, so this asks for the very buffer that was delivered, not one
  // with equal contents.
  EXPECT_EQ(record.appended.at(0), first);
  ASSERT_EQ(record.writers.size(), 1u);
  EXPECT_EQ(record.writers[0].url,
            foundation::URL::fileURLWithPath(path("out.m4a")).absoluteString());
  EXPECT_EQ(record.writers[0].fileType, avfoundation::kFileTypeAppleM4A);
  ASSERT_EQ(record.inputs.size(), 1u);
  EXPECT_EQ(record.inputs[0].mediaType, avfoundation::kMediaTypeAudio);
  EXPECT_EQ(record.inputs[0].outputSettings,
            (avfoundation::OutputSettings{
                {avfoundation::kFormatIDKey, std::uint32_t{0x61616320}},
                {avfoundation::kSampleRateKey, std::int64_t{48000}},
                {avfoundation::kNumberOfChannelsKey, std::int64_t{2}},
                {avfoundation::kEncoderBitRateKey, std::int64_t{192000}},
            }));
  // pcmFormat() hands out one static object, so the hint must be the same description the first
  // buffer carries.
  EXPECT_EQ(record.inputs[0].sourceFormatHint, pcmFormat());
  EXPECT_TRUE(record.inputs[0].expectsMediaDataInRealTime);
  EXPECT_EQ(standardError(), "");

  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 0);
}

TEST_F(SamplePathTest, LaterBuffersAreAppendedWithTheirOwnTimesAndDroppedWhenTheInputIsNotReady) {
  avfoundation::ScriptedWriterFaults faults;
  // Queries count from 1 and each buffer causes one, so query 2 belongs to b. It is dropped, and c
  // still goes through at query 3.
  faults.notReadyAtQueries = {2};
  writerBackend->setFaults(faults);
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  const auto a = audioBuffer(0), b = audioBuffer(1024), c = audioBuffer(2048);
  for (const auto& buffer : {a, b, c}) stream->deliver(buffer, Type::audio);
  // Two appends are all that three deliveries give here. The second is that of c, the last buffer,
  // so the stop cannot cut the sequence short.
  ASSERT_TRUE(waitForAppended(2));
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 0);

  const auto record = writerBackend->record();
  EXPECT_EQ(record.appended, (std::vector<coremedia::SampleBufferPtr>{a, c}));
  const auto kinds = kindsOf(record.events);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::makeWriter), 1);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::startSession), 1);
  EXPECT_EQ(standardError(), "");
}

// One cause of a failed set-up. `fault` may be null when the buffer itself is the cause, `text` is
// what follows the fixed start of the error line, and `name` becomes part of the test's name, so
// it must be unique and made of letters, digits or underscores.
struct SetupFailure {
  const char* name;
  bool withFormat;
  std::function<void(avfoundation::ScriptedWriterFaults&)> fault;
  std::string text;
};

class SetupFailureTest : public RecorderHarness,
                         public ::testing::WithParamInterface<SetupFailure> {};

// While no writer exists, each ready buffer tries the set-up again, so three buffers give three
// error lines. Their stop requests still lead to a single capture stop, and with no writer started
// the run ends with 0.
TEST_P(SetupFailureTest, EveryReadyBufferGivesOneLineAndOneStopRequestAndTheRunEndsWithZero) {
  const auto& failure = GetParam();
  avfoundation::ScriptedWriterFaults faults;
  if (failure.fault) failure.fault(faults);
  writerBackend->setFaults(faults);
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  // The first stop request waits at the capture stop, so later buffers still
  // reach the set-up before the decision.
  captureBackend->holdCallbacks();
  for (int i = 0; i < 3; ++i)
    stream->deliver(audioBuffer(i * 1024, true, failure.withFormat), Type::audio);
  const std::string line = "ERROR writer setup failed: " + failure.text + "\n";
  // All three lines must be there before the callbacks are released. Released earlier, the stop
  // could reach its decision first, and the remaining buffers would no longer get to the set-up.
  ASSERT_TRUE(waitForStandardError(line, 3));
  ASSERT_TRUE(captureBackend->waitForCall("stopCapture", kWait));
  captureBackend->releaseCallbacks();

  EXPECT_EQ(waitForExit(), 0);
  // Comparing the whole stream, not searching it, also rules out any further line, such as one
  // from the stop sequence.
  EXPECT_EQ(standardError(), line + line + line);
  EXPECT_EQ(captureCalls("stopCapture"), 1u);
  const auto kinds = writerBackend->eventKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::startWriting), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::finishWriting), 0);
  EXPECT_FALSE(exists(path("out.m4a")));
}

// The cases fail at successive points: before a writer is asked for, at its creation, and when the
// input is offered. An error from the backend is printed with its domain, code and description;
// the other two give the recorder's own writerSetupFailed.
INSTANTIATE_TEST_SUITE_P(
    Causes, SetupFailureTest,
    ::testing::Values(
        SetupFailure{"NoFormatDescription", false, nullptr, "writerSetupFailed"},
        SetupFailure{"WriterCannotBeCreated", true,
                     [](auto& f) {
                       f.createError = foundation::Error::withDescription(
                           "AVFoundationErrorDomain", -11800, "Cannot create file");
                     },
                     "Error Domain=AVFoundationErrorDomain Code=-11800 \"Cannot create file\""},
        SetupFailure{"InputRefused", true, [](auto& f) { f.refuseInput = true; },
                     "writerSetupFailed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed set-up is not final. The first buffer has no format and so requests the stop, which is
// held at the capture stop; the second one, at frame 1024, still creates a writer. The decision
// then finds that writer and finishes it, and the exit status follows from its result.
TEST_F(SamplePathTest, ASetUpThatSucceedsBeforeTheDecisionGivesTheWritersVerdict) {
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  captureBackend->holdCallbacks();
  stream->deliver(audioBuffer(0, true, /*withFormat=*/false), Type::audio);
  ASSERT_TRUE(captureBackend->waitForCall("stopCapture", kWait));
  stream->deliver(audioBuffer(1024), Type::audio);
  ASSERT_TRUE(waitForAppended(1));
  captureBackend->releaseCallbacks();
  EXPECT_EQ(waitForExit(), 0);
  const auto kinds = writerBackend->eventKinds();
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), Kind::finishCompleted), kinds.end());
  EXPECT_EQ(standardError(), "ERROR writer setup failed: writerSetupFailed\n");
}

// Unlike in SetupFailure, `fault` is called without a null check, so each case must supply one.
struct WriterFailure {
  const char* name;
  std::function<void(avfoundation::ScriptedWriterFaults&)> fault;
};

class WriterFailureTest : public RecorderHarness,
                          public ::testing::WithParamInterface<WriterFailure> {};

// A writer that fails after its set-up is reported through the exit status alone: 1, with standard
// error left empty.
TEST_P(WriterFailureTest, AFailedWriterEndsTheRunWithOneAndNoLine) {
  avfoundation::ScriptedWriterFaults faults;
  GetParam().fault(faults);
  writerBackend->setFaults(faults);
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  stream->deliver(audioBuffer(0), Type::audio);
  stream->deliver(audioBuffer(1024), Type::audio);
  // waitForAppended() does not fit here, since a failed writer may accept nothing. One readiness
  // query plus one append is enough, and so are two queries. After 200 rounds of 10 ms, about 2 s,
  // the loop gives up and the test goes on to the stop.
  for (int i = 0; i < 200; ++i) {
    const auto kinds = writerBackend->eventKinds();
    if (std::count(kinds.begin(), kinds.end(), Kind::isReady) +
            std::count(kinds.begin(), kinds.end(), Kind::append) >=
        2)
      break;
    std::this_thread::sleep_for(10ms);
  }
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 1);
  EXPECT_EQ(standardError(), "");
  // The session is still started on a writer whose start failed.
  const auto kinds = writerBackend->eventKinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::startSession), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, WriterFailureTest,
    ::testing::Values(WriterFailure{"StartWritingFails",
                                    [](auto& f) {
                                      f.startError = foundation::Error::withDescription(
                                          "AVFoundationErrorDomain", -11800, "start failed");
                                    }},
                      WriterFailure{"AnAppendFails", [](auto& f) { f.failAppend = 1; }}),
    [](const auto& info) { return std::string(info.param.name); });

using HandOverTest = RecorderHarness;

// Two phases are told apart. Until the capture stop completes, buffers are still written; once the
// writer is marked as finished, they are ignored. The 400 ms finish delay keeps the process from
// exiting while the late buffers come in.
TEST_F(HandOverTest, BuffersDuringTheCaptureStopAreWrittenAndNoneAfterTheDecision) {
  avfoundation::ScriptedWriterFaults faults;
  faults.finishDelay = 400ms;
  writerBackend->setFaults(faults);
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  stream->deliver(audioBuffer(0), Type::audio);
  ASSERT_TRUE(waitForAppended(1));

  // The hold must be in place before the stop is requested, or the capture stop could complete
  // before the second buffer is delivered.
  captureBackend->holdCallbacks();
  stopAsync(recorder);
  ASSERT_TRUE(captureBackend->waitForCall("stopCapture", kWait));
  stream->deliver(audioBuffer(1024), Type::audio);
  ASSERT_TRUE(waitForAppended(2));
  captureBackend->releaseCallbacks();

  // markAsFinished is the visible sign that the decision has been taken. The wait for it lasts at
  // most about 1 s, 500 rounds of 2 ms.
  for (int i = 0; i < 500; ++i) {
    const auto kinds = writerBackend->eventKinds();
    if (std::find(kinds.begin(), kinds.end(), Kind::markAsFinished) != kinds.end()) break;
    std::this_thread::sleep_for(2ms);
  }
  for (int i = 2; i < 6; ++i) stream->deliver(audioBuffer(i * 1024), Type::audio);
  EXPECT_EQ(waitForExit(), 0);

  const auto record = writerBackend->record();
  EXPECT_EQ(record.appended.size(), 2u);
  const auto kinds = kindsOf(record.events);
  // Only the finish follows the decision: no readiness query, no append.
  const auto marked = std::find(kinds.begin(), kinds.end(), Kind::markAsFinished);
  // The comparison runs from the mark to the end of the record, so any query or append from the
  // four late buffers would make the tail differ.
  EXPECT_EQ(std::vector<Kind>(marked, kinds.end()),
            (std::vector<Kind>{Kind::markAsFinished, Kind::finishWriting, Kind::finishCompleted}));
}

TEST_F(HandOverTest, AfterADecisionWithoutWriterNoWriterIsCreated) {
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  stopAsync(recorder);
  EXPECT_EQ(waitForExit(), 0);
  stream->deliver(audioBuffer(0), Type::audio);
  stream->deliver(audioBuffer(1024), Type::audio);
  // This block is queued behind the two late buffers, so waiting for it gives them their turn
  // before the record is checked. Without it, an empty record could merely mean that they had not
  // been handled yet.
  std::promise<void> drained;
  onSampleQueue(stream, [&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_TRUE(writerBackend->record().events.empty());
  EXPECT_EQ(standardError(), "");
}

// Each round moves the stop 150 µs later, from 0 to 2850 µs, against buffers that come about every
// 200 µs. The stop thus falls before, during or after the writer's set-up, and the checks accept
// either outcome.
TEST_F(HandOverTest, AStopRacingTheSamplesSeesNoWriterOrAStartedOneAndNoAppendFollowsTheFinish) {
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    // New backends per round keep one round's events out of the next. The fixture's members are
    // replaced as well, because startRunning() and the checks go through them.
    captureBackend = std::make_shared<capture::ScriptedBackend>();
    writerBackend = std::make_shared<avfoundation::ScriptedWriterBackend>();
    capture::installBackend(captureBackend);
    avfoundation::installBackend(writerBackend);
    auto recorder = startRunning();
    auto stream = captureBackend->lastStream();
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
      for (int i = 0; feeding; ++i) {
        stream->deliver(audioBuffer(i * 1024), Type::audio);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
    stopAsync(recorder);
    // Exits add up over the rounds of one test, so round 0 waits for one and round 19 for twenty.
    // The result is asserted after the join, since a failed ASSERT returns at once and destroying
    // a joinable thread would terminate the process.
    const bool exited = waitForExits(std::size_t(round) + 1);
    // Feeding goes on for another 20 ms after the exit, so that some buffers arrive when the
    // finish is already over.
    std::this_thread::sleep_for(20ms);
    feeding = false;
    feeder.join();
    ASSERT_TRUE(exited);
    EXPECT_EQ(exits().back(), 0);

    const auto kinds = writerBackend->eventKinds();
    if (kinds.empty()) continue;  // the decision came before the first buffer
    const auto started = std::find(kinds.begin(), kinds.end(), Kind::startWriting);
    const auto marked = std::find(kinds.begin(), kinds.end(), Kind::markAsFinished);
    ASSERT_NE(marked, kinds.end());
    // If startWriting were missing, `started` would be the end iterator and this would fail too.
    EXPECT_LT(started, marked);
    EXPECT_EQ(std::find(marked, kinds.end(), Kind::append), kinds.end());
    EXPECT_EQ(std::find(marked, kinds.end(), Kind::isReady), kinds.end());
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), Kind::makeWriter), 1);
  }
}

// Chunks of a 1 kHz tone delivered as a sound server would, with arrival times
// chosen by the test, recorded by the FFmpeg writer.
class CapturedTimeLineTest : public RecorderHarness {
 protected:
  static constexpr dispatch::Time kChunk = 20'000'000;  // 20 ms, 960 frames

  // The base constructor has already installed the scripted writer, and this one takes its place.
  // writerBackend then records nothing, so these tests wait on the sample queue instead of calling
  // waitForAppended().
  CapturedTimeLineTest() { avfoundation::installBackend(avfoundation::makeFFmpegBackend()); }

  // The phase carries over from call to call, so consecutive chunks join without a jump. A period
  // is 48 frames, and both channels get the same value.
  std::vector<float> tone(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    for (std::size_t i = 0; i < frames; ++i, ++phase_)
      samples[2 * i] = samples[2 * i + 1] =
          float(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(phase_) / 48000));
    return samples;
  }
  // Delivers a chunk said to have arrived at `at`. Handed over at four times
  // real speed, so that the writer's queue never fills: this is about the time
  // line the capture makes, not about the writer's room.
  coremedia::SampleBufferPtr deliver(capture::ScriptedStream& stream, std::size_t frames,
                                     dispatch::Time at) {
    auto buffer = stream.deliverCaptured(tone(frames), at);
    // For 960 frames this is 960 * 1,000,000 / 48000 / 4 = 5000 µs, a quarter of the 20 ms they
    // last.
    std::this_thread::sleep_for(std::chrono::microseconds(frames * 1'000'000 / 48000 / 4));
    return buffer;
  }
  // `count` chunks arriving every 20 ms from `at`; returns when the next would arrive.
  dispatch::Time steady(capture::ScriptedStream& stream, dispatch::Time at, int count) {
    for (int i = 0; i < count; ++i, at += kChunk) deliver(stream, 960, at);
    return at;
  }
  // Stops the recorder once every buffer delivered has been handled, and
  // reads the file back.
  std::vector<float> finish(const std::shared_ptr<SystemAudioRecorder>& recorder) {
    // The block runs behind the buffers already queued. Stopping before that could cut off the end
    // of the recording and shorten the measured duration.
    std::promise<void> handled;
    onSampleQueue(captureBackend->lastStream(), [&] { handled.set_value(); });
    EXPECT_EQ(handled.get_future().wait_for(kWait), std::future_status::ready);
    stopAsync(recorder);
    EXPECT_EQ(waitForExit(), 0);
    // The file is read after the exit, when the writer has finished it. A failed probe does not
    // end the test here, so callers assert info_ before they dereference it.
    info_ = probe(path("out.m4a"));
    EXPECT_TRUE(info_);
    return decodeMono(path("out.m4a"));
  }
  // The longest run of silent samples, in seconds.
  static double longestSilence(const std::vector<float>& samples, std::size_t from,
                               std::size_t to) {
    std::size_t longest = 0, run = 0;
    for (std::size_t i = from; i < to && i < samples.size(); ++i) {
      // The tone's own zero crossings do not count as silence: at amplitude 0.5 the sample next to
      // a crossing is about 0.065, far above 1e-3, so such a run is about one sample long.
      run = std::abs(samples[i]) < 1e-3f ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return double(longest) / 48000;
  }

  std::optional<MediaInfo> info_;

 private:
  std::size_t phase_ = 0;
};

// 50 chunks of 20 ms make 1 s, so the file should hold 1 s of tone, 2 s of silence and 1 s of
// tone: 4 s. Closing the gap up would give 2 s.
TEST_F(CapturedTimeLineTest, AGapInDeliveryBecomesSilenceOfItsLength) {
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  auto at = steady(*stream, dispatch::uptimeNow() + kChunk, 50);
  // Nothing for 2 s (a suspended output), then the tone again.
  steady(*stream, at + 2'000'000'000, 50);
  const auto samples = finish(recorder);
  ASSERT_TRUE(info_);
  EXPECT_NEAR(info_->duration, 4.0, 0.05);
  EXPECT_NEAR(longestSilence(samples, 0, samples.size()), 2.0, 0.05);
}

TEST_F(CapturedTimeLineTest, ABurstAfterAStallIsKeptWhole) {
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  auto at = steady(*stream, dispatch::uptimeNow() + kChunk, 50);
  // The reader stalled for 2 s; the server kept the audio and hands it over at once.
  at += 2'000'000'000;
  // 100 chunks hold 2 s of sound, yet their stated arrivals are 10 µs apart, about 1 ms in all.
  // They must fill the stall exactly, which again gives 1 + 2 + 1 = 4 s.
  for (int i = 0; i < 100; ++i) deliver(*stream, 960, at + dispatch::Time(i) * 10'000);
  steady(*stream, at + kChunk, 50);
  const auto samples = finish(recorder);
  ASSERT_TRUE(info_);
  EXPECT_NEAR(info_->duration, 4.0, 0.05);
  // Past the encoder's start-up, no silence anywhere.
  EXPECT_LT(longestSilence(samples, 4800, samples.size() - 4800), 0.02);
}

TEST_F(CapturedTimeLineTest, PresentationTimesNeverRunBackwardsNorFarAheadOfTheClock) {
  // Taken before the recorder starts, this is a lower bound for each presentation time. The 3 s
  // chunk arriving 20 ms later would, placed by its length alone, begin 2.98 s before it.
  auto start = dispatch::uptimeNow();
  auto recorder = startRunning();
  auto stream = captureBackend->lastStream();
  // A server's backlog from before the stream, jitter, a stall, a suspend.
  std::vector<std::pair<std::size_t, dispatch::Time>> chunks{
      {48000 * 3, start + kChunk}, {48000 * 2, start + kChunk + 1'000'000},
      {960, start + 2 * kChunk},   {960, start + 5 * kChunk},
      {960, start + 5 * kChunk},   {48000, start + 60 * kChunk},
      {960, start + 60 * kChunk}};
  // Then nothing for almost 3 s, and steady delivery again.
  for (dispatch::Time i = 200; i < 210; ++i) chunks.emplace_back(960, start + i * kChunk);
  std::vector<std::pair<coremedia::SampleBufferPtr, dispatch::Time>> placed;
  // A chunk may yield no buffer at all. It is then left out, and the remaining ones are still
  // checked against their own arrival.
  for (auto [frames, arrival] : chunks)
    if (auto buffer = deliver(*stream, frames, arrival)) placed.emplace_back(buffer, arrival);
  ASSERT_FALSE(placed.empty());
  std::int64_t previousEnd = 0;
  for (const auto& [buffer, arrival] : placed) {
    const auto pts = buffer->presentationTimeStamp().value;
    EXPECT_GE(pts, previousEnd);
    EXPECT_GE(pts, std::int64_t(start));
    // At most as far ahead as a burst of the stream's own audio may run.
    EXPECT_LE(pts, std::int64_t(arrival + capture::CaptureTimeline::kAheadAllowance));
    // Time stamps count nanoseconds here, so 960 frames add 20,000,000. The division rounds down,
    // which can make the next lower bound slightly looser but not stricter.
    previousEnd = pts + std::int64_t(buffer->numSamples()) * 1'000'000'000 / 48000;
  }
  finish(recorder);
  ASSERT_TRUE(info_);
  // First frame to the last chunk's arrival.
  EXPECT_NEAR(info_->duration,
              double(start + 209 * kChunk -
                     dispatch::Time(placed.front().first->presentationTimeStamp().value)) /
                  1e9,
              0.05);
}

}  // namespace
}  // namespace recorder::testing
