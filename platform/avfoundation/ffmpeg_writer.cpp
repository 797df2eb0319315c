// The asset writer on FFmpeg: an M4A file ("ipod" muxer, brand M4A) with one AAC
// track from FFmpeg's native encoder. Appends go into a bounded queue that one
// encoder thread per writer drains, so an append never waits for the encoder.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/avfoundation/avfoundation.h"
#include "platform/dispatch/dispatch.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace avfoundation {
namespace {

constexpr const char* kAVFoundationErrorDomain = "AVFoundationErrorDomain";
constexpr long kAVErrorUnknown = -11800;
constexpr long kAVErrorFileFormatNotRecognized = -11828;
constexpr const char* kPOSIXErrorDomain = "NSPOSIXErrorDomain";
constexpr const char* kFFmpegErrorDomain = "org.ffmpeg.error";

// What may wait for the encoder before the input reads as not ready: twice the
// 4 MiB a sound server keeps at most for a record stream (about 11 s of float
// stereo at 48 kHz), so that the backlog it delivers at once after a stall is
// taken whole, while memory stays bounded if the encoder falls behind for good.
constexpr std::size_t kQueueBytes = 8 * 1024 * 1024;
// Time-stamp jitter below this is absorbed; a larger gap is a dropped buffer and becomes silence.
constexpr double kGapToleranceSeconds = 0.005;
// Silence is generated in chunks so that a long gap needs no large allocation.
constexpr int kSilenceChunkFrames = 4096;

std::string ffmpegMessage(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// FFmpeg's codes that wrap an errno are reported as POSIX errors, the rest as FFmpeg's own.
foundation::Error ffmpegError(const std::string& what, int code) {
  // AVERROR negates an errno, so ENOENT arrives as -2 and is reported as POSIX error 2. FFmpeg's
  // own codes, such as AVERROR_EOF, lie far below -4096 and keep their value.
  const bool posix = code < 0 && code > -4096;
  return foundation::Error::withDescription(posix ? kPOSIXErrorDomain : kFFmpegErrorDomain,
                                            posix ? -code : code,
                                            what + ": " + ffmpegMessage(code));
}

foundation::Error writerError(long code, const std::string& description) {
  return foundation::Error::withDescription(kAVFoundationErrorDomain, code, description);
}

struct EncoderSettings {
  int sampleRate = 0;
  int channels = 0;
  std::int64_t bitRate = 0;  // 0: the encoder's default
};

// Widening to 64 bits keeps a large unsigned value positive, so the range checks in parseSettings
// see the number that was given.
std::int64_t integer(const Number& number) {
  return std::visit([](auto value) { return static_cast<std::int64_t>(value); }, number);
}

// Gives a result only when AAC, a sample rate and a channel count are all present and in range.
// Other keys are ignored, and the bit rate may be absent, but a given one must be positive.
std::optional<EncoderSettings> parseSettings(const OutputSettings& settings) {
  EncoderSettings parsed;
  bool aac = false;
  for (const auto& [key, value] : settings) {
    const std::int64_t v = integer(value);
    if (key == kFormatIDKey) {
      aac = v == kAudioFormatMPEG4AAC;
    } else if (key == kSampleRateKey) {
      // 48000 is kept, while 192000 becomes -1; the test after the loop refuses that as it refuses
      // the 0 of a key that was not given.
      parsed.sampleRate = v > 0 && v <= 96000 ? int(v) : -1;
    } else if (key == kNumberOfChannelsKey) {
      parsed.channels = v > 0 && v <= 8 ? int(v) : -1;
    } else if (key == kEncoderBitRateKey) {
      if (v <= 0) return std::nullopt;
      parsed.bitRate = v;
    }
  }
  if (!aac || parsed.sampleRate <= 0 || parsed.channels <= 0) return std::nullopt;
  return parsed;
}

// These bounds protect later arithmetic: at least 1 Hz keeps the rounded rate from being zero
// where place divides by it, and at least one channel does the same for the per-channel sizes.
bool usableFormat(const coremedia::AudioFormat& format) {
  return format.channels > 0 && format.channels <= 64 && format.sampleRate >= 1 &&
         format.sampleRate <= 768000;
}

// The planar formats, those ending in P, make the resampler expect one pointer per channel, the
// interleaved ones a single pointer; inputPlanes and convertSilence build their pointer lists to
// match.
AVSampleFormat sampleFormat(const coremedia::AudioFormat& format) {
  using Type = coremedia::AudioFormat::SampleType;
  switch (format.sampleType) {
    case Type::int16:
      return format.interleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
    case Type::int32:
      return format.interleaved ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S32P;
    case Type::float32:
      break;
  }
  return format.interleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
}

// FFmpeg's side of one file. Used by the thread that opens it, then by the
// encoder thread alone.
class Muxer {
 public:
  Muxer() = default;
  // The class owns raw FFmpeg objects, so a copy would free them twice.
  Muxer(const Muxer&) = delete;
  Muxer& operator=(const Muxer&) = delete;
  // Also runs after open stopped halfway: pointers not yet set are null, which FFmpeg's free
  // functions accept. The file is closed first because its handle is stored in the context freed
  // next; after finish or abandon that handle is null already.
  ~Muxer() {
    if (format_ && format_->pb) avio_closep(&format_->pb);
    avformat_free_context(format_);
    avcodec_free_context(&codec_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  // Creates the file and writes its header.
  foundation::OptionalError open(const std::string& path, const EncoderSettings& settings) {
    int rc = avformat_alloc_output_context2(&format_, nullptr, "ipod", path.c_str());
    if (rc < 0 || !format_) return ffmpegError("Cannot set up the M4A muxer", rc);
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) return writerError(kAVErrorUnknown, "FFmpeg has no AAC encoder");
    stream_ = avformat_new_stream(format_, nullptr);
    codec_ = avcodec_alloc_context3(aac);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!stream_ || !codec_ || !frame_ || !packet_)
      return ffmpegError("Cannot set up the AAC encoder", AVERROR(ENOMEM));

    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = settings.sampleRate;
    av_channel_layout_default(&codec_->ch_layout, settings.channels);
    if (settings.bitRate > 0) codec_->bit_rate = settings.bitRate;
    // One tick per output frame, so nextPts_ can simply count frames.
    codec_->time_base = AVRational{1, settings.sampleRate};
    // Formats with this flag keep the encoder's configuration in the file header instead of the
    // stream, so the encoder must know before it is opened.
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if ((rc = avcodec_open2(codec_, aac, nullptr)) < 0)
      return ffmpegError("Cannot open the AAC encoder", rc);
    if ((rc = avcodec_parameters_from_context(stream_->codecpar, codec_)) < 0)
      return ffmpegError("Cannot set up the audio track", rc);
    // Only a wish: avformat_write_header may choose another time base, which is why send rescales
    // each packet.
    stream_->time_base = codec_->time_base;

    // An encoder that takes frames of any length reports 0 here, hence the fallback.
    frameSize_ = codec_->frame_size > 0 ? codec_->frame_size : 1024;
    frame_->format = codec_->sample_fmt;
    frame_->sample_rate = codec_->sample_rate;
    frame_->nb_samples = frameSize_;
    if ((rc = av_channel_layout_copy(&frame_->ch_layout, &codec_->ch_layout)) < 0 ||
        (rc = av_frame_get_buffer(frame_, 0)) < 0)
      return ffmpegError("Cannot set up the audio frames", rc);
    // Two frames are only the starting size; av_audio_fifo_write enlarges the FIFO when a longer
    // buffer arrives.
    fifo_ = av_audio_fifo_alloc(codec_->sample_fmt, settings.channels, frameSize_ * 2);
    if (!fifo_) return ffmpegError("Cannot set up the audio queue", AVERROR(ENOMEM));

    // The file is created, or an existing one truncated, only after the encoder is set up, so
    // settings the encoder rejects leave the disk untouched.
    if ((rc = avio_open(&format_->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
      return ffmpegError("Cannot create the file at " + path, rc);
    if ((rc = avformat_write_header(format_, nullptr)) < 0) {
      avio_closep(&format_->pb);
      return ffmpegError("Cannot write the header of " + path, rc);
    }
    return std::nullopt;
  }

  // Places one buffer on the time line at `offset` output frames after the session start.
  foundation::OptionalError place(const coremedia::SampleBuffer& buffer,
                                  const coremedia::AudioFormat& format,
                                  std::optional<std::int64_t> offset) {
    // Comes first because a change of format pushes the old converter's remaining samples into the
    // FIFO, ahead of any silence or audio placed here.
    if (auto failure = useInputFormat(format)) return failure;
    const int inRate = int(std::lround(format.sampleRate));
    const double outPerIn = double(codec_->sample_rate) / inRate;
    const auto frames = std::int64_t(buffer.numSamples());
    std::int64_t skip = 0;
    // A buffer without an offset simply follows what has been placed so far.
    if (offset) {
      // At 48 kHz output the tolerance is 240 frames. With the time line at 48000, an offset of
      // 48100 is appended as it is, while 48480 leaves a gap of 480 output frames, which for 44.1
      // kHz input is filled with 441 input frames of silence.
      const double gap = double(*offset) - timeline_;
      if (gap > kGapToleranceSeconds * codec_->sample_rate) {
        if (auto failure = convertSilence(std::llround(gap / outPerIn), format)) return failure;
      } else if (*offset < 0) {
        // Audio from before the session start is not part of the file.
        skip = std::min(frames, av_rescale(-*offset, inRate, codec_->sample_rate));
      }
    }
    // With 44.1 kHz input and 48 kHz output, an offset of -480 skips 441 input frames; a buffer of
    // 441 frames or fewer is then dropped whole and the time line stays where it is.
    if (skip == frames) return std::nullopt;
    std::vector<const std::uint8_t*> planes = inputPlanes(buffer, format, frames, skip);
    if (auto failure = convert(planes.data(), int(frames - skip))) return failure;
    // Counted from the input and not from what the resampler returned, since it holds some samples
    // back. The fraction is kept, so uneven rates do not add up a rounding error buffer by buffer.
    timeline_ += double(frames - skip) * outPerIn;
    return encodeFrames(false);
  }

  // Flushes the resampler, the FIFO and the encoder, then writes the trailer and closes.
  foundation::OptionalError finish() {
    // The order follows the samples: the resampler's rest goes into the FIFO, the FIFO's rest
    // becomes a last short frame, and the null frame makes the encoder give up its delayed
    // packets. The first failure is the one returned.
    foundation::OptionalError failure = flushResampler();
    if (!failure) failure = encodeFrames(true);
    if (!failure) failure = send(nullptr);
    // The trailer is written even after a failed flush: without it nothing in the file can be read.
    int rc = av_write_trailer(format_);
    if (rc < 0 && !failure) failure = ffmpegError("Cannot write the trailer", rc);
    // Closing writes out what is still buffered, so a full disk may show only here.
    rc = avio_closep(&format_->pb);
    if (rc < 0 && !failure) failure = ffmpegError("Cannot close the file", rc);
    return failure;
  }

  // Closes the file after a failure; what was written stays readable when possible.
  void abandon() {
    // The results of the calls below are ignored because the failure that led here has already
    // been reported.
    if (!format_->pb) return;
    av_write_trailer(format_);
    avio_closep(&format_->pb);
  }

 private:
  foundation::OptionalError useInputFormat(const coremedia::AudioFormat& format) {
    // Keeping the converter between buffers of one format also keeps the samples it holds, so the
    // sound runs on across buffer borders.
    if (swr_ && format == swrFormat_) return std::nullopt;
    // Freeing the old converter without this would lose its held samples. What comes out is
    // already in the encoder's format, so it fits in the FIFO beside audio from the new one.
    if (auto failure = flushResampler()) return failure;
    swr_free(&swr_);
    AVChannelLayout inLayout;
    av_channel_layout_default(&inLayout, int(format.channels));
    int rc = swr_alloc_set_opts2(&swr_, &codec_->ch_layout, codec_->sample_fmt, codec_->sample_rate,
                                 &inLayout, sampleFormat(format),
                                 int(std::lround(format.sampleRate)), 0, nullptr);
    // swr_alloc_set_opts2 made its own copy of the layout, so the local one is released whether or
    // not that call succeeded.
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || (rc = swr_init(swr_)) < 0) {
      // Leaves swr_ null, so that neither the test at the top nor flushResampler takes a
      // half-built converter for a working one.
      swr_free(&swr_);
      return ffmpegError("Cannot convert the audio format", rc);
    }
    swrFormat_ = format;
    return std::nullopt;
  }

  static std::vector<const std::uint8_t*> inputPlanes(const coremedia::SampleBuffer& buffer,
                                                      const coremedia::AudioFormat& format,
                                                      std::int64_t frames, std::int64_t skip) {
    const std::uint8_t* data = buffer.data().data();
    const std::size_t frameBytes = format.bytesPerFrame();
    // Interleaved data needs one pointer, moved on by whole frames.
    if (format.interleaved) return {data + skip * frameBytes};
    const std::size_t sampleBytes = frameBytes / format.channels;
    std::vector<const std::uint8_t*> planes;
    // Planar channels lie one after the other in a single block. For 1024 frames of float stereo
    // with 100 skipped, channel 1 starts at sample 1024 + 100, which is byte 4496.
    for (std::uint32_t c = 0; c < format.channels; ++c)
      planes.push_back(data + (c * frames + skip) * sampleBytes);
    return planes;
  }

  // Silence goes through the resampler like audio, so it stays in order with the
  // samples the resampler still holds.
  foundation::OptionalError convertSilence(std::int64_t frames,
                                           const coremedia::AudioFormat& format) {
    // The count is in input frames: 10000 go through as chunks of 4096, 4096 and 1808. The same
    // zeroed block serves each chunk, since the converter only reads it, and zero bytes are
    // silence in the integer and float formats alike.
    const std::int64_t chunk = std::min<std::int64_t>(frames, kSilenceChunkFrames);
    std::vector<std::uint8_t> zeros(std::size_t(chunk) * format.bytesPerFrame());
    const std::size_t sampleBytes = format.bytesPerFrame() / format.channels;
    std::vector<const std::uint8_t*> planes;
    for (std::uint32_t c = 0; c < (format.interleaved ? 1 : format.channels); ++c)
      planes.push_back(zeros.data() + c * chunk * sampleBytes);
    const double outPerIn = double(codec_->sample_rate) / std::lround(format.sampleRate);
    for (std::int64_t left = frames; left > 0; left -= chunk) {
      const int now = int(std::min(left, chunk));
      if (auto failure = convert(planes.data(), now)) return failure;
      timeline_ += now * outPerIn;
      // Encoding after each chunk keeps the FIFO from collecting the whole gap.
      if (auto failure = encodeFrames(false)) return failure;
    }
    return std::nullopt;
  }

  // Converts into planar float and queues the result in the FIFO. A null input with zero frames
  // drains what the converter still holds.
  foundation::OptionalError convert(const std::uint8_t* const* in, int frames) {
    // An upper bound that includes samples held from earlier calls, so the output has room for
    // everything the converter can return.
    const int capacity = swr_get_out_samples(swr_, frames);
    if (capacity < 0) return ffmpegError("Cannot convert the audio format", capacity);
    std::vector<float>& scratch = scratch_;
    const int channels = codec_->ch_layout.nb_channels;
    // One block holds all channels, channel c starting at c times the capacity. At least one
    // sample per channel is reserved so that the pointers are valid even for a capacity of 0.
    scratch.resize(std::size_t(std::max(capacity, 1)) * channels);
    std::vector<std::uint8_t*> out;
    for (int c = 0; c < channels; ++c)
      out.push_back(reinterpret_cast<std::uint8_t*>(scratch.data() + std::size_t(c) * capacity));
    const int got =
        swr_convert(swr_, out.data(), capacity, const_cast<const std::uint8_t**>(in), frames);
    if (got < 0) return ffmpegError("Cannot convert the audio format", got);
    if (got > 0 && av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out.data()), got) < got)
      return ffmpegError("Cannot queue audio for the encoder", AVERROR(ENOMEM));
    return std::nullopt;
  }

  foundation::OptionalError flushResampler() {
    // No converter exists before the first buffer, so finishing a file without audio passes
    // through here.
    if (!swr_) return std::nullopt;
    return convert(nullptr, 0);
  }

  // Encodes whole frames from the FIFO; at the end also the last, shorter one.
  foundation::OptionalError encodeFrames(bool last) {
    // With a frame size of 1024 and 2500 samples waiting, two frames go out and 452 samples stay
    // until more audio comes or the last call sends them as a short frame.
    while (av_audio_fifo_size(fifo_) >= frameSize_ || (last && av_audio_fifo_size(fifo_) > 0)) {
      // The encoder may still refer to the samples of the previous frame; this gives the frame a
      // buffer of its own before it is overwritten.
      int rc = av_frame_make_writable(frame_);
      if (rc < 0) return ffmpegError("Cannot encode audio", rc);
      const int frames = std::min(av_audio_fifo_size(fifo_), frameSize_);
      frame_->nb_samples = frames;
      if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(frame_->data), frames) < frames)
        return ffmpegError("Cannot encode audio", AVERROR(EIO));
      // Time stamps count the frames sent, so the track itself has no holes: gaps in the source
      // have already become silence.
      frame_->pts = nextPts_;
      nextPts_ += frames;
      if (auto failure = send(frame_)) return failure;
    }
    return std::nullopt;
  }

  // Sends a frame (null: the end) and writes every packet the encoder has ready.
  foundation::OptionalError send(const AVFrame* frame) {
    // Because each call drains the encoder until it asks for more input, it has room for the next
    // frame when this runs again.
    int rc = avcodec_send_frame(codec_, frame);
    if (rc < 0) return ffmpegError("Cannot encode audio", rc);
    for (;;) {
      rc = avcodec_receive_packet(codec_, packet_);
      // EAGAIN is the normal end between frames, as the encoder works with a delay; EOF ends the
      // drain after the null frame.
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return std::nullopt;
      if (rc < 0) return ffmpegError("Cannot encode audio", rc);
      av_packet_rescale_ts(packet_, codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      // Takes over the packet's data and leaves packet_ blank even on failure, so the loop can use
      // it again without releasing it.
      if ((rc = av_interleaved_write_frame(format_, packet_)) < 0)
        return ffmpegError("Cannot write audio to the file", rc);
    }
  }

  AVFormatContext* format_ = nullptr;
  // Belongs to format_ and is freed with it.
  AVStream* stream_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  SwrContext* swr_ = nullptr;
  coremedia::AudioFormat swrFormat_;
  AVAudioFifo* fifo_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  int frameSize_ = 1024;
  // Frames handed to the encoder; this trails timeline_ by what the resampler and the FIFO still
  // hold.
  std::int64_t nextPts_ = 0;
  // Output frames the time line covers so far, audio and inserted silence.
  double timeline_ = 0;
  std::vector<float> scratch_;
};

class FFmpegWriter;

// The recorder's end of the queue: it forwards buffers and readiness to the writer it was added
// to. It refers to that writer weakly because the writer holds the input strongly, and two strong
// references would keep both alive for good.
class FFmpegInput final : public AssetWriterInput {
 public:
  FFmpegInput(std::string mediaType, OutputSettings settings, coremedia::FormatDescriptionPtr hint)
      : mediaType_(std::move(mediaType)), settings_(std::move(settings)), hint_(std::move(hint)) {}

  // Kept for its getter alone; the queue behaves the same for either value.
  void setExpectsMediaDataInRealTime(bool value) override { expectsRealTime_ = value; }
  bool expectsMediaDataInRealTime() const override { return expectsRealTime_; }
  bool isReadyForMoreMediaData() const override;
  bool appendSampleBuffer(const coremedia::SampleBufferPtr& buffer) override;
  void markAsFinished() override;
  const std::string& mediaType() const override { return mediaType_; }
  const OutputSettings& outputSettings() const override { return settings_; }
  const coremedia::FormatDescriptionPtr& sourceFormatHint() const override { return hint_; }

  void attach(const std::shared_ptr<FFmpegWriter>& writer) {
    std::lock_guard lock(mutex_);
    writer_ = writer;
  }

 private:
  // Returns a strong reference, so the writer cannot be destroyed while a call from the input is
  // inside it.
  std::shared_ptr<FFmpegWriter> writer() const {
    std::lock_guard lock(mutex_);
    return writer_.lock();
  }

  std::string mediaType_;
  OutputSettings settings_;
  coremedia::FormatDescriptionPtr hint_;
  std::atomic<bool> expectsRealTime_{false};
  mutable std::mutex mutex_;
  std::weak_ptr<FFmpegWriter> writer_;
};

// Runs one file from opening to closing. The status goes from unknown to writing and then to
// completed or failed; a start that fails goes straight to failed. The expected order is addInput,
// startWriting, startSessionAtSourceTime, appends, finishWriting. The mutex guards the state
// shared with the encoder thread, while the muxer belongs to that thread alone once it runs and
// needs no lock.
class FFmpegWriter final : public AssetWriter, public std::enable_shared_from_this<FFmpegWriter> {
 public:
  explicit FFmpegWriter(foundation::URL url) : url_(std::move(url)) {}

  ~FFmpegWriter() override {
    {
      // Lets the encoder thread work off the queue and end. A writer dropped without finishWriting
      // therefore still closes its file, and the join below lasts as long as the backlog takes.
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    wake_.notify_all();
    if (!encoder_.joinable()) return;
    // The last reference may go inside a finish completion, on the encoder thread itself.
    if (encoder_.get_id() == std::this_thread::get_id())
      encoder_.detach();
    else
      encoder_.join();
  }

  bool canAddInput(const AssetWriterInputPtr& input) const override {
    std::lock_guard lock(mutex_);
    return canAdd(input);
  }

  void addInput(const AssetWriterInputPtr& input) override {
    std::lock_guard lock(mutex_);
    // A refused input is ignored without an error, so callers learn of it only by asking
    // canAddInput first.
    if (!canAdd(input)) return;
    // The cast and the dereference below rely on canAdd, which has checked the input's type and
    // parsed the same settings under this lock.
    input_ = std::static_pointer_cast<FFmpegInput>(input);
    settings_ = *parseSettings(input_->outputSettings());
    // shared_from_this requires the writer to be owned by a shared pointer, as makeWriter
    // arranges.
    input_->attach(shared_from_this());
  }

  bool startWriting() override {
    std::lock_guard lock(mutex_);
    // A writer starts once: a second call, or one after a failure, returns false and leaves the
    // status and error as they were.
    if (status_ != AssetWriterStatus::unknown) return false;
    auto muxer = std::make_unique<Muxer>();
    foundation::OptionalError failure =
        input_ ? muxer->open(url_.path(), settings_)
               : writerError(kAVErrorUnknown, "The writer has no input to write");
    if (failure) {
      status_ = AssetWriterStatus::failed;
      error_ = failure;
      return false;
    }
    try {
      // The closure owns the muxer, so it is destroyed when the thread ends, or at once, closing
      // the file, if no thread can be made. The plain this pointer stays valid because the
      // destructor waits for the thread unless it runs on it.
      encoder_ = std::thread([this, muxer = std::move(muxer)]() mutable { runEncoder(*muxer); });
    } catch (const std::system_error&) {
      status_ = AssetWriterStatus::failed;
      error_ = writerError(kAVErrorUnknown, "The encoder thread could not be started");
      return false;
    }
    // Under the lock the encoder cannot end before it is marked running.
    status_ = AssetWriterStatus::writing;
    encoderRunning_ = true;
    return true;
  }

  void startSessionAtSourceTime(coremedia::Time time) override {
    std::lock_guard lock(mutex_);
    // The first call decides; later ones are ignored, also when offsetOf has already taken the
    // start from a buffer.
    if (!sessionStart_) sessionStart_ = time;
  }

  void finishWriting(std::function<void()> completion) override {
    {
      std::lock_guard lock(mutex_);
      // The encoder clears this flag under the same lock in which it collects the completions. A
      // completion is thus either added in time to be collected or sent to the queue below, and is
      // not lost in between.
      if (encoderRunning_) {
        finishing_ = true;
        inputFinished_ = true;
        if (completion) completions_.push_back(std::move(completion));
        wake_.notify_all();
        return;
      }
    }
    // Nothing to flush: the completion still never runs inside this call, and
    // a queue (unlike a thread of its own) is there even when no thread can be made.
    if (completion)
      dispatch::globalQueue(dispatch::QoS::defaultClass)->async(std::move(completion));
  }

  AssetWriterStatus status() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  foundation::OptionalError error() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }
  const foundation::URL& outputURL() const override { return url_; }

  bool isReady() const {
    std::lock_guard lock(mutex_);
    return accepting() && queuedBytes_ < kQueueBytes;
  }

  bool append(const coremedia::SampleBufferPtr& buffer,
              const coremedia::FormatDescriptionPtr& hint) {
    // The buffer's own format is preferred and the input's hint fills in for a missing one;
    // without either, or with one outside the usable range, the buffer is refused.
    if (!buffer || !buffer->dataIsReady()) return false;
    const auto& description = buffer->formatDescription() ? buffer->formatDescription() : hint;
    if (!description || !usableFormat(description->audioFormat())) return false;
    const auto& format = description->audioFormat();
    const std::size_t frames = buffer->data().size() / format.bytesPerFrame();
    std::lock_guard lock(mutex_);
    // The limit is tested before the new bytes are added, so the queue may exceed 8 MiB by part of
    // one buffer, but a buffer is never split.
    if (!accepting() || queuedBytes_ >= kQueueBytes) return false;
    // An empty buffer counts as taken without being queued; after markAsFinished the check above
    // refuses it like any other.
    if (frames == 0) return true;
    const std::size_t bytes = buffer->data().size();
    // Only references are queued, not samples. The format found above goes along, so the encoder
    // thread needs no access to the input's hint.
    queue_.push_back({buffer, description, bytes});
    queuedBytes_ += bytes;
    wake_.notify_all();
    return true;
  }

  void markInputFinished() {
    std::lock_guard lock(mutex_);
    // Stops further appends only. The encoder thread goes on waiting until finishWriting or the
    // destructor sets finishing_.
    inputFinished_ = true;
  }

 private:
  // The size is stored so that exactly what append added is later taken off queuedBytes_.
  struct Job {
    coremedia::SampleBufferPtr buffer;
    coremedia::FormatDescriptionPtr format;
    std::size_t bytes;
  };

  // Call with the mutex held. An input made by another backend fails the cast, and a writer takes
  // a single audio input, before it is started.
  bool canAdd(const AssetWriterInputPtr& input) const {
    auto ours = std::dynamic_pointer_cast<FFmpegInput>(input);
    return ours && !input_ && status_ == AssetWriterStatus::unknown &&
           ours->mediaType() == kMediaTypeAudio && parseSettings(ours->outputSettings());
  }

  // Call with the mutex held.
  bool accepting() const {
    return status_ == AssetWriterStatus::writing && !inputFinished_ && !finishing_;
  }

  // Output frames from the session start to the buffer, or none without usable times.
  std::optional<std::int64_t> offsetOf(const coremedia::SampleBuffer& buffer) {
    const coremedia::Time pts = buffer.presentationTimeStamp();
    if (!pts.isValid() || pts.timescale <= 0) return std::nullopt;
    std::lock_guard lock(mutex_);
    // Without a usable start time the first buffer that has one sets it, and so gets offset 0.
    if (!sessionStart_ || !sessionStart_->isValid() || sessionStart_->timescale <= 0)
      sessionStart_ = pts;
    const std::int64_t rate = settings_.sampleRate;
    // Each time is converted on its own, so their time scales may differ. At 48 kHz output, a
    // buffer at 66150/44100 gives 72000 and a start at 48000/48000 gives 48000, so the offset is
    // 24000 frames, half a second.
    return av_rescale(pts.value, rate, pts.timescale) -
           av_rescale(sessionStart_->value, rate, sessionStart_->timescale);
  }

  void fail(const foundation::Error& error) {
    std::lock_guard lock(mutex_);
    // The first failure stays: later ones find the status changed and do not replace the error.
    if (status_ == AssetWriterStatus::writing) {
      status_ = AssetWriterStatus::failed;
      error_ = error;
    }
  }

  // The encoder thread's whole life: take jobs until finishing, close the file, settle the status,
  // run the completions.
  void runEncoder(Muxer& muxer) {
    bool failed = false;
    for (;;) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty() || finishing_; });
      // The wait ends with an empty queue only when finishing; jobs still queued at that point are
      // encoded first.
      if (queue_.empty()) break;
      Job job = std::move(queue_.front());
      queue_.pop_front();
      // Encoding runs without the lock, so appends need not wait for it. offsetOf and fail also
      // lock the mutex themselves and would deadlock if it were held here.
      lock.unlock();
      // After a failure the loop still takes jobs and drops them, so their memory is freed and
      // finishWriting still gets its completions.
      if (!failed) {
        auto failure = muxer.place(*job.buffer, job.format->audioFormat(), offsetOf(*job.buffer));
        if (failure) {
          failed = true;
          fail(*failure);
        }
      }
      lock.lock();
      // Subtracted only after the work is done, so the buffer being encoded still counts toward
      // the limit.
      queuedBytes_ -= job.bytes;
    }
    if (failed) {
      muxer.abandon();
    } else if (auto failure = muxer.finish()) {
      fail(*failure);
    }
    std::vector<std::function<void()>> completions;
    {
      std::lock_guard lock(mutex_);
      // Reached with the file closed, so a completion may open it. A status of writing means that
      // nothing has failed.
      if (status_ == AssetWriterStatus::writing) status_ = AssetWriterStatus::completed;
      encoderRunning_ = false;
      completions.swap(completions_);
    }
    if (completions.empty()) return;
    // Keeps the writer alive through its completions; if this is the last
    // reference, the destructor runs here and detaches this thread.
    auto self = weak_from_this().lock();
    // Called without the lock, so a completion may ask for the status or error. If the destructor
    // is already waiting in join, self is null and that wait keeps the members alive instead.
    for (auto& completion : completions) completion();
  }

  const foundation::URL url_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  AssetWriterStatus status_ = AssetWriterStatus::unknown;
  foundation::OptionalError error_;
  std::shared_ptr<FFmpegInput> input_;
  EncoderSettings settings_;
  std::optional<coremedia::Time> sessionStart_;
  std::deque<Job> queue_;
  std::size_t queuedBytes_ = 0;
  bool inputFinished_ = false;
  bool finishing_ = false;
  bool encoderRunning_ = false;
  std::vector<std::function<void()>> completions_;
  std::thread encoder_;
};

bool FFmpegInput::isReadyForMoreMediaData() const {
  // The result is null before addInput and after the writer is gone; the input then reads as not
  // ready.
  auto w = writer();
  return w && w->isReady();
}

bool FFmpegInput::appendSampleBuffer(const coremedia::SampleBufferPtr& buffer) {
  auto w = writer();
  return w && w->append(buffer, hint_);
}

void FFmpegInput::markAsFinished() {
  if (auto w = writer()) w->markInputFinished();
}

class FFmpegBackend final : public Backend {
 public:
  FFmpegBackend() {
    // FFmpeg's own log would land on the program's standard error, whose lines
    // belong to the program; failures reach the caller as errors instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  }

  AssetWriterPtr makeWriter(const foundation::URL& url, const std::string& fileType,
                            foundation::Error* error) override {
    // Only the arguments are checked here; the file is not touched until startWriting. The error
    // pointer may be null, in which case the null result alone reports the failure.
    std::optional<foundation::Error> failure;
    if (!url.isFileURL())
      failure = writerError(kAVErrorUnknown, "The writer can write only to a file URL");
    else if (fileType != kFileTypeAppleM4A)
      failure = writerError(kAVErrorFileFormatNotRecognized,
                            "The file type " + fileType + " cannot be written");
    if (failure) {
      if (error) *error = *failure;
      return nullptr;
    }
    return std::make_shared<FFmpegWriter>(url);
  }

  AssetWriterInputPtr makeInput(const std::string& mediaType, const OutputSettings& settings,
                                coremedia::FormatDescriptionPtr sourceFormatHint) override {
    // Accepts settings as they come; unusable ones are refused later, when canAdd parses them.
    return std::make_shared<FFmpegInput>(mediaType, settings, std::move(sourceFormatHint));
  }
};

}  // namespace

std::shared_ptr<Backend> makeFFmpegBackend() {
  return std::make_shared<FFmpegBackend>();
}

}  // namespace avfoundation
