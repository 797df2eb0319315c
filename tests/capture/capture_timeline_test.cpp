// The capture's time line: frames placed on the uptime clock from their arrival.
#include "platform/capture/capture_timeline.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kRate = 48000;
constexpr dispatch::Time kMs = 1'000'000;
constexpr dispatch::Time kStreamStart = 10'000 * kMs;
constexpr std::uint64_t k20Ms = kRate / 50;

// Chunks of 20 ms arriving every 20 ms from `from`, each placed; returns the placements.
std::vector<capture::CaptureTimeline::Placement> steady(capture::CaptureTimeline& timeline,
                                                        dispatch::Time from, int chunks) {
  std::vector<capture::CaptureTimeline::Placement> placed;
  for (int i = 0; i < chunks; ++i)
    if (auto p = timeline.place(k20Ms, from + dispatch::Time(i) * 20 * kMs)) placed.push_back(*p);
  return placed;
}

TEST(CaptureTimeline, SteadyChunksFollowEachOtherExactlyDespiteJitter) {
  capture::CaptureTimeline timeline(kRate, kStreamStart);
  auto first = timeline.place(k20Ms, kStreamStart + 25 * kMs);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->start, kStreamStart + 5 * kMs);
  // Late by up to 15 ms now and then: still one continuous run of frames.
  dispatch::Time expected = first->start + 20 * kMs;
  for (int i = 1; i < 100; ++i) {
    auto arrival =
        kStreamStart + 25 * kMs + dispatch::Time(i) * 20 * kMs + (i % 7 == 0 ? 15 : 0) * kMs;
    auto p = timeline.place(k20Ms, arrival);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->skippedFrames, 0u);
    EXPECT_EQ(p->start, expected) << "chunk " << i;
    expected += 20 * kMs;
  }
}

// A busy machine reads the first chunk late, and the chunks captured meanwhile
// follow at once: they are the stream's own audio, kept whole and continuous;
// only what lies beyond that lateness predates the stream.
TEST(CaptureTimeline, ChunksBehindALateFirstChunkAreKeptWhole) {
  capture::CaptureTimeline timeline(kRate, kStreamStart);
  auto first = timeline.place(k20Ms, kStreamStart + 80 * kMs);
  ASSERT_TRUE(first);
  dispatch::Time expected = first->start + 20 * kMs;
  for (int i = 1; i <= 3; ++i) {
    auto p = timeline.place(k20Ms, kStreamStart + 80 * kMs + dispatch::Time(i) * kMs);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->skippedFrames, 0u) << "chunk " << i;
    EXPECT_EQ(p->start, expected) << "chunk " << i;
    expected += 20 * kMs;
  }
  for (const auto& p : steady(timeline, kStreamStart + 100 * kMs, 50)) {
    EXPECT_EQ(p.skippedFrames, 0u);
    EXPECT_EQ(p.start, expected);
    expected += 20 * kMs;
  }
  // A backlog of a second more than the stream's life is still cut back.
  auto backlog = timeline.place(kRate, kStreamStart + 1100 * kMs);
  ASSERT_TRUE(backlog);
  EXPECT_GT(backlog->skippedFrames, kRate / 2);
}

TEST(CaptureTimeline, AStretchTheServerDidNotDeliverBecomesAGapOfItsLength) {
  capture::CaptureTimeline timeline(kRate, kStreamStart);
  auto before = steady(timeline, kStreamStart + 20 * kMs, 50);
  auto end = before.back().start + 20 * kMs;
  // Suspended for 3 s: the chunks after it arrive 3 s later than the count says.
  auto after = steady(timeline, kStreamStart + 20 * kMs + 50 * 20 * kMs + 3000 * kMs, 50);
  ASSERT_EQ(after.size(), 50u);
  dispatch::Time previousEnd = end;
  dispatch::Time widest = 0;
  for (const auto& p : after) {
    EXPECT_EQ(p.skippedFrames, 0u);
    ASSERT_GE(p.start, previousEnd) << "never backwards";
    widest = std::max(widest, p.start - previousEnd);
    previousEnd = p.start + 20 * kMs;
  }
  EXPECT_EQ(widest, 3000 * kMs);
  // And the time line ends with the clock again.
  EXPECT_EQ(previousEnd, kStreamStart + 20 * kMs + 99 * 20 * kMs + 3000 * kMs);
}

TEST(CaptureTimeline, ABurstAfterAStallIsKeptWholeAndContinuous) {
  capture::CaptureTimeline timeline(kRate, kStreamStart);
  auto before = steady(timeline, kStreamStart + 20 * kMs, 10);
  auto next = before.back().start + 20 * kMs;
  // The reader stalled for 2 s; the server kept the audio and hands it over at once.
  auto resumed = next + 2000 * kMs;
  for (int i = 0; i < 100; ++i) {
    auto p = timeline.place(k20Ms, resumed + dispatch::Time(i) * kMs / 10);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->skippedFrames, 0u);
    EXPECT_EQ(p->start, next);
    next += 20 * kMs;
  }
}

struct AheadCase {
  const char* name;
  std::uint64_t firstFrames;  // at the stream's start
  std::uint64_t burstFrames;  // right after
  std::uint64_t keptFirst, keptBurst;
};

class CaptureTimelineAhead : public ::testing::TestWithParam<AheadCase> {};

// A server that was stalled hands a new stream its backlog: frames from before
// the stream existed, never placed further ahead of the clock than a burst of
// the stream's own audio runs.
TEST_P(CaptureTimelineAhead, FramesFromBeforeTheStreamAreDropped) {
  const auto& c = GetParam();
  capture::CaptureTimeline timeline(kRate, kStreamStart);
  auto first = timeline.place(c.firstFrames, kStreamStart + 10 * kMs);
  ASSERT_EQ(first.has_value(), c.keptFirst > 0);
  if (first) {
    EXPECT_EQ(c.firstFrames - first->skippedFrames, c.keptFirst);
    EXPECT_LE(first->start + timeline.framesToNanos(c.keptFirst), kStreamStart + 10 * kMs + 1);
    EXPECT_GE(first->start + 1, kStreamStart);
  }
  auto burst = timeline.place(c.burstFrames, kStreamStart + 11 * kMs);
  ASSERT_EQ(burst.has_value(), c.keptBurst > 0);
  if (burst) {
    EXPECT_EQ(c.burstFrames - burst->skippedFrames, c.keptBurst);
    EXPECT_LE(burst->start, kStreamStart + 11 * kMs);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptureTimelineAhead,
                         ::testing::Values(
                             // 8 s at once: only the last 10 ms lie within the stream's life.
                             AheadCase{"OneBigFirstChunk", 8 * kRate, k20Ms, 480, k20Ms},
                             // A small first chunk, then the backlog: cut back to
                             // the clock and the allowance for a burst (100 ms).
                             AheadCase{"BacklogAfterAFirstChunk", 480, 8 * kRate, 480, 4848},
                             AheadCase{"NothingYetInTheStream", 0, 8 * kRate, 0, 528}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
