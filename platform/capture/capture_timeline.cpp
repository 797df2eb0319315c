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
      // A busy reader collects the stream's own audio late and then in a
      // burst, and a late first chunk anchors the count late: either runs the
      // count ahead of the clock for a while. Frames further ahead than that
      // are older than the stream itself: drop them from the front, so that
      // the chunk ends where the count may end and the time line stays
      // continuous.
      const auto allowed = byClock + kAheadAllowance;
      if (start > allowed) skipped = nanosToFrames(start - allowed);
    }
  }
  if (skipped >= frames) return std::nullopt;
  next_ = start + framesToNanos(frames - skipped);
  return Placement{skipped, start};
}

}  // namespace capture
