// The FFmpeg asset writer: files it writes are read back with libavformat and
// libavcodec directly, never through the writer.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <numbers>
#include <random>
#include <thread>

#include "platform/avfoundation/avfoundation.h"
#include "support/test_support.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace avf = avfoundation;
using coremedia::AudioFormat;
using Status = avf::AssetWriterStatus;

namespace {

using testsupport::TempDir;

// The format id must stay the first entry: RefusesWhatItCannotWrite changes the value at index 0.
const avf::OutputSettings kSettings = {{avf::kFormatIDKey, avf::kAudioFormatMPEG4AAC},
                                       {avf::kSampleRateKey, std::int64_t{48000}},
                                       {avf::kNumberOfChannelsKey, std::int64_t{2}},
                                       {avf::kEncoderBitRateKey, std::int64_t{192000}}};

// A sine in every channel, starting at `frame` of its own time line; its time
// stamp may be moved by `jitter` frames without moving the audio.
coremedia::SampleBufferPtr sine(const AudioFormat& format, std::int64_t frame, std::size_t frames,
                                double hz, std::int64_t jitter = 0) {
  // Interleaved and planar samples both fill this one block, so its size has to cover all the
  // channels in either layout.
  std::vector<std::uint8_t> data(frames * format.bytesPerFrame());
  for (std::size_t i = 0; i < frames; ++i) {
    // The phase comes from the absolute frame number, so consecutive buffers join without a jump.
    // The amplitude of 0.5 gives an RMS of about 0.354, which the loudness checks rely on.
    const double v = 0.5 * std::sin(2 * std::numbers::pi * hz * double(frame + std::int64_t(i)) /
                                    format.sampleRate);
    for (std::uint32_t c = 0; c < format.channels; ++c) {
      // Index in samples, not bytes. For frame 3 of channel 1 in a stereo buffer of 480 frames it
      // is 3 * 2 + 1 = 7 when interleaved and 480 + 3 = 483 when planar.
      const std::size_t at = format.interleaved ? i * format.channels + c : c * frames + i;
      switch (format.sampleType) {
        case AudioFormat::SampleType::float32: {
          const float f = float(v);
          std::memcpy(data.data() + at * 4, &f, 4);
          break;
        }
        case AudioFormat::SampleType::int16: {
          const auto s = std::int16_t(std::lround(v * 32767));
          std::memcpy(data.data() + at * 2, &s, 2);
          break;
        }
        case AudioFormat::SampleType::int32: {
          const auto s = std::int32_t(std::llround(v * 2147483647.0));
          std::memcpy(data.data() + at * 4, &s, 4);
          break;
        }
      }
    }
  }
  // The time scale is the sample rate, so one tick is one frame, and a jitter of 96 at 48 kHz
  // moves the stamp by 2 ms.
  return std::make_shared<coremedia::SampleBuffer>(
      std::make_shared<coremedia::FormatDescription>(format),
      coremedia::Time::make(frame + jitter, std::int32_t(format.sampleRate)), std::move(data));
}

struct Recording {
  avf::AssetWriterPtr writer;
  avf::AssetWriterInputPtr input;
};

// Creates a writer with one audio input but does not start it, so that each test can check the
// status before the start, or a start that fails.
Recording open(const std::string& path, const AudioFormat& format) {
  auto backend = avf::makeFFmpegBackend();
  foundation::Error error;
  Recording r;
  r.writer =
      backend->makeWriter(foundation::URL::fileURLWithPath(path), avf::kFileTypeAppleM4A, &error);
  EXPECT_NE(r.writer, nullptr) << error.description();
  r.input = backend->makeInput(avf::kMediaTypeAudio, kSettings,
                               std::make_shared<coremedia::FormatDescription>(format));
  r.input->setExpectsMediaDataInRealTime(true);
  EXPECT_TRUE(r.writer->canAddInput(r.input));
  r.writer->addInput(r.input);
  return r;
}

// Appends as a real-time source would: each buffer once the input is ready.
void feed(const Recording& r, const coremedia::SampleBufferPtr& buffer) {
  // The limit keeps a stuck encoder from hanging the test: the wait ends and the append below is
  // tried anyway.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!r.input->isReadyForMoreMediaData() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(r.input->appendSampleBuffer(buffer));
}

// Marks the input finished and waits for the finish; the completion must come
// on another thread.
Status finish(const Recording& r) {
  r.input->markAsFinished();
  // Carries the id of the completing thread, which shows both that the completion ran and where. A
  // promise can be set only once, so a second completion would throw.
  std::promise<std::thread::id> done;
  r.writer->finishWriting([&] { done.set_value(std::this_thread::get_id()); });
  auto future = done.get_future();
  EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
  // Read after the completion has run, when the outcome is settled.
  return r.writer->status();
}

struct ReadBack {
  bool opened = false;
  int streams = 0;
  AVCodecID codec = AV_CODEC_ID_NONE;
  int sampleRate = 0;
  int channels = 0;
  std::int64_t bitRate = 0;
  double duration = 0;
  std::vector<float> left;  // the first channel, decoded
  // Needs a sample rate from a stream that was read; it is 0 until then.
  double seconds(std::size_t frames) const { return double(frames) / sampleRate; }
};

// Takes the metadata from the first stream, then decodes that stream to the end. A file that
// cannot be opened records a test failure and returns the defaults.
ReadBack readBack(const std::string& path) {
  ReadBack out;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  avformat_find_stream_info(format, nullptr);
  out.opened = true;
  out.streams = int(format->nb_streams);
  // A container without tracks still counts as opened, which FinishWithNothingAppended accepts.
  if (out.streams == 0) {
    avformat_close_input(&format);
    return out;
  }
  const AVStream* stream = format->streams[0];
  const AVCodecParameters* par = stream->codecpar;
  out.codec = par->codec_id;
  out.sampleRate = par->sample_rate;
  out.channels = par->ch_layout.nb_channels;
  out.bitRate = par->bit_rate;
  // The stream's duration is in units of its own time base: 96000 ticks of 1/48000 are 2.0 s. When
  // it is missing or zero, the container's duration is used, in units of 1/AV_TIME_BASE seconds.
  out.duration = stream->duration > 0 ? double(stream->duration) * av_q2d(stream->time_base)
                                      : double(format->duration) / AV_TIME_BASE;

  const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
  AVCodecContext* codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(codec, par);
  // The codec parameters carry no time base, so the decoder has to be told the unit of the
  // packets' time stamps.
  codec->pkt_timebase = stream->time_base;
  avcodec_open2(codec, decoder, nullptr);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto drain = [&] {
    // One packet may give no frame or several, so this reads until the decoder wants more input or
    // has reached its end.
    while (avcodec_receive_frame(codec, frame) == 0) {
      const auto* samples = reinterpret_cast<const float*>(frame->extended_data[0]);
      // In planar float the first data plane is the first channel alone. Samples in another format
      // are not collected, which leaves `left` empty.
      if (codec->sample_fmt == AV_SAMPLE_FMT_FLTP)
        out.left.insert(out.left.end(), samples, samples + frame->nb_samples);
    }
  };
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == 0 && avcodec_send_packet(codec, packet) >= 0) drain();
    av_packet_unref(packet);
  }
  // A null packet switches the decoder to draining. Without it, frames still held inside would be
  // lost and the audio would read back too short.
  avcodec_send_packet(codec, nullptr);
  drain();
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  return out;
}

// The tone's frequency from the rising zero crossings of [from, to) seconds.
double pitch(const ReadBack& r, double from, double to) {
  // Sample indexes of the range. The loop starts at a + 1 because it compares each sample with the
  // one before it.
  const auto a = std::size_t(from * r.sampleRate), b = std::size_t(to * r.sampleRate);
  int rising = 0;
  std::size_t first = 0, last = 0;
  for (std::size_t i = a + 1; i < b && i < r.left.size(); ++i) {
    if (r.left[i - 1] < 0 && r.left[i] >= 0) {
      if (rising++ == 0) first = i;
      last = i;
    }
  }
  // N rising crossings enclose N - 1 whole periods. At 1 kHz, 1800 crossings lie 1799 periods or
  // 1.799 s apart, which gives 1000 Hz. Fewer than two crossings enclose no period and give 0.
  return rising > 1 ? (rising - 1) / r.seconds(last - first) : 0;
}

double rms(const ReadBack& r, double from, double to) {
  const auto a = std::size_t(from * r.sampleRate);
  // Cut to the audio that was decoded; a range wholly past its end gives 0.
  const auto b = std::min(std::size_t(to * r.sampleRate), r.left.size());
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double(r.left[i]) * r.left[i];
  return b > a ? std::sqrt(sum / double(b - a)) : 0;
}

struct FormatCase {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  AudioFormat format;
};

class FFmpegWriterFormats : public testing::TestWithParam<FormatCase> {};

}  // namespace

// Two seconds of a 1 kHz tone in 10 ms buffers, whose time stamps jitter by up to
// 2 ms: the file holds one 48 kHz stereo AAC track of the same length and pitch.
TEST_P(FFmpegWriterFormats, WritesTheAppendedAudio) {
  TempDir dir;
  const AudioFormat format = GetParam().format;
  const auto rate = std::int64_t(format.sampleRate);
  const auto path = dir.file("out.m4a");
  auto r = open(path, format);
  EXPECT_EQ(r.writer->status(), Status::unknown);
  ASSERT_TRUE(r.writer->startWriting()) << r.writer->error()->description();
  EXPECT_EQ(r.writer->status(), Status::writing);
  r.writer->startSessionAtSourceTime(coremedia::Time::make(0, std::int32_t(rate)));

  // The fixed seed gives the same jitter in each run.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> jitter(-rate / 500, rate / 500);
  // Whole frames in 10 ms: 441 at 44.1 kHz, 960 at 96 kHz. Both divide two seconds evenly, so 200
  // buffers make up the tone. The first one gets no jitter, so the audio begins exactly at the
  // session start.
  const std::size_t chunk = std::size_t(rate / 100);
  for (std::int64_t frame = 0; frame < 2 * rate; frame += std::int64_t(chunk))
    feed(r, sine(format, frame, chunk, 1000, frame ? jitter(random) : 0));
  EXPECT_EQ(finish(r), Status::completed);
  EXPECT_FALSE(r.writer->error());
  // Once finished, the input turns down further audio.
  EXPECT_FALSE(r.input->appendSampleBuffer(sine(format, 2 * rate, chunk, 1000)));

  const auto file = readBack(path);
  EXPECT_EQ(file.streams, 1);
  EXPECT_EQ(file.codec, AV_CODEC_ID_AAC);
  EXPECT_EQ(file.sampleRate, 48000);
  EXPECT_EQ(file.channels, 2);
  // The configured rate is a target for the encoder, so anything from 153.6 to 230.4 kbit/s
  // passes.
  EXPECT_NEAR(double(file.bitRate), 192000, 192000 * 0.2);
  // An AAC frame holds 1024 samples, about 21 ms at 48 kHz, so the length can be off by a frame.
  EXPECT_NEAR(file.duration, 2.0, 0.03);
  EXPECT_NEAR(file.seconds(file.left.size()), 2.0, 0.03);
  // The first and last 0.1 s are left out, so the edges of the tone do not affect the count.
  EXPECT_NEAR(pitch(file, 0.1, 1.9), 1000, 5);
  // Jitter inserts nothing: the tone never drops out.
  for (double t = 0.05; t < 1.9; t += 0.05) EXPECT_GT(rms(file, t, t + 0.05), 0.2) << "at " << t;
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, FFmpegWriterFormats,
    testing::Values(FormatCase{"float32_48k_stereo", {48000, 2, AudioFormat::SampleType::float32}},
                    FormatCase{"int16_44k1_stereo", {44100, 2, AudioFormat::SampleType::int16}},
                    FormatCase{"int32_48k_mono", {48000, 1, AudioFormat::SampleType::int32}},
                    FormatCase{"float32_96k_planar",
                               {96000, 2, AudioFormat::SampleType::float32, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// A buffer dropped upstream leaves a gap in the time stamps: the file holds
// silence of the gap's length, and the audio after it stays at its own time.
TEST(FFmpegWriter, GapInTimeStampsBecomesSilence) {
  TempDir dir;
  const AudioFormat format;
  const auto path = dir.file("gap.m4a");
  auto r = open(path, format);
  ASSERT_TRUE(r.writer->startWriting());
  // A capture clock in nanoseconds, far from zero.
  const std::int64_t start = 1000 * 1'000'000'000ll;
  // Rebuilds the buffer with a nanosecond stamp in place of the frame-based one from sine(). Frame
  // 480 gets start + 10,000,000 ns; the tone itself is unchanged.
  auto at = [&](std::int64_t frame) {
    auto tone = sine(format, frame, 480, 1000);
    return std::make_shared<coremedia::SampleBuffer>(
        tone->formatDescription(),
        coremedia::Time::make(start + frame * 1'000'000'000ll / 48000, 1'000'000'000),
        tone->data());
  };
  // The session starts at the first buffer's stamp, so 1000 s on the capture clock becomes time 0
  // in the file.
  r.writer->startSessionAtSourceTime(coremedia::Time::make(start, 1'000'000'000));
  for (std::int64_t f = 0; f < 48000; f += 480) feed(r, at(f));
  // Frames 48000 to 71999 are skipped, a gap from 1.0 s to 1.5 s. The file lasts 2.5 s although
  // only 2.0 s were appended.
  for (std::int64_t f = 72000; f < 120000; f += 480) feed(r, at(f));
  EXPECT_EQ(finish(r), Status::completed);

  const auto file = readBack(path);
  EXPECT_NEAR(file.duration, 2.5, 0.03);
  EXPECT_NEAR(file.seconds(file.left.size()), 2.5, 0.03);
  EXPECT_GT(rms(file, 0.1, 0.95), 0.3);
  // The window stays 50 ms inside the gap, away from the sound that encoding can smear across its
  // edges.
  EXPECT_LT(rms(file, 1.05, 1.45), 0.01);
  EXPECT_GT(rms(file, 1.55, 2.4), 0.3);
  // The second tone starts where its time stamp says, not where the first ended.
  std::size_t onset = std::size_t(1.2 * 48000);
  while (onset < file.left.size() && std::fabs(file.left[onset]) < 0.1) ++onset;
  // The search began at 1.2 s, inside the silence. A sine of amplitude 0.5 at 1 kHz passes 0.1
  // after about 0.03 ms, so the threshold hardly shifts the onset.
  EXPECT_NEAR(file.seconds(onset), 1.5, 0.005);
  EXPECT_NEAR(pitch(file, 1.6, 2.4), 1000, 5);
}

TEST(FFmpegWriter, FileThatCannotBeCreatedFailsTheWriter) {
  TempDir dir;
  // The parent directory does not exist. Creating the writer and adding the input still succeed,
  // and the error appears only at startWriting().
  const auto path = dir.file("missing/out.m4a");
  auto r = open(path, AudioFormat{});
  EXPECT_FALSE(r.writer->startWriting());
  EXPECT_EQ(r.writer->status(), Status::failed);
  ASSERT_TRUE(r.writer->error());
  EXPECT_EQ(r.writer->error()->domain(), "NSPOSIXErrorDomain");
  EXPECT_EQ(r.writer->error()->code(), ENOENT);
  EXPECT_NE(r.writer->error()->description().find(path), std::string::npos);
  EXPECT_FALSE(r.input->isReadyForMoreMediaData());
  EXPECT_FALSE(r.input->appendSampleBuffer(sine(AudioFormat{}, 0, 480, 1000)));
  // Finishing a writer that never started still runs the completion, and the status stays failed.
  EXPECT_EQ(finish(r), Status::failed);
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A file system that stops taking data part-way (here a file-size limit): the
// write error puts the writer in the failed state, and the finish still completes.
TEST(FFmpegWriter, WriteErrorFailsTheWriter) {
  TempDir dir;
  const auto path = dir.file("limited.m4a");
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
  // with EFBIG, the code checked below.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit is lowered, so it can be raised again without privileges. Ten seconds at
  // the configured 192 kbit/s come to about 240 kB, well past these 64 KiB.
  limited.rlim_cur = 64 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

  auto r = open(path, AudioFormat{});
  ASSERT_TRUE(r.writer->startWriting());
  r.writer->startSessionAtSourceTime(coremedia::Time::make(0, 48000));
  for (std::int64_t f = 0; f < 10 * 48000 && r.writer->status() == Status::writing; f += 4800) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // feed() does not fit here, as it expects the append to succeed. The writer may fail during
    // the wait, so the status also ends the wait, and the result of the append is ignored.
    while (!r.input->isReadyForMoreMediaData() && r.writer->status() == Status::writing &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    r.input->appendSampleBuffer(sine(AudioFormat{}, f, 4800, 440));
  }
  const Status status = finish(r);
  // Put back before the checks, because the limit and the signal setting hold for the whole
  // process and the ASSERT below can return early.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(status, Status::failed);
  ASSERT_TRUE(r.writer->error());
  EXPECT_EQ(r.writer->error()->domain(), "NSPOSIXErrorDomain");
  EXPECT_EQ(r.writer->error()->code(), EFBIG);
  EXPECT_FALSE(r.input->appendSampleBuffer(sine(AudioFormat{}, 0, 480, 440)));
}

// After a stall the capture hands over the sound server's whole backlog at
// once, up to 4 MiB (about 11 s of float stereo): the queue takes all of it.
// Beyond twice that it is full and reads as not ready until the encoder
// catches up, so memory stays bounded, and nothing it took is lost.
TEST(FFmpegWriter, TakesAStallsBacklogWholeAndOnlyAFullQueueReadsAsNotReady) {
  TempDir dir;
  const auto path = dir.file("fast.m4a");
  const AudioFormat format;
  std::vector<coremedia::SampleBufferPtr> buffers;
  // All 40 s are built beforehand, so the loop below spends its time on appending and can outrun
  // the encoder.
  for (std::int64_t f = 0; f < 40 * 48000; f += 480) buffers.push_back(sine(format, f, 480, 1000));
  auto r = open(path, format);
  ASSERT_TRUE(r.writer->startWriting());
  r.writer->startSessionAtSourceTime(coremedia::Time::make(0, 48000));
  std::size_t accepted = 0;
  while (accepted < buffers.size() && r.input->isReadyForMoreMediaData())
    ASSERT_TRUE(r.input->appendSampleBuffer(buffers[accepted++]));
  ASSERT_LT(accepted, buffers.size()) << "the queue never filled";
  const double queuedSeconds = double(accepted) * 480 / 48000;
  // Float stereo at 48 kHz takes 384,000 bytes a second, so twice 4 MiB is about 21.8 s. The upper
  // bound leaves room for what the encoder takes out while the queue fills.
  EXPECT_GE(queuedSeconds, 21.0);
  EXPECT_LT(queuedSeconds, 30.0);
  // The encoder drains the queue, and the input takes buffers again.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!r.input->isReadyForMoreMediaData() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(r.input->appendSampleBuffer(buffers[accepted++]));
  const double acceptedSeconds = double(accepted) * 480 / 48000;
  EXPECT_EQ(finish(r), Status::completed);
  // The file must last as long as all the accepted buffers, including the one taken after the
  // queue had been full.
  EXPECT_NEAR(readBack(path).duration, acceptedSeconds, 0.03);
}

TEST(FFmpegWriter, FinishWithNothingAppended) {
  TempDir dir;
  const auto path = dir.file("empty.m4a");
  auto r = open(path, AudioFormat{});
  ASSERT_TRUE(r.writer->startWriting());
  r.writer->startSessionAtSourceTime(coremedia::Time::make(0, 48000));
  EXPECT_EQ(finish(r), Status::completed);
  // An M4A without samples: the muxer leaves out the empty track.
  const auto file = readBack(path);
  EXPECT_TRUE(file.opened);
  EXPECT_LE(file.streams, 1);
  // Room for less than two AAC frames of 1024 samples, in case the encoder writes some padding.
  EXPECT_LT(file.left.size(), 2048u);
}

TEST(FFmpegWriter, RefusesWhatItCannotWrite) {
  auto backend = avf::makeFFmpegBackend();
  foundation::Error error;
  // An unsupported file type is refused at creation, with a null writer and the error filled in.
  EXPECT_EQ(backend->makeWriter(foundation::URL::fileURLWithPath("/tmp/x.mov"),
                                "com.apple.quicktime-movie", &error),
            nullptr);
  EXPECT_EQ(error.domain(), "AVFoundationErrorDomain");

  auto writer = backend->makeWriter(foundation::URL::fileURLWithPath("/tmp/x.m4a"),
                                    avf::kFileTypeAppleM4A, &error);
  ASSERT_NE(writer, nullptr);
  avf::OutputSettings notAAC = kSettings;
  notAAC[0].second = std::uint32_t{0x6C70636D};  // 'lpcm'
  // A null format description is no reason for refusal, as the accepted input below has one too.
  // Here the cause is the format id, and in the next check the media type.
  EXPECT_FALSE(writer->canAddInput(backend->makeInput(avf::kMediaTypeAudio, notAAC, nullptr)));
  EXPECT_FALSE(writer->canAddInput(backend->makeInput("vide", kSettings, nullptr)));
  auto input = backend->makeInput(avf::kMediaTypeAudio, kSettings, nullptr);
  ASSERT_TRUE(writer->canAddInput(input));
  writer->addInput(input);
  // The same settings were accepted before addInput(), so this refusal comes from the input
  // already present: a writer takes one audio input.
  EXPECT_FALSE(writer->canAddInput(backend->makeInput(avf::kMediaTypeAudio, kSettings, nullptr)));
}
