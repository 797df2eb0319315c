#include <utility>

#include "main/recorder_error.h"
#include "main/system_audio_recorder.h"
#include "platform/osinfo/osinfo.h"

namespace recorder {
namespace {

constexpr std::uint64_t kStopPollInterval = 250 * dispatch::kNanosPerMillisecond;

foundation::OptionalError awaitCaptureStop(const capture::StreamPtr& stream) {
  return dispatch::withContinuation<foundation::OptionalError>(
      "stopCapture", [&stream](auto continuation) {
        stream->stopCapture([continuation](foundation::OptionalError error) {
          continuation.resume(std::move(error));
        });
      });
}

}  // namespace

void SystemAudioRecorder::startStopWatcher() {
  if (!stopPath_) return;
  auto timer = dispatch::TimerSource::create(dispatch::globalQueue(dispatch::QoS::utility));
  timer->schedule(dispatch::time(dispatch::kTimeNow, std::int64_t(kStopPollInterval)),
                  kStopPollInterval, 0);
  // A weak reference: the watcher must not keep the recorder alive.
  timer->setEventHandler(
      [stopPath = *stopPath_, recorder = weak_from_this()] { checkStopFile(stopPath, recorder); });
  timer->resume();
  std::lock_guard lock(fieldsMutex_);
  stopWatcher_ = std::move(timer);
}

void SystemAudioRecorder::checkStopFile(const std::string& stopPath,
                                        const std::weak_ptr<SystemAudioRecorder>& recorder) {
  auto strong = recorder.lock();
  if (!strong) return;
  // The file is only looked for, never read or removed: it belongs to the host.
  if (foundation::FileManager::defaultManager().fileExistsAtPath(stopPath)) strong->requestStop();
}

void SystemAudioRecorder::requestStop() {
  dispatch::detachTask([self = shared_from_this()] { self->stop(); });
}

void SystemAudioRecorder::stop() {
  if (isStopping_.exchange(true)) return;

  dispatch::TimerSourcePtr watcher;
  capture::StreamPtr stream;
  {
    std::lock_guard lock(fieldsMutex_);
    watcher = std::exchange(stopWatcher_, nullptr);
    stream = stream_;
  }
  if (watcher) watcher->cancel();

  if (stream) {
    if (auto error = awaitCaptureStop(stream)) {
      osinfo::writeStandardError("WARN stopCapture failed: " + errorText(*error) + "\n");
    }
  }

  // The decision on the writer: it falls between two buffers of the sample
  // path, so the writer seen here (if any) has started writing and no append is
  // half done when the input is marked finished.
  avfoundation::AssetWriterPtr writer;
  {
    std::lock_guard handOver(handOverMutex_);
    writerDecided_ = true;
    if (audioInput_) audioInput_->markAsFinished();
    writer = writer_;
  }
  if (!writer) osinfo::exitProcess(0);

  dispatch::withContinuation<void>("stop()", [&writer](auto continuation) {
    writer->finishWriting([continuation] { continuation.resume(); });
  });
  osinfo::exitProcess(writer->status() == avfoundation::AssetWriterStatus::failed ? 1 : 0);
}

}  // namespace recorder
