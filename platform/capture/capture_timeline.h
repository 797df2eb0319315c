// Places captured audio on the uptime clock. A sound server delivers frames in
// chunks, late and irregularly: after a suspend or a stall it delivers nothing
// for a while, and a server that resumes may hand a new stream its whole
// backlog at once. Counting frames alone loses the first kind of stretch and
// runs ahead of the clock on the second, so the count is checked against the
// arrival time of every chunk and corrected when the two drift apart.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/dispatch/dispatch.h"

namespace capture {

class CaptureTimeline {
 public:
  // How far the count may drift from the clock before it is corrected: more
  // than a chunk's usual jitter, well under what the ear or a file's length notices.
  static constexpr dispatch::Time kTolerance = 20'000'000;
  // How long chunks must go on arriving late before the count is moved on:
  // longer than a reader's backlog takes to arrive, even on a loaded machine.
  static constexpr dispatch::Time kLateFor = 5 * kTolerance;
  // How far the count may run ahead of the clock before frames count as older
  // than the stream: as much as a busy reader's burst or a late first chunk.
  static constexpr dispatch::Time kAheadAllowance = kLateFor;

  struct Placement {
    std::uint64_t skippedFrames;  // dropped from the chunk's front
    dispatch::Time start;         // capture time of the first frame kept
  };

  // Frames captured before `streamStart` belong to no recording.
  CaptureTimeline(std::uint32_t sampleRate, dispatch::Time streamStart)
      : rate_(sampleRate), streamStart_(streamStart) {}

  // A chunk of `frames` that arrived at `now`, its newest frame captured just
  // before. Starts never run backwards and never lie ahead of `now` by more
  // than kAheadAllowance; a stretch
  // the server did not deliver shows as a gap of its length before the chunk.
  // Nothing when the whole chunk is dropped.
  std::optional<Placement> place(std::uint64_t frames, dispatch::Time now);

  std::uint64_t framesToNanos(std::uint64_t frames) const;
  std::uint64_t nanosToFrames(dispatch::Time nanos) const;

 private:
  const std::uint32_t rate_;
  const dispatch::Time streamStart_;
  std::optional<dispatch::Time> next_;       // where the count puts the next chunk
  std::optional<dispatch::Time> lateSince_;  // arrival of the first late chunk in a row
  dispatch::Time leastLag_ = 0;
};

}  // namespace capture
