#include "launcher/redraw.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

constexpr uint64_t kMs = 1'000'000;

TEST(Redraw, FirstFrameThenIdle) {
  Redraw r;
  EXPECT_TRUE(r.due(0));
  EXPECT_EQ(r.sleep_ns(0), 0u);
  r.drawn(0);
  EXPECT_FALSE(r.due(1 * kMs));
  EXPECT_EQ(r.sleep_ns(1 * kMs), Redraw::kPollNs);
  EXPECT_FALSE(r.due(10'000 * kMs));
}

TEST(Redraw, AChangeSettlesForAWhile) {
  Redraw r;
  r.drawn(0);
  r.changed(1000 * kMs);
  for (uint64_t t = 1000; t < 1250; t += 16) {
    EXPECT_TRUE(r.due(t * kMs)) << t;
    r.drawn(t * kMs);
  }
  EXPECT_FALSE(r.due(1250 * kMs));
  // A later change extends the settling, an earlier one does not shorten it.
  r.changed(1300 * kMs);
  r.changed(1200 * kMs);
  for (int i = 0; i < Redraw::kMinFrames; ++i) r.drawn(1300 * kMs);
  EXPECT_TRUE(r.due(1549 * kMs));
  EXPECT_FALSE(r.due(1550 * kMs));
}

TEST(Redraw, AChangeOfWhatIsShownDrawsAFewFrames) {
  Redraw r;
  r.drawn(0);
  r.frames(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(r.due(10'000 * kMs)) << i;  // counted in frames, however slow they are
    r.drawn(10'000 * kMs);
  }
  EXPECT_FALSE(r.due(10'001 * kMs));
  // Input settles by time and by a least number of frames.
  r.changed(20'000 * kMs);
  for (int i = 0; i < Redraw::kMinFrames; ++i) r.drawn(20'000 * kMs + Redraw::kSettleNs + 1);
  EXPECT_FALSE(r.due(20'000 * kMs + Redraw::kSettleNs + 1));
}

TEST(Redraw, HeldInputDrawsEveryFrameOnlyWhileHeld) {
  Redraw r;
  r.drawn(0);
  r.next_frame();
  EXPECT_TRUE(r.due(5 * kMs));
  r.drawn(5 * kMs);
  EXPECT_FALSE(r.due(6 * kMs));
}

TEST(Redraw, AnimationAtItsOwnRate) {
  Redraw r;
  r.drawn(0);
  r.drawn(1000 * kMs);
  r.animate();
  EXPECT_FALSE(r.due(1020 * kMs));
  EXPECT_EQ(r.sleep_ns(1020 * kMs), 30 * kMs);
  EXPECT_TRUE(r.due(1050 * kMs));
  r.drawn(1050 * kMs);
  EXPECT_FALSE(r.due(1200 * kMs));  // asked for again by each frame that still moves
}

}  // namespace
}  // namespace qvn
