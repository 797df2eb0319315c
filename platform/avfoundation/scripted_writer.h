// A scripted asset writer for in-process tests: it writes no file, records every
// call in order and fails where the test tells it to. Thread-safe.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/avfoundation/avfoundation.h"

namespace avfoundation {

// What the scripted writer gets wrong; every switch is off by default.
struct ScriptedWriterFaults {
  // makeWriter returns null and hands out this error.
  foundation::OptionalError createError;
  // canAddInput answers false.
  bool refuseInput = false;
  // startWriting returns false; the writer is failed with this error.
  foundation::OptionalError startError;
  // The append with this 1-based number (counted over all appends) returns false
  // and fails the writer with appendError.
  std::optional<std::size_t> failAppend;
  foundation::Error appendError = foundation::Error::withDescription(
      "AVFoundationErrorDomain", -11800, "The operation could not be completed");
  // finishWriting ends in the failed state with this error, set before the completion runs.
  foundation::OptionalError finishError;
  // isReadyForMoreMediaData answers false always, or at these 1-based queries.
  bool neverReady = false;
  std::set<std::size_t> notReadyAtQueries;
  // How long the finish takes before its completion runs (on another thread).
  std::chrono::milliseconds finishDelay{0};
};

struct ScriptedWriterEvent {
  enum class Kind {
    makeWriter,  // ok: a writer was made
    makeInput,
    setExpectsRealTime,  // ok: the value set
    canAddInput,         // ok: the answer
    addInput,
    startWriting,  // ok: the result
    startSession,  // time: the source time
    isReady,       // ok: the answer
    append,        // time: the buffer's presentation time; ok: the result
    markAsFinished,
    finishWriting,
    finishCompleted,  // the completion is about to run; status: the final status
  };
  Kind kind;
  coremedia::Time time{};
  bool ok = true;
  AssetWriterStatus status = AssetWriterStatus::unknown;
};

struct ScriptedWriterRecord {
  struct Writer {
    std::string url;  // absolute string
    std::string fileType;
  };
  struct Input {
    std::string mediaType;
    OutputSettings outputSettings;
    coremedia::FormatDescriptionPtr sourceFormatHint;
    bool expectsMediaDataInRealTime = false;
  };
  std::vector<ScriptedWriterEvent> events;
  std::vector<Writer> writers;  // in the order they were made (failed attempts included)
  std::vector<Input> inputs;    // in the order they were made
  std::vector<coremedia::SampleBufferPtr> appended;  // the buffers accepted
};

class ScriptedWriterBackend : public Backend {
 public:
  explicit ScriptedWriterBackend(ScriptedWriterFaults faults = {});
  ~ScriptedWriterBackend() override;

  // Replaces the faults for the calls that follow.
  void setFaults(ScriptedWriterFaults faults);
  ScriptedWriterRecord record() const;
  std::vector<ScriptedWriterEvent::Kind> eventKinds() const;
  // Waits until every finish completion has run, up to the timeout.
  bool waitForFinishCompletions(std::chrono::milliseconds timeout) const;

  AssetWriterPtr makeWriter(const foundation::URL& url, const std::string& fileType,
                            foundation::Error* error) override;
  AssetWriterInputPtr makeInput(const std::string& mediaType, const OutputSettings& settings,
                                coremedia::FormatDescriptionPtr sourceFormatHint) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace avfoundation
