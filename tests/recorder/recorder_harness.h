// In-process harness for the recorder: the scripted capture and writer
// backends, the standard streams captured, and the process exit observed (the
// exiting thread is parked, as a real exit would end it).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/system_audio_recorder.h"
#include "platform/avfoundation/scripted_writer.h"
#include "platform/capture/scripted_capture.h"
#include "platform/osinfo/osinfo.h"
#include "support/test_support.h"

namespace recorder::testing {

using namespace std::chrono_literals;
using testsupport::readFile;

inline constexpr auto kWait = 10s;

struct Observed {
  std::mutex mutex;
  std::condition_variable changed;
  std::string standardOutput;
  std::string standardError;
  std::vector<int> exits;
};

// The exit's thread never comes back. Parked on a dispatch semaphore, it tells
// the worker pool that it blocks, so later tests still find running workers.
[[noreturn]] inline void parkForever() {
  dispatch::Semaphore never(0);
  for (;;) never.wait(dispatch::kTimeForever);
}

class RecorderHarness : public ::testing::Test {
 protected:
  RecorderHarness() : observed_(std::make_shared<Observed>()) {
    captureBackend = std::make_shared<capture::ScriptedBackend>();
    writerBackend = std::make_shared<avfoundation::ScriptedWriterBackend>();
    capture::installBackend(captureBackend);
    avfoundation::installBackend(writerBackend);
    osinfo::setStandardStreamsCapture([observed = observed_](int fd, const std::string& text) {
      std::lock_guard lock(observed->mutex);
      (fd == 1 ? observed->standardOutput : observed->standardError) += text;
      observed->changed.notify_all();
    });
    osinfo::setExitHandler([observed = observed_](int status) {
      {
        std::lock_guard lock(observed->mutex);
        observed->exits.push_back(status);
        observed->changed.notify_all();
      }
      parkForever();
    });
  }

  ~RecorderHarness() override {
    // A late exit from this test's recorder must neither end the test process
    // nor be counted by the next test.
    osinfo::setExitHandler([](int) { parkForever(); });
    osinfo::setStandardStreamsCapture([](int, const std::string&) {});
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  std::shared_ptr<SystemAudioRecorder> makeRecorder(std::optional<std::string> readyPath = {},
                                                    std::optional<std::string> stopPath = {}) {
    return SystemAudioRecorder::create(foundation::URL::fileURLWithPath(path("out.m4a")),
                                       std::move(readyPath), std::move(stopPath));
  }

  // start() on a thread of its own; the future carries its exception.
  static std::future<void> startAsync(const std::shared_ptr<SystemAudioRecorder>& recorder) {
    return std::async(std::launch::async, [recorder] { recorder->start(); });
  }

  // A recorder whose start has completed, on one display.
  std::shared_ptr<SystemAudioRecorder> startRunning(std::optional<std::string> readyPath = {},
                                                    std::optional<std::string> stopPath = {}) {
    captureBackend->setDisplays({{1, "main", 2, 2}});
    auto recorder = makeRecorder(std::move(readyPath), std::move(stopPath));
    auto started = startAsync(recorder);
    EXPECT_EQ(started.wait_for(kWait), std::future_status::ready);
    started.get();
    return recorder;
  }

  // Runs a callback on the recorder's sample queue, as the stream does.
  static void onSampleQueue(const std::shared_ptr<capture::ScriptedStream>& stream,
                            std::function<void()> work) {
    stream->outputs().at(0).queue->async(std::move(work));
  }

  // Waits until the writer double has accepted `count` buffers.
  bool waitForAppended(std::size_t count) {
    for (auto deadline = std::chrono::steady_clock::now() + kWait;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      if (writerBackend->record().appended.size() >= count) return true;
    }
    return false;
  }

  std::size_t captureCalls(const std::string& call) const {
    const auto calls = captureBackend->calls();
    return std::size_t(std::count(calls.begin(), calls.end(), call));
  }

  static void stopAsync(const std::shared_ptr<SystemAudioRecorder>& recorder) {
    dispatch::detachTask([recorder] { recorder->stop(); });
  }

  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kWait) {
    std::unique_lock lock(observed_->mutex);
    if (!observed_->changed.wait_for(lock, timeout, [&] { return !observed_->exits.empty(); }))
      return std::nullopt;
    return observed_->exits.front();
  }

  bool waitForExits(std::size_t count) {
    std::unique_lock lock(observed_->mutex);
    return observed_->changed.wait_for(lock, kWait,
                                       [&] { return observed_->exits.size() >= count; });
  }

  std::vector<int> exits() {
    std::lock_guard lock(observed_->mutex);
    return observed_->exits;
  }

  bool waitForStandardError(const std::string& text, std::size_t count = 1) {
    std::unique_lock lock(observed_->mutex);
    return observed_->changed.wait_for(
        lock, kWait, [&] { return occurrences(observed_->standardError, text) >= count; });
  }

  std::string standardOutput() {
    std::lock_guard lock(observed_->mutex);
    return observed_->standardOutput;
  }
  std::string standardError() {
    std::lock_guard lock(observed_->mutex);
    return observed_->standardError;
  }

  static std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
  }

  static void touch(const std::string& file) { std::ofstream(file) << "old"; }
  static bool exists(const std::string& file) { return std::filesystem::exists(file); }

  std::shared_ptr<capture::ScriptedBackend> captureBackend;
  std::shared_ptr<avfoundation::ScriptedWriterBackend> writerBackend;

 private:
  std::shared_ptr<Observed> observed_;
  testsupport::TempDir dir_{"recorder-test"};
};

inline coremedia::FormatDescriptionPtr pcmFormat() {
  static const auto format = std::make_shared<const coremedia::FormatDescription>(
      coremedia::AudioFormat{48000, 2, coremedia::AudioFormat::SampleType::float32, true});
  return format;
}

// 1024 frames of silence at `frame` on a 48 kHz time line.
inline coremedia::SampleBufferPtr audioBuffer(std::int64_t frame, bool ready = true,
                                              bool withFormat = true) {
  return std::make_shared<const coremedia::SampleBuffer>(
      withFormat ? pcmFormat() : nullptr, coremedia::Time::make(frame, 48000),
      std::vector<std::uint8_t>(1024 * 8), ready);
}

}  // namespace recorder::testing
