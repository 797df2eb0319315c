// The scripted writer's record and fault switches, as the recorder's tests use them.
#include "platform/avfoundation/scripted_writer.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace avf = avfoundation;
using Kind = avf::ScriptedWriterEvent::Kind;

namespace {

// The payload is 480 * 8 zero bytes. `frame` is the start time in units of 1/48000 s, so
// buffer(480) is stamped exactly 10 ms after buffer(0).
coremedia::SampleBufferPtr buffer(std::int64_t frame) {
  auto format = std::make_shared<coremedia::FormatDescription>(coremedia::AudioFormat{});
  return std::make_shared<coremedia::SampleBuffer>(format, coremedia::Time::make(frame, 48000),
                                                   std::vector<std::uint8_t>(480 * 8));
}

struct Session {
  std::shared_ptr<avf::ScriptedWriterBackend> backend;
  avf::AssetWriterPtr writer;
  avf::AssetWriterInputPtr input;
};

// Faults set field by field: designated initializers would trip -Wmissing-field-initializers.
avf::ScriptedWriterFaults faults(const std::function<void(avf::ScriptedWriterFaults&)>& set) {
  // The setter runs on a default-constructed value, so a test names just the switches it needs and
  // the rest keep their defaults.
  avf::ScriptedWriterFaults f;
  set(f);
  return f;
}

// Makes the writer and one audio input and adds the input, but stops short of startWriting, so
// that each test can start the writer itself and see it fail. When the writer cannot be made,
// writer and input are both null, and such a session must not go to finish(), which uses both.
Session open(avf::ScriptedWriterFaults faults = {}) {
  Session s{std::make_shared<avf::ScriptedWriterBackend>(std::move(faults)), nullptr, nullptr};
  foundation::Error error;
  s.writer = s.backend->makeWriter(foundation::URL::fileURLWithPath("/tmp/out.m4a"),
                                   avf::kFileTypeAppleM4A, &error);
  if (!s.writer) return s;
  s.input = s.backend->makeInput(avf::kMediaTypeAudio, {{avf::kFormatIDKey, 1u}},
                                 buffer(0)->formatDescription());
  // Set before the input is offered to the writer; RecordsTheCallsInOrder expects the calls in
  // exactly this order.
  s.input->setExpectsMediaDataInRealTime(true);
  // With refuseInput the session still carries its input, just never added, so a test can ask
  // canAddInput about it again.
  if (s.writer->canAddInput(s.input)) s.writer->addInput(s.input);
  return s;
}

// Ends the session and gives the writer's final status. finishWriting reports through a callback
// on another thread, so the status is read only after the backend says the completions have run.
avf::AssetWriterStatus finish(Session& s) {
  s.input->markAsFinished();
  auto caller = std::this_thread::get_id();
  std::thread::id completionThread;
  s.writer->finishWriting([&] { completionThread = std::this_thread::get_id(); });
  EXPECT_TRUE(s.backend->waitForFinishCompletions(std::chrono::seconds(10)));
  // A thread id that was never set also differs from the caller's; it is the wait above that shows
  // the completion ran.
  EXPECT_NE(completionThread, caller);
  return s.writer->status();
}

}  // namespace

TEST(ScriptedWriter, RecordsTheCallsInOrder) {
  auto s = open();
  ASSERT_TRUE(s.writer->startWriting());
  s.writer->startSessionAtSourceTime(coremedia::Time::make(100, 48000));
  ASSERT_TRUE(s.input->isReadyForMoreMediaData());
  ASSERT_TRUE(s.input->appendSampleBuffer(buffer(100)));
  EXPECT_EQ(finish(s), avf::AssetWriterStatus::completed);

  const auto record = s.backend->record();
  // The whole list is compared, so readiness queries count too: one more isReadyForMoreMediaData
  // call anywhere above would break it.
  EXPECT_EQ(s.backend->eventKinds(),
            (std::vector<Kind>{Kind::makeWriter, Kind::makeInput, Kind::setExpectsRealTime,
                               Kind::canAddInput, Kind::addInput, Kind::startWriting,
                               Kind::startSession, Kind::isReady, Kind::append,
                               Kind::markAsFinished, Kind::finishWriting, Kind::finishCompleted}));
  ASSERT_EQ(record.writers.size(), 1u);
  EXPECT_EQ(record.writers[0].url, "file:///tmp/out.m4a");
  EXPECT_EQ(record.writers[0].fileType, avf::kFileTypeAppleM4A);
  ASSERT_EQ(record.inputs.size(), 1u);
  EXPECT_EQ(record.inputs[0].mediaType, avf::kMediaTypeAudio);
  EXPECT_TRUE(record.inputs[0].expectsMediaDataInRealTime);
  EXPECT_EQ(record.inputs[0].outputSettings.size(), 1u);
  ASSERT_NE(record.inputs[0].sourceFormatHint, nullptr);
  // Events 6 and 8 are startSession and append in the list above; a call added before them shifts
  // both indices.
  EXPECT_EQ(record.events[6].time, coremedia::Time::make(100, 48000));
  EXPECT_EQ(record.events[8].time, coremedia::Time::make(100, 48000));
  EXPECT_EQ(record.appended.size(), 1u);
}

// Each block has a backend of its own, so no fault or failed status carries over into the next
// one.
TEST(ScriptedWriter, FaultSwitches) {
  const auto failure = foundation::Error::withDescription("D", 7, "scripted");
  {
    foundation::Error error;
    avf::ScriptedWriterBackend backend(faults([&](auto& f) { f.createError = failure; }));
    EXPECT_EQ(backend.makeWriter(foundation::URL::fileURLWithPath("/x"), "t", &error), nullptr);
    EXPECT_EQ(error.description(), failure.description());
  }
  {
    auto s = open(faults([](auto& f) { f.refuseInput = true; }));
    // open() has asked once already and skipped addInput; asking again gives the same refusal.
    EXPECT_FALSE(s.writer->canAddInput(s.input));
  }
  {
    auto s = open(faults([&](auto& f) { f.startError = failure; }));
    EXPECT_FALSE(s.writer->startWriting());
    EXPECT_EQ(s.writer->status(), avf::AssetWriterStatus::failed);
    EXPECT_EQ(s.writer->error()->code(), 7);
    // A writer that failed to start still runs its finish completion, otherwise the wait in
    // finish() would time out, and it stays failed.
    EXPECT_EQ(finish(s), avf::AssetWriterStatus::failed);
  }
  {
    // Appends are counted from 1: with 2 the first is taken and the second refused, which fails
    // the writer and ends the input's readiness.
    auto s = open(faults([](auto& f) { f.failAppend = 2; }));
    s.writer->startWriting();
    EXPECT_TRUE(s.input->appendSampleBuffer(buffer(0)));
    EXPECT_FALSE(s.input->appendSampleBuffer(buffer(480)));
    EXPECT_EQ(s.writer->status(), avf::AssetWriterStatus::failed);
    EXPECT_FALSE(s.input->isReadyForMoreMediaData());
    EXPECT_EQ(finish(s), avf::AssetWriterStatus::failed);
  }
  {
    auto s = open(faults([&](auto& f) {
      f.finishError = failure;
      f.finishDelay = std::chrono::milliseconds(20);
    }));
    s.writer->startWriting();
    EXPECT_EQ(finish(s), avf::AssetWriterStatus::failed);
    EXPECT_EQ(s.writer->error()->domain(), "D");
  }
  {
    // Queries are counted from 1 as well, and open() makes none, so the three calls below are
    // queries 1, 2 and 3 and just the middle one is refused.
    auto s = open(faults([](auto& f) { f.notReadyAtQueries = {2}; }));
    s.writer->startWriting();
    EXPECT_TRUE(s.input->isReadyForMoreMediaData());
    EXPECT_FALSE(s.input->isReadyForMoreMediaData());
    EXPECT_TRUE(s.input->isReadyForMoreMediaData());
    // Faults set on the backend later reach an input that was made before the change.
    s.backend->setFaults(faults([](auto& f) { f.neverReady = true; }));
    EXPECT_FALSE(s.input->isReadyForMoreMediaData());
  }
}

TEST(ScriptedWriter, RefusesAppendsAfterMarkAsFinished) {
  auto s = open();
  s.writer->startWriting();
  s.input->markAsFinished();
  EXPECT_FALSE(s.input->isReadyForMoreMediaData());
  EXPECT_FALSE(s.input->appendSampleBuffer(buffer(0)));
  // finish() marks the input as finished a second time, which does no harm. Unlike an append
  // refused by failAppend, one refused after the mark leaves the writer able to complete.
  EXPECT_EQ(finish(s), avf::AssetWriterStatus::completed);
  EXPECT_TRUE(s.backend->record().appended.empty());
}
