// The one recording of a loopback-recorder run: its paths, the capture stream,
// the audio writer and the stop flags.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/avfoundation/avfoundation.h"
#include "platform/capture/capture.h"
#include "platform/coremedia/coremedia.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/foundation.h"

namespace recorder {

class SystemAudioRecorder final : public capture::StreamDelegate,
                                  public capture::StreamOutput,
                                  public std::enable_shared_from_this<SystemAudioRecorder> {
 public:
  // init(outputURL:readyPath:stopPath:): touches no file and starts nothing. The
  // recorder hands itself to the stream and to stop tasks, so it always lives in
  // a shared_ptr.
  static std::shared_ptr<SystemAudioRecorder> create(foundation::URL outputURL,
                                                     std::optional<std::string> readyPath,
                                                     std::optional<std::string> stopPath);
  SystemAudioRecorder(const SystemAudioRecorder&) = delete;
  SystemAudioRecorder& operator=(const SystemAudioRecorder&) = delete;

  // Clears the output and signal files, starts the capture on the first display
  // and signals "READY". Blocks its task through the platform's two completions;
  // throws a RecorderError or a foundation::Error.
  void start();

  // The stop sequence. Safe from any thread, at any moment, any number of times:
  // the first call ends the process with the writer's verdict, every later call
  // returns at once.
  void stop();

  // The stream's delegate callback (stream(_:didStopWithError:)).
  void streamDidStopWithError(capture::Stream& stream, const foundation::Error& error) override;
  // The stream's output callback (stream(_:didOutputSampleBuffer:of:)), on sampleQueue.
  void streamDidOutputSampleBuffer(capture::Stream& stream,
                                   const coremedia::SampleBufferPtr& sampleBuffer,
                                   capture::StreamOutputType type) override;

 private:
  SystemAudioRecorder(foundation::URL outputURL, std::optional<std::string> readyPath,
                      std::optional<std::string> stopPath);

  // Creates the writer on the first ready audio buffer; throws when it cannot.
  // Called with handOverMutex_ held.
  void ensureWriter(const coremedia::SampleBufferPtr& sampleBuffer);
  void startStopWatcher();
  static void checkStopFile(const std::string& stopPath,
                            const std::weak_ptr<SystemAudioRecorder>& recorder);
  // Starts a stop task that holds the recorder, without waiting for it.
  void requestStop();

  const foundation::URL outputURL_;
  const std::optional<std::string> readyPath_;
  const std::optional<std::string> stopPath_;
  const dispatch::QueuePtr sampleQueue_;

  // Start-up writes these while a stop sequence may already be reading them.
  std::mutex fieldsMutex_;
  capture::StreamPtr stream_;
  dispatch::TimerSourcePtr stopWatcher_;

  // The hand-over between the sample path and the stop sequence: held over one
  // buffer's writer steps and over the stop's decision on the writer, so the
  // decision falls between two buffers. Never held across a wait.
  std::mutex handOverMutex_;
  avfoundation::AssetWriterPtr writer_;
  avfoundation::AssetWriterInputPtr audioInput_;
  bool didStartWriting_ = false;
  // Set by the stop's decision: from then on no writer is made and nothing appended.
  bool writerDecided_ = false;

  std::atomic<bool> isStopping_{false};
};

}  // namespace recorder
