#include "platform/capture/capture_timeline.h"

#include <algorithm>

namespace capture {

std::uint64_t CaptureTimeline::framesToNanos(std::uint64_t frames) const {
  return frames / rate_ * dispatch::kNanosPerSecond +
         frames % rate_ * dispatch::kNanosPerSecond / rate_;
}

std::uint64_t CaptureTimeline::nanosToFrames(dispatch::Time nanos) const {
  return nanos / dispatch::kNanosPerSecond * rate_ +
         nanos % dispatch::kNanosPerSecond * rate_ / dispatch::kNanosPerSecond;
}

std::optional<CaptureTimeline::Placement> CaptureTimeline::place(std::uint64_t frames,
                                                                 dispatch::Time now) {
  if (frames == 0 || rate_ == 0) return std::nullopt;
  const auto length = framesToNanos(frames);
  // Where the clock puts the chunk: ending now.
  const auto byClock = now > length ? now - length : 0;

  dispatch::Time start;
  std::uint64_t skipped = 0;
  if (!next_) {
    start = byClock;
    if (start < streamStart_) skipped = nanosToFrames(streamStart_ - start);
    start += framesToNanos(std::min(skipped, frames));
    // The first chunk may itself have arrived late (a busy machine, a slow
    // first read) and so anchored the count late: chunks that follow at once
    // then run ahead of the clock by as much, yet are audio of the stream.
    anchorSlack_ = std::min(start - std::min(start, streamStart_), kLateFor);
  } else {
    start = *next_;
    if (byClock > start + kTolerance) {
      // Behind the clock: a late chunk may be jitter, or the front of a
      // backlog that the next chunks catch up on within moments. Lateness that
      // lasts means the server skipped real time (suspend, stall, overflow):
      // that stretch, as far as the least late chunk shows it, becomes a gap,
      // which the writer fills with silence.
      auto lag = byClock - start;
      if (!lateSince_) {
        lateSince_ = now;
        leastLag_ = lag;
      }
      leastLag_ = std::min(leastLag_, lag);
      if (now - *lateSince_ >= kLateFor) {
        start += leastLag_;
        lateSince_.reset();
      }
    } else {
      lateSince_.reset();
      // Frames the count would put further ahead of the clock than a late
      // first chunk explains are older than the stream itself: drop them from
      // the front, so that the chunk ends where the count may end and the
      // time line stays continuous.
      const auto allowed = byClock + anchorSlack_;
      if (start > allowed + kTolerance || start > now + anchorSlack_) {
        skipped = nanosToFrames(start - allowed);
      }
    }
  }
  if (skipped >= frames) return std::nullopt;
  next_ = start + framesToNanos(frames - skipped);
  return Placement{skipped, start};
}

}  // namespace capture
