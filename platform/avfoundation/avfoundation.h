// AVFoundation's asset writer and its audio input, in the shape the recorder expects.
// The backend is chosen once, by the program's entry or the test fixture.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/coremedia/coremedia.h"
#include "platform/foundation/foundation.h"

namespace avfoundation {

inline constexpr const char* kFileTypeAppleM4A = "com.apple.m4a-audio";
inline constexpr const char* kMediaTypeAudio = "soun";
inline constexpr const char* kFormatIDKey = "AVFormatIDKey";
inline constexpr const char* kSampleRateKey = "AVSampleRateKey";
inline constexpr const char* kNumberOfChannelsKey = "AVNumberOfChannelsKey";
inline constexpr const char* kEncoderBitRateKey = "AVEncoderBitRateKey";
inline constexpr std::uint32_t kAudioFormatMPEG4AAC = 0x61616320;  // 'aac '

// An NSNumber of the two kinds the settings use.
using Number = std::variant<std::uint32_t, std::int64_t>;
// The output settings dictionary, in the order it was built.
using OutputSettings = std::vector<std::pair<std::string, Number>>;

// AVAssetWriterStatus.
enum class AssetWriterStatus : long {
  unknown = 0,
  writing = 1,
  completed = 2,
  failed = 3,
  cancelled = 4
};

// AVAssetWriterInput.
class AssetWriterInput {
 public:
  virtual ~AssetWriterInput() = default;
  virtual void setExpectsMediaDataInRealTime(bool value) = 0;
  virtual bool expectsMediaDataInRealTime() const = 0;
  // Never waits: false while the input cannot take a buffer at once.
  virtual bool isReadyForMoreMediaData() const = 0;
  // Never waits for the encoder; false when the buffer was refused.
  virtual bool appendSampleBuffer(const coremedia::SampleBufferPtr& buffer) = 0;
  virtual void markAsFinished() = 0;
  virtual const std::string& mediaType() const = 0;
  virtual const OutputSettings& outputSettings() const = 0;
  virtual const coremedia::FormatDescriptionPtr& sourceFormatHint() const = 0;
};
using AssetWriterInputPtr = std::shared_ptr<AssetWriterInput>;

// AVAssetWriter.
class AssetWriter {
 public:
  virtual ~AssetWriter() = default;
  virtual bool canAddInput(const AssetWriterInputPtr& input) const = 0;
  virtual void addInput(const AssetWriterInputPtr& input) = 0;
  // Creates the file; false (status failed, error set) when it cannot.
  virtual bool startWriting() = 0;
  virtual void startSessionAtSourceTime(coremedia::Time time) = 0;
  // Flushes what was appended, writes the trailer and closes the file; the
  // completion runs on a thread of the backend's choosing, never inside the call.
  virtual void finishWriting(std::function<void()> completion) = 0;
  virtual AssetWriterStatus status() const = 0;
  virtual foundation::OptionalError error() const = 0;
  virtual const foundation::URL& outputURL() const = 0;
};
using AssetWriterPtr = std::shared_ptr<AssetWriter>;

class Backend {
 public:
  virtual ~Backend() = default;
  // initWithURL:fileType:error: — null with the error when the writer cannot be made.
  virtual AssetWriterPtr makeWriter(const foundation::URL& url, const std::string& fileType,
                                    foundation::Error* error) = 0;
  // initWithMediaType:outputSettings:sourceFormatHint:
  virtual AssetWriterInputPtr makeInput(const std::string& mediaType,
                                        const OutputSettings& settings,
                                        coremedia::FormatDescriptionPtr sourceFormatHint) = 0;
};

void installBackend(std::shared_ptr<Backend> backend);
// The installed backend; the FFmpeg one when none was installed.
std::shared_ptr<Backend> backend();

inline AssetWriterPtr makeWriter(const foundation::URL& url, const std::string& fileType,
                                 foundation::Error* error) {
  return backend()->makeWriter(url, fileType, error);
}
inline AssetWriterInputPtr makeInput(const std::string& mediaType, const OutputSettings& settings,
                                     coremedia::FormatDescriptionPtr sourceFormatHint) {
  return backend()->makeInput(mediaType, settings, std::move(sourceFormatHint));
}

// FFmpeg: M4A with one AAC track, encoded on its own thread behind a bounded queue.
std::shared_ptr<Backend> makeFFmpegBackend();

}  // namespace avfoundation
