// The scripted capture and access backends: the answers they were told to give,
// on the callback queue, and the record of what was called; and the seams'
// defaults when no backend is installed.
#include "platform/capture/scripted_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/coregraphics/coregraphics.h"
#include "platform/coregraphics/scripted_access.h"

using namespace std::chrono_literals;

namespace {

// Each promise can be set only once: a second stop or a second buffer would throw in the callback,
// so a recorder serves for one of each.
struct Recorder : capture::StreamDelegate, capture::StreamOutput {
  std::promise<std::string> stopped;
  std::promise<std::pair<std::int64_t, bool>> received;
  void streamDidStopWithError(capture::Stream&, const foundation::Error& error) override {
    stopped.set_value(error.description());
  }
  void streamDidOutputSampleBuffer(capture::Stream&, const coremedia::SampleBufferPtr& buffer,
                                   capture::StreamOutputType) override {
    received.set_value({buffer->presentationTimeStamp().value, buffer->dataIsReady()});
  }
};

TEST(ScriptedCapture, AnswersAsScriptedAndRecordsTheCalls) {
  auto backend = std::make_shared<capture::ScriptedBackend>();
  backend->setDisplays({{7, "first", 2, 2}, {8, "second", 2, 2}});
  // Scripted up front; the stream starts normally and only the stopCapture further down reports
  // it.
  backend->failStopCapture(foundation::Error::withDescription("test", 3, "no stop"));
  capture::installBackend(backend);

  std::promise<std::pair<capture::ShareableContentPtr, std::thread::id>> content;
  // The callback uses the test's locals by reference, which holds because the test blocks on the
  // future before it goes on.
  capture::getShareableContent(false, true, [&](auto c, auto error) {
    EXPECT_FALSE(error);
    content.set_value({c, std::this_thread::get_id()});
  });
  auto [answer, thread] = content.get_future().get();
  // The answer comes on another thread even though the scripted backend knows it at once, so
  // callers cannot rely on a synchronous reply.
  EXPECT_NE(thread, std::this_thread::get_id());
  ASSERT_EQ(answer->displays.size(), 2u);
  EXPECT_EQ(answer->displays[0]->displayID, 7u);

  auto recorder = std::make_shared<Recorder>();
  capture::StreamConfiguration configuration;
  configuration.setWidth(2);
  configuration.setCapturesAudio(true);
  auto stream =
      capture::makeStream(capture::ContentFilter(answer->displays[0]), configuration, recorder);
  auto scripted = backend->lastStream();
  // The stream made through the seam is the very object the backend keeps, so the test can drive
  // it from the server's side.
  ASSERT_EQ(scripted, stream);
  EXPECT_EQ(scripted->filter().display()->name, "first");
  // Lists only what differs from a default configuration, here the two fields set above.
  EXPECT_EQ(capture::fieldsChangedFromDefaults(scripted->configuration()),
            (std::vector<std::string>{"width", "capturesAudio"}));
  // The stream holds its delegate weakly, so the test's own pointer has to keep the recorder
  // alive.
  EXPECT_EQ(scripted->delegate().lock(), recorder);

  auto queue = dispatch::makeSerialQueue("samples");
  ASSERT_TRUE(stream->addStreamOutput(recorder, capture::StreamOutputType::audio, queue, nullptr));
  std::promise<foundation::OptionalError> started;
  stream->startCapture([&](auto error) { started.set_value(error); });
  EXPECT_FALSE(started.get_future().get());
  EXPECT_TRUE(scripted->isRunning());

  // No format, no bytes and not ready: the stream is expected to pass such a buffer on as it is,
  // with its time stamp of 42 and the flag unchanged.
  auto buffer = std::make_shared<coremedia::SampleBuffer>(nullptr, coremedia::Time::make(42, 1000),
                                                          std::vector<std::uint8_t>{}, false);
  // Returns how many outputs took the buffer. The recorder is registered for audio alone, so the
  // screen delivery reaches no one and leaves its promise unused for the next.
  EXPECT_EQ(scripted->deliver(buffer, capture::StreamOutputType::screen), 0u);
  EXPECT_EQ(scripted->deliver(buffer, capture::StreamOutputType::audio), 1u);
  EXPECT_EQ(recorder->received.get_future().get(), (std::pair<std::int64_t, bool>{42, false}));

  std::promise<foundation::OptionalError> stopped;
  stream->stopCapture([&](auto error) { stopped.set_value(error); });
  auto stopError = stopped.get_future().get();
  ASSERT_TRUE(stopError);
  EXPECT_EQ(stopError->code(), 3);

  // Plays a stop that comes from the capture's side; it reaches the delegate, not a completion
  // handler.
  scripted->stopWithError(foundation::Error::withDescription("d", 9, "gone"));
  EXPECT_EQ(recorder->stopped.get_future().get(), "Error Domain=d Code=9 \"gone\"");
  // Only calls made through the capture interface are recorded; deliver and stopWithError, which
  // the test itself uses to drive the stream, do not show up.
  EXPECT_EQ(backend->calls(),
            (std::vector<std::string>{"getShareableContent", "makeStream", "addStreamOutput",
                                      "startCapture", "stopCapture"}));
  // Ties the bare `false, true` of the query to its fields: excludeDesktopWindows comes first,
  // onScreenWindowsOnly second.
  ASSERT_EQ(backend->contentQueries().size(), 1u);
  EXPECT_TRUE(backend->contentQueries()[0].onScreenWindowsOnly);
  EXPECT_FALSE(backend->contentQueries()[0].excludeDesktopWindows);
}

TEST(ScriptedCapture, HeldCallbacksWaitAndFailuresAreReported) {
  auto backend = std::make_shared<capture::ScriptedBackend>();
  // Neither content nor an error, an answer that callers have to be able to take.
  backend->setShareableContent(std::nullopt, std::nullopt);
  backend->failAddStreamOutput(foundation::Error::withDescription("d", 1, "no output"));
  // Has to come before the query, whose answer is then kept back until releaseCallbacks.
  backend->holdCallbacks();

  std::promise<bool> answered;
  backend->getShareableContent(
      false, true, [&](auto content, auto error) { answered.set_value(!content && !error); });
  auto future = answered.get_future();
  // A timeout here shows that the answer is really held and not just slow to be read.
  EXPECT_EQ(future.wait_for(100ms), std::future_status::timeout);
  backend->releaseCallbacks();
  EXPECT_TRUE(future.get());

  // Called on the backend itself, with no display and no delegate; nothing has to be installed for
  // that.
  auto stream = backend->makeStream(capture::ContentFilter(nullptr), {}, nullptr);
  foundation::Error error;
  EXPECT_FALSE(stream->addStreamOutput(nullptr, capture::StreamOutputType::audio, nullptr, &error));
  EXPECT_EQ(error.code(), 1);
  // The refused output is still on record, marked as not added, so a test can see that it was
  // tried.
  ASSERT_EQ(backend->lastStream()->outputs().size(), 1u);
  EXPECT_FALSE(backend->lastStream()->outputs()[0].added);
}

TEST(ScriptedAccess, AnswersAsSetThroughTheInstalledBackend) {
  auto access = std::make_shared<coregraphics::ScriptedAccessBackend>(false);
  coregraphics::installBackend(access);
  EXPECT_FALSE(coregraphics::requestScreenCaptureAccess());
  access->setGranted(true);
  EXPECT_TRUE(coregraphics::requestScreenCaptureAccess());
  // Counts both requests, the refused one as well as the granted one.
  EXPECT_EQ(access->requestCount(), 2);
}

// With nothing installed (or null installed over a double), each seam uses its
// Linux backend, made once and kept, instead of raising.
TEST(BackendSlots, WithNoneInstalledTheSeamsUseTheirLinuxBackends) {
  // The installed backend is shared by the whole process, so the test puts a double in first; null
  // then replaces something known, whatever an earlier test left there.
  auto scripted = std::make_shared<capture::ScriptedBackend>();
  capture::installBackend(scripted);
  EXPECT_EQ(capture::backend(), scripted);
  capture::installBackend(nullptr);
  const auto pulse = capture::backend();
  ASSERT_NE(pulse, nullptr);
  // The cast tells that the double is gone, and the same pointer on the next call that the default
  // is made once and not for each call.
  EXPECT_EQ(std::dynamic_pointer_cast<capture::ScriptedBackend>(pulse), nullptr);
  EXPECT_EQ(capture::backend(), pulse);

  auto access = std::make_shared<coregraphics::ScriptedAccessBackend>();
  coregraphics::installBackend(access);
  EXPECT_EQ(coregraphics::backend(), access);
  coregraphics::installBackend(nullptr);
  const auto check = coregraphics::backend();
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<coregraphics::ScriptedAccessBackend>(check), nullptr);
  EXPECT_EQ(coregraphics::backend(), check);
}

}  // namespace
