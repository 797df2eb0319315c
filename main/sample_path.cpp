#include <exception>

#include "main/recorder_error.h"
#include "main/system_audio_recorder.h"
#include "platform/osinfo/osinfo.h"

namespace recorder {
namespace {

avfoundation::OutputSettings aacOutputSettings() {
  return {
      {avfoundation::kFormatIDKey, std::uint32_t{avfoundation::kAudioFormatMPEG4AAC}},
      {avfoundation::kSampleRateKey, std::int64_t{48000}},
      {avfoundation::kNumberOfChannelsKey, std::int64_t{2}},
      {avfoundation::kEncoderBitRateKey, std::int64_t{192000}},
  };
}

}  // namespace

void SystemAudioRecorder::streamDidOutputSampleBuffer(
    capture::Stream&, const coremedia::SampleBufferPtr& sampleBuffer,
    capture::StreamOutputType type) {
  if (type != capture::StreamOutputType::audio) return;
  if (!sampleBuffer->dataIsReady()) return;

  std::unique_lock handOver(handOverMutex_);
  // The stop sequence has taken the writer (or found none): the file is being
  // finalised, so this buffer is dropped.
  if (writerDecided_) return;
  try {
    ensureWriter(sampleBuffer);
    if (writer_ && audioInput_ && !didStartWriting_) {
      const auto startTime = sampleBuffer->presentationTimeStamp();
      // A failed start leaves the writer failed; the stop sequence reports it by status.
      writer_->startWriting();
      writer_->startSessionAtSourceTime(startTime);
      didStartWriting_ = true;
    }
  } catch (...) {
    const auto text = errorText(std::current_exception());
    handOver.unlock();
    osinfo::writeStandardError("ERROR writer setup failed: " + text + "\n");
    requestStop();
    return;
  }
  if (!writer_ || !audioInput_) return;
  // Real time: a buffer the input cannot take now is dropped, never queued.
  if (audioInput_->isReadyForMoreMediaData()) audioInput_->appendSampleBuffer(sampleBuffer);
}

void SystemAudioRecorder::ensureWriter(const coremedia::SampleBufferPtr& sampleBuffer) {
  if (writer_) return;
  const auto format = sampleBuffer->formatDescription();
  if (!format) throw RecorderError::writerSetupFailed;

  foundation::Error writerError;
  auto writer = avfoundation::makeWriter(outputURL_, avfoundation::kFileTypeAppleM4A, &writerError);
  if (!writer) throw writerError;
  auto input = avfoundation::makeInput(avfoundation::kMediaTypeAudio, aacOutputSettings(), format);
  input->setExpectsMediaDataInRealTime(true);
  if (!writer->canAddInput(input)) throw RecorderError::writerSetupFailed;
  writer->addInput(input);

  writer_ = std::move(writer);
  audioInput_ = std::move(input);
}

void SystemAudioRecorder::streamDidStopWithError(capture::Stream&, const foundation::Error& error) {
  osinfo::writeStandardError("ERROR stream stopped: " + errorText(error) + "\n");
  requestStop();
}

}  // namespace recorder
