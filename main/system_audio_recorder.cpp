/*
 * Builds the recorder and brings it to a running capture. start() waits for each asynchronous
 * platform call before it goes on, so its steps run strictly in order: clear old files, find a
 * display, configure and start the stream, store it, then signal. A failure that throws on the way
 * skips all later steps, so no "READY" is given. The stop sequence may run at the same time, which
 * is why stream_ is stored under fieldsMutex_.
 */
#include "main/system_audio_recorder.h"

#include <utility>

#include "main/entry.h"
#include "main/recorder_error.h"
#include "platform/osinfo/osinfo.h"

namespace recorder {
namespace {

// Bundles both arguments of the completion, because a continuation is resumed with a single value.
struct ContentAnswer {
  capture::ShareableContentPtr content;
  foundation::OptionalError error;
};

ContentAnswer awaitShareableContent() {
  return dispatch::withContinuation<ContentAnswer>("getShareableContent", [](auto continuation) {
    capture::getShareableContent(
        /*excludeDesktopWindows=*/false, /*onScreenWindowsOnly=*/true,
        [continuation](capture::ShareableContentPtr content, foundation::OptionalError error) {
          continuation.resume(ContentAnswer{std::move(content), std::move(error)});
        });
  });
}

foundation::OptionalError awaitCaptureStart(const capture::StreamPtr& stream) {
  return dispatch::withContinuation<foundation::OptionalError>(
      "startCapture", [&stream](auto continuation) {
        // The handler copies the continuation, since it may run after the enclosing lambda has
        // returned.
        stream->startCapture([continuation](foundation::OptionalError error) {
          continuation.resume(std::move(error));
        });
      });
}

}  // namespace

std::shared_ptr<SystemAudioRecorder> SystemAudioRecorder::create(
    foundation::URL outputURL, std::optional<std::string> readyPath,
    std::optional<std::string> stopPath) {
  // Plain new, because std::make_shared cannot reach the private constructor.
  return std::shared_ptr<SystemAudioRecorder>(
      new SystemAudioRecorder(std::move(outputURL), std::move(readyPath), std::move(stopPath)));
}

SystemAudioRecorder::SystemAudioRecorder(foundation::URL outputURL,
                                         std::optional<std::string> readyPath,
                                         std::optional<std::string> stopPath)
    : outputURL_(std::move(outputURL)),
      readyPath_(std::move(readyPath)),
      stopPath_(std::move(stopPath)),
      sampleQueue_(dispatch::makeSerialQueue("io.corvan.system-audio.samples")) {}

void SystemAudioRecorder::start() {
  // Leftovers of an earlier run go first, so an old stop file never stops this
  // one. A failed removal (nothing there, a directory) is no error.
  auto& fileManager = foundation::FileManager::defaultManager();
  fileManager.removeItemAtURL(outputURL_);
  if (readyPath_) fileManager.removeItemAtPath(*readyPath_);
  if (stopPath_) fileManager.removeItemAtPath(*stopPath_);

  auto answer = awaitShareableContent();
  if (answer.error) throw *answer.error;
  // An answer with neither error nor content still counts as a failure; without this check the
  // next test would dereference null.
  if (!answer.content) {
    throw foundation::Error::withDescription("io.corvan.system-audio", 1,
                                             "The shareable content query returned no content.");
  }
  if (answer.content->displays.empty()) throw RecorderError::missingDisplay;

  const capture::ContentFilter filter(answer.content->displays.front(), {});
  capture::StreamConfiguration configuration;
  // Only an audio output is added below, so the picture side is kept minimal: 2 by 2 pixels and at
  // least 1/1 = one second between frames.
  configuration.setWidth(2);
  configuration.setHeight(2);
  configuration.setMinimumFrameInterval(coremedia::Time::make(1, 1));
  configuration.setCapturesAudio(true);
  configuration.setExcludesCurrentProcessAudio(false);

  // Needs a shared_ptr owner, which create() guarantees; the same object serves as the stream's
  // delegate and as its output.
  auto self = shared_from_this();
  auto stream = capture::makeStream(filter, configuration, self);
  foundation::Error outputError;
  if (!stream->addStreamOutput(self, capture::StreamOutputType::audio, sampleQueue_,
                               &outputError)) {
    throw outputError;
  }
  if (auto error = awaitCaptureStart(stream)) throw *error;

  {
    // Stored only after the capture has started, so a stop sequence that finds stream_ set has a
    // started stream to stop.
    std::lock_guard lock(fieldsMutex_);
    stream_ = std::move(stream);
  }
  // The ready file and the poll come before the line, so a host that reads
  // "READY" can rely on both.
  writeText("READY", readyPath_);
  startStopWatcher();
  osinfo::writeStandardOutput("READY\n");
}

}  // namespace recorder
