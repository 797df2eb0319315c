// CoreMedia value types: media times, audio format descriptions, sample buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace coremedia {

// CMTime.
struct Time {
  enum Flags : std::uint32_t {
    kValid = 1,
    kHasBeenRounded = 2,
    kPositiveInfinity = 4,
    kNegativeInfinity = 8,
    kIndefinite = 16
  };
  std::int64_t value = 0;
  std::int32_t timescale = 0;
  std::uint32_t flags = 0;
  std::int64_t epoch = 0;

  static Time make(std::int64_t value, std::int32_t timescale) {
    return {value, timescale, kValid, 0};
  }
  static Time invalid() { return {}; }
  bool isValid() const { return (flags & kValid) != 0; }
  double seconds() const { return timescale ? double(value) / double(timescale) : 0.0; }
  // Whole-field equality (value, timescale, flags and epoch).
  bool operator==(const Time&) const = default;
};

// The linear-PCM part of an AudioStreamBasicDescription.
struct AudioFormat {
  enum class SampleType { float32, int16, int32 };
  double sampleRate = 48000;
  std::uint32_t channels = 2;
  SampleType sampleType = SampleType::float32;
  bool interleaved = true;
  std::uint32_t bytesPerFrame() const {
    return channels * (sampleType == SampleType::int16 ? 2u : 4u);
  }
  bool operator==(const AudioFormat&) const = default;
};

// CMFormatDescription of an audio buffer.
class FormatDescription {
 public:
  explicit FormatDescription(AudioFormat format) : format_(format) {}
  const AudioFormat& audioFormat() const { return format_; }

 private:
  AudioFormat format_;
};
using FormatDescriptionPtr = std::shared_ptr<const FormatDescription>;

// CMSampleBuffer of PCM audio: interleaved frames in the described format.
class SampleBuffer {
 public:
  SampleBuffer(FormatDescriptionPtr format, Time presentationTime, std::vector<std::uint8_t> data,
               bool dataReady = true)
      : format_(std::move(format)),
        pts_(presentationTime),
        data_(std::move(data)),
        ready_(dataReady) {}

  // CMSampleBufferDataIsReady.
  bool dataIsReady() const { return ready_; }
  // CMSampleBufferGetFormatDescription: null when the buffer has none.
  const FormatDescriptionPtr& formatDescription() const { return format_; }
  // CMSampleBufferGetPresentationTimeStamp.
  Time presentationTimeStamp() const { return pts_; }
  // CMSampleBufferGetNumSamples: frames, 0 without a format.
  std::size_t numSamples() const {
    return format_ ? data_.size() / format_->audioFormat().bytesPerFrame() : 0;
  }
  const std::vector<std::uint8_t>& data() const { return data_; }

 private:
  FormatDescriptionPtr format_;
  Time pts_;
  std::vector<std::uint8_t> data_;
  bool ready_;
};
using SampleBufferPtr = std::shared_ptr<const SampleBuffer>;

}  // namespace coremedia
