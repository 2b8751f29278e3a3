#include "common/deadline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

namespace qvn {
namespace {

using namespace std::chrono_literals;
using Clock = Deadline::Clock;

// One deadline asked at pretended times: what is left, in full and in poll()'s milliseconds.
TEST(Deadline, LeftAndExpiredOnAPretendedClock) {
  const Clock::time_point t0 = Clock::time_point() + 1000s;
  const Deadline d(t0, 1500ms);
  const struct Case {
    Clock::duration at;  // after t0
    bool expired;
    Clock::duration left;
    int left_ms;
  } cases[] = {
      {0ms, false, 1500ms, 1500},
      {1499ms, false, 1ms, 1},
      {1499ms + 1ns, false, 1ms - 1ns, 1},  // rounded up: a wait of it reaches the deadline
      {1500ms, true, 0ms, 0},
      {90s, true, 0ms, 0},
      {-5s, false, 6500ms, 6500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(d.expired(t0 + c.at), c.expired) << c.at.count();
    EXPECT_EQ(d.left(t0 + c.at), c.left) << c.at.count();
    EXPECT_EQ(d.left_ms(t0 + c.at), c.left_ms) << c.at.count();
  }
  EXPECT_EQ(d.when(), t0 + 1500ms);
  EXPECT_EQ(Deadline::at(t0 + 1500ms), d);
}

// A duration of zero or less is over at once; one past the clock's range, or none at all, never
// is, and its milliseconds stop at INT_MAX.
TEST(Deadline, EdgesOfTheRange) {
  const Clock::time_point t0 = Clock::time_point() + 1000s;
  EXPECT_TRUE(Deadline(t0, 0s).expired(t0));
  EXPECT_TRUE(Deadline(t0, -1ms).expired(t0));
  for (const Deadline& d : {Deadline(), Deadline(t0, Clock::duration::max())}) {
    EXPECT_TRUE(d.never());
    EXPECT_FALSE(d.expired(t0 + 1000 * 24h));
    EXPECT_EQ(d.left_ms(t0), INT_MAX);
  }
  EXPECT_EQ(Deadline(t0, 30 * 24h).left_ms(t0), INT_MAX);
  // The earlier of two is the one that ends first.
  EXPECT_EQ(std::min(Deadline(t0, 5s), Deadline(t0, 2s)), Deadline(t0, 2s));
  EXPECT_EQ(std::min(Deadline(), Deadline(t0, 2s)), Deadline(t0, 2s));
}

}  // namespace
}  // namespace qvn
