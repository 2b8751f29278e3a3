// A fresh connection's first round trips on the simulated path: the round trip the handshake
// measured sets the first timer, and on a long path the first window lets a game's stream
// through without waiting for start-up, without flooding a slow bottleneck.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/tests/path_sim.h"

namespace qvn::net {
namespace {

TEST(FirstRoundTest, TheHandshakeRoundTripSetsTheFirstTimer) {
  // One message on a fresh connection. On a 2 ms round trip a lost first transmission goes again
  // within the shortest timer (30 ms), not after 300; on a 500 ms round trip the answer is not
  // taken for lost after 300 ms. Without the handshake's figure both get the 300 ms guess.
  struct Case {
    const char* name;
    int delay_ms;
    bool seeded, lose_first;
    std::uint64_t least_resend_ms, most_resend_ms;  // when the first resend went, after the send
    std::size_t resends;
  } cases[] = {
      {"2 ms, seeded, first lost", 1, true, true, 2, 35, 1},
      {"2 ms, unseeded, first lost", 1, false, true, 290, 310, 1},
      {"500 ms, seeded", 250, true, false, 0, 0, 0},
      {"500 ms, unseeded", 250, false, false, 290, 310, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim({c.delay_ms, 0, 0, 64}, 1);
    if (c.seeded) sim.tx_.seed_rtt(2.0 * c.delay_ms);
    if (c.lose_first) sim.drop_first_ = [](const Frag& f) { return f.seq == 0; };
    const std::uint64_t start = sim.now_;
    std::vector<std::uint8_t> message(100, 7);
    sim.tx_.queue_message(message.data(), message.size());
    sim.run_until([&] { return sim.tx_.queued_bytes() == 0; }, 5000);
    ASSERT_EQ(sim.receiver_.delivered_bytes, message.size());
    std::vector<std::uint64_t> resends;
    for (const Sim::Resent& r : sim.resent_seqs_) resends.push_back(r.at - start);
    resends.erase(std::unique(resends.begin(), resends.end()), resends.end());  // a thin stream's two copies
    ASSERT_EQ(resends.size(), c.resends);
    if (c.resends > 0) {
      EXPECT_GE(resends[0], c.least_resend_ms);
      EXPECT_LE(resends[0], c.most_resend_ms);
    }
  }
}

TEST(FirstRoundTest, AThinStreamOnALongPathDoesNotWaitForStartUp) {
  // 1 KiB messages every 2 ms from a fresh connection, 100 ms each way with 1 % loss each way:
  // 100 fragments on their way. From a window of 10 start-up needs four round trips to carry
  // them, and the messages queued meanwhile wait: the 99th percentile was 886-985 ms. With the
  // handshake's round trip the first window carries them, and what remains is the repair of
  // losses (a lost message arrives about 300 ms after it was queued, and those behind it wait).
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Sim fresh({100, 0.01, 0, 64}, seed);
    fresh.tx_.seed_rtt(200);
    const std::uint64_t seeded = p99(thin_stream(fresh, 2000));
    Sim unseeded({100, 0.01, 0, 64}, seed);
    const std::uint64_t before = p99(thin_stream(unseeded, 2000));
    EXPECT_LT(seeded, 400u) << "without the handshake's round trip: " << before;
    EXPECT_GT(before, 800u);
  }
}

TEST(FirstRoundTest, OverAHundredSeedsNoStreamWaitsForTheGuessedTimer) {
  // 1 KiB messages every 2 ms from a fresh connection, 10 ms each way with 5 % random loss and
  // bursts (1 % of datagrams start one, 30 % end it), over 100 loss patterns. The worst patterns
  // lose messages before any ACK has measured the path: without the handshake's round trip
  // those wait for the 300 ms guess, with all behind them in order (p99 255 and 325 ms against a
  // median of 47); with it every pattern stays near the median.
  std::uint64_t worst_seeded = 0, worst_unseeded = 0;
  for (unsigned seed = 1; seed <= 100; ++seed) {
    for (bool seeded : {false, true}) {
      Sim sim({10, 0.05, 0, 64, 0.01, 0.3}, seed);
      if (seeded) sim.tx_.seed_rtt(20);
      std::uint64_t& worst = seeded ? worst_seeded : worst_unseeded;
      worst = std::max(worst, p99(thin_stream(sim, 2000)));
    }
  }
  EXPECT_LE(worst_seeded, 80u);
  EXPECT_GE(worst_unseeded, 200u) << "the patterns that lose the first messages";
}

TEST(FirstRoundTest, TheFirstWindowDoesNotFloodASlowBottleneck) {
  // The first round trip of a 200 ms path carries 200 fragments spread over it, about 1.2 MB/s.
  // Behind a bottleneck of 1 or 2 fragments per ms (1.2 or 2.4 MB/s) with a 64-datagram queue,
  // a transfer from a fresh connection loses hardly more to the queue than one that starts from
  // a window of 10 (start-up's own overshoot, about 2 % here), finishes sooner, and finds the rate.
  for (double rate : {1.0, 2.0}) {
    SCOPED_TRACE(testing::Message() << rate << " fragments per ms");
    Sim seeded({100, 0, rate, 64}, 2);
    seeded.tx_.seed_rtt(200);
    seeded.transfer(static_cast<std::size_t>(rate * 8000), 120000);
    ASSERT_EQ(seeded.receiver_.delivered_bytes, seeded.total_);
    Sim from_ten({100, 0, rate, 64}, 2);
    from_ten.transfer(static_cast<std::size_t>(rate * 8000), 120000);
    EXPECT_LE(static_cast<double>(seeded.queue_drops_), 1.15 * static_cast<double>(from_ten.queue_drops_) + 10);
    EXPECT_LE(static_cast<double>(seeded.queue_drops_) / static_cast<double>(seeded.sent_), 0.03);
    EXPECT_LT(seeded.now_, from_ten.now_);
    EXPECT_NEAR(seeded.tx_.bottleneck_rate(), rate, 0.15 * rate);
  }
}

}  // namespace
}  // namespace qvn::net
