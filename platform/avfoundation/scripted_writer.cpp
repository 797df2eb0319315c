/*
 * Simulates an asset writer in memory, with failures chosen in advance. The backend and the
 * writers and inputs it makes share one State, whose single mutex guards the faults, the counters,
 * the event log and each writer's status. A buffer gets from an input into the record only while
 * the attached writer is writing, so addInput and startWriting have to come first. Finishing runs
 * on a detached thread, which settles the status, calls the completion and then wakes whoever
 * waits for it.
 */
#include "platform/avfoundation/scripted_writer.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace avfoundation {

struct ScriptedWriterBackend::State {
  mutable std::mutex mutex;
  mutable std::condition_variable finished;
  ScriptedWriterFaults faults;
  ScriptedWriterRecord record;
  std::size_t appends = 0;
  std::size_t readyQueries = 0;
  std::size_t pendingFinishes = 0;

  // The caller must already hold the mutex. It isn't recursive, so locking here would deadlock the
  // methods that log while holding it.
  void add(ScriptedWriterEvent::Kind kind, bool ok = true, coremedia::Time time = {},
           AssetWriterStatus status = AssetWriterStatus::unknown) {
    record.events.push_back({kind, time, ok, status});
  }
};

namespace {

using State = ScriptedWriterBackend::State;
using Kind = ScriptedWriterEvent::Kind;

class ScriptedWriter;

class ScriptedInput final : public AssetWriterInput {
 public:
  ScriptedInput(std::shared_ptr<State> state, std::size_t index, std::string mediaType,
                OutputSettings settings, coremedia::FormatDescriptionPtr hint)
      : state_(std::move(state)),
        index_(index),
        mediaType_(std::move(mediaType)),
        settings_(std::move(settings)),
        hint_(std::move(hint)) {}

  void setExpectsMediaDataInRealTime(bool value) override {
    std::lock_guard lock(state_->mutex);
    expectsRealTime_ = value;
    state_->record.inputs[index_].expectsMediaDataInRealTime = value;
    state_->add(Kind::setExpectsRealTime, value);
  }
  bool expectsMediaDataInRealTime() const override {
    std::lock_guard lock(state_->mutex);
    return expectsRealTime_;
  }
  bool isReadyForMoreMediaData() const override;
  bool appendSampleBuffer(const coremedia::SampleBufferPtr& buffer) override;
  void markAsFinished() override {
    std::lock_guard lock(state_->mutex);
    finished_ = true;
    state_->add(Kind::markAsFinished);
  }
  const std::string& mediaType() const override { return mediaType_; }
  const OutputSettings& outputSettings() const override { return settings_; }
  const coremedia::FormatDescriptionPtr& sourceFormatHint() const override { return hint_; }

  // Guarded by the state's mutex.
  ScriptedWriter* writer_ = nullptr;
  bool finished_ = false;

 private:
  std::shared_ptr<State> state_;
  std::size_t index_;
  std::string mediaType_;
  OutputSettings settings_;
  coremedia::FormatDescriptionPtr hint_;
  bool expectsRealTime_ = false;
};

class ScriptedWriter final : public AssetWriter,
                             public std::enable_shared_from_this<ScriptedWriter> {
 public:
  ScriptedWriter(std::shared_ptr<State> state, foundation::URL url)
      : state_(std::move(state)), url_(std::move(url)) {}
  ~ScriptedWriter() override {
    std::lock_guard lock(state_->mutex);
    // The writer owns its input, and the input points back with a raw pointer to avoid a cycle. An
    // input that outlives its writer then sees null and refuses buffers instead of reading a
    // destroyed object.
    if (input_) input_->writer_ = nullptr;
  }

  bool canAddInput(const AssetWriterInputPtr& input) const override {
    std::lock_guard lock(state_->mutex);
    const bool ok = !state_->faults.refuseInput && !input_ &&
                    status_ == AssetWriterStatus::unknown &&
                    std::dynamic_pointer_cast<ScriptedInput>(input) != nullptr;
    state_->add(Kind::canAddInput, ok);
    return ok;
  }

  void addInput(const AssetWriterInputPtr& input) override {
    auto scripted = std::dynamic_pointer_cast<ScriptedInput>(input);
    std::lock_guard lock(state_->mutex);
    state_->add(Kind::addInput, scripted != nullptr);
    if (!scripted || input_) return;
    input_ = scripted;
    input_->writer_ = this;
  }

  bool startWriting() override {
    std::lock_guard lock(state_->mutex);
    bool ok = status_ == AssetWriterStatus::unknown;
    if (ok && state_->faults.startError) {
      status_ = AssetWriterStatus::failed;
      error_ = state_->faults.startError;
      ok = false;
    } else if (ok) {
      status_ = AssetWriterStatus::writing;
    }
    state_->add(Kind::startWriting, ok);
    return ok;
  }

  void startSessionAtSourceTime(coremedia::Time time) override {
    std::lock_guard lock(state_->mutex);
    state_->add(Kind::startSession, true, time);
  }

  void finishWriting(std::function<void()> completion) override {
    std::chrono::milliseconds delay;
    {
      std::lock_guard lock(state_->mutex);
      if (input_) input_->finished_ = true;
      finishing_ = true;
      delay = state_->faults.finishDelay;
      state_->add(Kind::finishWriting);
      // Counted before the thread exists, so a wait that begins right after this call can't find
      // zero and return early.
      ++state_->pendingFinishes;
    }
    // The captured shared pointer keeps the writer, and through it the State, alive for the thread
    // even if the caller drops both.
    std::thread([self = shared_from_this(), delay, completion = std::move(completion)] {
      std::this_thread::sleep_for(delay);
      self->completeFinish();
      // Runs without the mutex, so the completion may call status, error or record. The count
      // drops only afterwards, so a successful wait means the completion has returned; waiting
      // from inside it could only time out.
      if (completion) completion();
      std::lock_guard lock(self->state_->mutex);
      --self->state_->pendingFinishes;
      self->state_->finished.notify_all();
    }).detach();
  }

  AssetWriterStatus status() const override {
    std::lock_guard lock(state_->mutex);
    return status_;
  }
  foundation::OptionalError error() const override {
    std::lock_guard lock(state_->mutex);
    return error_;
  }
  const foundation::URL& outputURL() const override { return url_; }

  // Guarded by the state's mutex.
  AssetWriterStatus status_ = AssetWriterStatus::unknown;
  foundation::OptionalError error_;
  // The status stays writing until the finish delay is over, so this flag is what turns away
  // appends and ready queries in the meantime.
  bool finishing_ = false;

 private:
  void completeFinish() {
    std::lock_guard lock(state_->mutex);
    // A writer that failed on an append keeps that first error. One that was never started stays
    // unknown, which the event still logs as ok.
    if (status_ == AssetWriterStatus::writing) {
      if (state_->faults.finishError) {
        status_ = AssetWriterStatus::failed;
        error_ = state_->faults.finishError;
      } else {
        status_ = AssetWriterStatus::completed;
      }
    }
    state_->add(Kind::finishCompleted, status_ != AssetWriterStatus::failed, {}, status_);
  }

  std::shared_ptr<State> state_;
  foundation::URL url_;
  std::shared_ptr<ScriptedInput> input_;
};

bool ScriptedInput::isReadyForMoreMediaData() const {
  std::lock_guard lock(state_->mutex);
  // Every query takes a number, whatever the answer, counted over all inputs of the backend. With
  // notReadyAtQueries holding 2, a writing writer's queries 1 to 3 answer true, false, true.
  const std::size_t query = ++state_->readyQueries;
  const auto& faults = state_->faults;
  const bool ok = !faults.neverReady && !faults.notReadyAtQueries.contains(query) && !finished_ &&
                  writer_ && !writer_->finishing_ && writer_->status_ == AssetWriterStatus::writing;
  state_->add(Kind::isReady, ok);
  return ok;
}

bool ScriptedInput::appendSampleBuffer(const coremedia::SampleBufferPtr& buffer) {
  std::lock_guard lock(state_->mutex);
  const std::size_t number = ++state_->appends;
  const coremedia::Time time = buffer ? buffer->presentationTimeStamp() : coremedia::Time{};
  bool ok = buffer && !finished_ && writer_ && !writer_->finishing_ &&
            writer_->status_ == AssetWriterStatus::writing;
  // The number counts refused appends too. With failAppend at 3, appends 1 and 2 are accepted, the
  // third fails the writer, and the fourth is refused by the status check above. If the third is
  // already refused, say for a null buffer, the fault doesn't carry over to the fourth.
  if (ok && state_->faults.failAppend == number) {
    writer_->status_ = AssetWriterStatus::failed;
    writer_->error_ = state_->faults.appendError;
    ok = false;
  }
  if (ok) state_->record.appended.push_back(buffer);
  state_->add(Kind::append, ok, time);
  return ok;
}

}  // namespace

ScriptedWriterBackend::ScriptedWriterBackend(ScriptedWriterFaults faults)
    : state_(std::make_shared<State>()) {
  state_->faults = std::move(faults);
}

ScriptedWriterBackend::~ScriptedWriterBackend() = default;

void ScriptedWriterBackend::setFaults(ScriptedWriterFaults faults) {
  std::lock_guard lock(state_->mutex);
  // The append and query counters keep running: after two appends, a failAppend of 3 hits the next
  // one and a failAppend of 1 can't match any more.
  state_->faults = std::move(faults);
}

ScriptedWriterRecord ScriptedWriterBackend::record() const {
  std::lock_guard lock(state_->mutex);
  return state_->record;
}

std::vector<ScriptedWriterEvent::Kind> ScriptedWriterBackend::eventKinds() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Kind> kinds;
  for (const auto& event : state_->record.events) kinds.push_back(event.kind);
  return kinds;
}

bool ScriptedWriterBackend::waitForFinishCompletions(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Covers the finishes of all writers this backend made. Returns true at once when none is
  // pending, and false if the timeout passes first.
  return state_->finished.wait_for(lock, timeout, [&] { return state_->pendingFinishes == 0; });
}

AssetWriterPtr ScriptedWriterBackend::makeWriter(const foundation::URL& url,
                                                 const std::string& fileType,
                                                 foundation::Error* error) {
  std::lock_guard lock(state_->mutex);
  state_->record.writers.push_back({url.absoluteString(), fileType});
  if (state_->faults.createError) {
    if (error) *error = *state_->faults.createError;
    state_->add(Kind::makeWriter, false);
    return nullptr;
  }
  state_->add(Kind::makeWriter, true);
  return std::make_shared<ScriptedWriter>(state_, url);
}

AssetWriterInputPtr ScriptedWriterBackend::makeInput(
    const std::string& mediaType, const OutputSettings& settings,
    coremedia::FormatDescriptionPtr sourceFormatHint) {
  std::lock_guard lock(state_->mutex);
  // Position of the entry pushed next, 0 for the first. It stays valid because entries are never
  // removed.
  const std::size_t index = state_->record.inputs.size();
  state_->record.inputs.push_back({mediaType, settings, sourceFormatHint, false});
  state_->add(Kind::makeInput);
  return std::make_shared<ScriptedInput>(state_, index, mediaType, settings,
                                         std::move(sourceFormatHint));
}

}  // namespace avfoundation
