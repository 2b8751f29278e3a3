// A bulk transfer's start-up on the simulated path (virtual clock, seeded loss): how many round
// trips a long path takes to reach its full rate from the handshake's first window, and what the
// start-up costs a bottleneck's queue. The last test prints the whole table and is run by hand:
//
//   build/net/transport/transport_tests --gtest_also_run_disabled_tests --gtest_filter='StartUp*Table'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/tests/path_sim.h"

namespace qvn::net {
namespace {

struct StartUp {
  double ms = 0;           // until the last fragment was acknowledged
  double mb_per_s = 0;     // payload delivered over that time
  double full_rounds = 0;  // round trips until a round trip delivered 90 % of the best one's
  std::size_t sent = 0, queue_drops = 0;
  bool complete = false;
};

// `fragments` full fragments from a connection whose handshake measured the path's round trip.
StartUp measure(PathShape shape, std::size_t fragments, unsigned seed) {
  const double rtt = 2.0 * shape.delay_ms;
  Sim sim(shape, seed);
  sim.tx_.seed_rtt(rtt);
  const std::uint64_t start = sim.now_;
  std::vector<std::size_t> delivered;  // bytes delivered by the end of each ms
  std::vector<std::uint8_t> piece(kMaxFragment, 0x42);
  for (std::size_t i = 0; i < fragments; ++i) sim.tx_.queue_message(piece.data(), piece.size());
  sim.total_ = fragments * kMaxFragment;
  sim.run_until([&] {
    delivered.push_back(sim.receiver_.delivered_bytes);
    return sim.tx_.queued_bytes() == 0;
  }, 120000);
  StartUp r;
  r.complete = sim.receiver_.delivered_bytes == sim.total_;
  r.ms = static_cast<double>(sim.now_ - start);
  r.mb_per_s = static_cast<double>(sim.receiver_.delivered_bytes) / r.ms / 1000;
  r.sent = sim.sent_;
  r.queue_drops = sim.queue_drops_;
  // What each round trip delivered, ending at each ms; the transfer's tail is left out.
  const std::size_t span = static_cast<std::size_t>(rtt);
  std::vector<std::size_t> per_round;
  for (std::size_t t = span; t < delivered.size(); ++t) per_round.push_back(delivered[t] - delivered[t - span]);
  if (per_round.empty()) return r;
  const std::size_t best = *std::max_element(per_round.begin(), per_round.end());
  const auto full = std::find_if(per_round.begin(), per_round.end(), [&](std::size_t d) { return d * 10 >= best * 9; });
  r.full_rounds = static_cast<double>(full - per_round.begin() + static_cast<std::ptrdiff_t>(span)) / rtt;
  return r;
}

constexpr std::size_t kMiB = 1 << 20;
std::size_t fragments_of(std::size_t bytes) { return bytes / kMaxFragment; }

TEST(StartUpTest, ALongPathReachesItsFullRateWithinFewRoundTrips) {
  // 100 ms each way, no bottleneck: the receiver's window of 8,192 fragments over the 200 ms
  // round trip sets the rate (49 MB/s), 5.4 doublings of the handshake's first window of 200.
  // The first round trip's rate samples count the round trip too (half the window's rate):
  // taken as they are, the second round trip carried less than the first, and 32 MiB took 10.4
  // round trips, 8.2 of them before the full rate. With 1 % loss each way the repairs add
  // their own round trips (16.7 before).
  struct Case {
    double loss;
    unsigned seed;
    double most_rounds_to_full, most_rounds;
  } cases[] = {{0, 1, 7.5, 9.5}, {0.01, 1, 9, 14}, {0.01, 2, 11, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.loss * 100 << " % loss, seed " << c.seed);
    const StartUp r = measure({100, c.loss, 0, 64}, fragments_of(32 * kMiB), c.seed);
    ASSERT_TRUE(r.complete);
    EXPECT_LE(r.full_rounds, c.most_rounds_to_full);
    EXPECT_LE(r.ms / 200, c.most_rounds);
  }
}

TEST(StartUpTest, DISABLED_Table) {
  struct Case {
    const char* name;
    PathShape shape;
    std::size_t bytes;
  } cases[] = {
      {"100 ms, 32 MiB", {100, 0, 0, 64}, 32 * kMiB},
      {"100 ms, 96 MiB", {100, 0, 0, 64}, 96 * kMiB},
      {"100 ms 1 %, 32 MiB", {100, 0.01, 0, 64}, 32 * kMiB},
      {"100 ms 1 %, 96 MiB", {100, 0.01, 0, 64}, 96 * kMiB},
      {"10 ms, 2/ms, queue 64", {10, 0, 2, 64}, 12000 * kMaxFragment},
      {"10 ms, 10/ms, queue 64", {10, 0, 10, 64}, 60000 * kMaxFragment},
      {"100 ms, 1/ms, queue 64", {100, 0, 1, 64}, 8000 * kMaxFragment},
      {"100 ms, 2/ms, queue 64", {100, 0, 2, 64}, 16000 * kMaxFragment},
      {"100 ms, 20/ms, queue 64", {100, 0, 20, 64}, 32 * kMiB},
      {"100 ms, 20/ms, queue 1000", {100, 0, 20, 1000}, 32 * kMiB},
  };
  std::printf("%-28s %9s %7s %7s %8s %7s\n", "path", "ms", "MB/s", "rounds", "drops", "drop %");
  for (const Case& c : cases) {
    const StartUp r = measure(c.shape, fragments_of(c.bytes), 1);
    std::printf("%-28s %9.0f %7.2f %7.1f %8zu %7.2f%s\n", c.name, r.ms, r.mb_per_s, r.full_rounds, r.queue_drops,
                100.0 * static_cast<double>(r.queue_drops) / static_cast<double>(r.sent), r.complete ? "" : " (cut)");
  }
}

}  // namespace
}  // namespace qvn::net
