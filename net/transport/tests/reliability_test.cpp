// The reliability engine on a virtual clock: fragments, ACKs, resends, reassembly, limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/wire.h"

namespace qvn::net {
namespace {

// A LinkIo that only records what it is given: each fragment sent, stamped with `now`, plus a full
// copy for hand delivery, and every delivered message and diagnostic line in arrival order.
struct Recorder : LinkIo {
  struct Sent {
    std::uint64_t seq;
    bool last;
    std::size_t size;
    std::uint64_t at;
  };
  // The time stamped on each Sent record. Tests set it by hand; it does not follow the time passed
  // to the engine and stays 0 unless a test advances it.
  std::uint64_t now = 0;
  std::vector<Sent> sent;
  std::vector<Frag> frags;  // copies of what went out, for hand-delivery
  std::vector<std::vector<std::uint8_t>> delivered;
  std::vector<std::string> lines;
  void send_fragment(const Frag& f) override {
    sent.push_back({f.seq, f.last, f.payload.size(), now});
    frags.push_back(f);
  }
  void deliver(std::vector<std::uint8_t> m) override { delivered.push_back(std::move(m)); }
  void diag(const std::string& line) override { lines.push_back(line); }
};

// Builds deterministic bytes from mt19937 seeded with `seed`, keeping the low 8 bits of each draw.
// The same size and seed always give the same bytes, so a delivered message can be compared with
// the one queued.
std::vector<std::uint8_t> pattern(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> v(size);
  std::mt19937 rng(seed);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

bool has_line(const Recorder& r, const std::string& start) {
  // rfind(start, 0) can only match at position 0, so this is a prefix test on each diagnostic
  // line.
  return std::any_of(r.lines.begin(), r.lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
}

TEST(ReliabilityTest, MessageIsCutIntoFragmentsAndArrivesWhole) {
  Reliability tx(1), rx(2);
  Recorder a, b;
  const auto msg = pattern(3000, 1);
  // 3000 bytes with 1200-byte fragments give 1200 + 1200 + 600, flagged last only on the third.
  ASSERT_TRUE(tx.queue_message(msg.data(), msg.size()));
  EXPECT_EQ(tx.queued_bytes(), 3000u);
  tx.pump(1000, a);
  ASSERT_EQ(a.sent.size(), 3u);
  EXPECT_EQ(a.sent[0].size, 1200u);
  EXPECT_EQ(a.sent[1].size, 1200u);
  EXPECT_EQ(a.sent[2].size, 600u);
  EXPECT_FALSE(a.sent[0].last);
  EXPECT_FALSE(a.sent[1].last);
  EXPECT_TRUE(a.sent[2].last);
  for (const Frag& f : a.frags) {
    // The fragments are delivered in sending order with no loss, so the receiver completes the
    // message on the third one.
    EXPECT_EQ(rx.on_data(1000, static_cast<std::uint32_t>(f.seq), f.last, f.payload.data(), f.payload.size(), b),
              LinkStatus::kOk);
  }
  ASSERT_EQ(b.delivered.size(), 1u);
  EXPECT_EQ(b.delivered[0], msg);
  std::uint32_t cum = 0, bits = 0;
  ASSERT_TRUE(rx.ack_owed());
  rx.take_ack(&cum, &bits);
  EXPECT_FALSE(rx.ack_owed());
  // cum is the first sequence number not yet received: 0, 1 and 2 arrived, so it is 3, and no bits
  // are set because nothing beyond it is held.
  EXPECT_EQ(cum, 3u);
  EXPECT_EQ(bits, 0u);
  tx.on_ack(1010, cum, bits, a);
  EXPECT_EQ(tx.in_flight(), 0u);
  EXPECT_EQ(tx.queued_bytes(), 0u);
  EXPECT_LT(tx.srtt(), 100.0);  // a 10 ms sample pulled it down

  // An empty message is one empty fragment flagged last, delivered as an empty message.
  ASSERT_TRUE(tx.queue_message(nullptr, 0));
  tx.pump(1020, a);
  ASSERT_EQ(a.sent.size(), 4u);
  EXPECT_TRUE(a.sent[3].last);
  EXPECT_EQ(a.sent[3].size, 0u);
  // The empty message takes sequence 3, right after the three fragments of the first message.
  rx.on_data(1020, 3, true, nullptr, 0, b);
  ASSERT_EQ(b.delivered.size(), 2u);
  EXPECT_TRUE(b.delivered[1].empty());
}

TEST(ReliabilityTest, OneLostFragmentIsFastResentAfterTheSmoothedRoundTrip) {
  Reliability tx(1), rx(2);
  Recorder a, b;
  const auto msg = pattern(12000, 2);  // ten fragments
  tx.queue_message(msg.data(), msg.size());
  tx.set_rtt(20, 5);
  tx.pump(1000, a);
  ASSERT_EQ(a.frags.size(), 10u);
  for (const Frag& f : a.frags)
    if (f.seq != 3) rx.on_data(1002, static_cast<std::uint32_t>(f.seq), f.last, f.payload.data(), f.payload.size(), b);
  EXPECT_TRUE(b.delivered.empty());
  std::uint32_t cum = 0, bits = 0;
  rx.take_ack(&cum, &bits);
  // The cumulative point stops at the hole. Bit i stands for cum + 1 + i, so 0x3F marks 4..9.
  EXPECT_EQ(cum, 3u);
  EXPECT_EQ(bits, 0x3Fu);  // 4..9
  a.sent.clear();
  tx.on_ack(1010, cum, bits, a);  // only 10 ms since it went out: too soon for srtt ~20
  EXPECT_TRUE(a.sent.empty());
  EXPECT_EQ(tx.in_flight(), 1u);
  // The hole is old enough once it is more than max(srtt, 5) ms past its send at 1000. With srtt
  // near 20 this is about 1021.
  const std::uint64_t when = 1000 + static_cast<std::uint64_t>(std::max(tx.srtt(), 5.0)) + 1;
  tx.on_ack(when, cum, bits, a);
  ASSERT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(a.sent[0].seq, 3u);
  EXPECT_EQ(tx.stats().resends_fast, 1u);
  // The resend of 3 is the last fragment recorded.
  const Frag& hole = a.frags.back();
  rx.on_data(when + 1, 3, hole.last, hole.payload.data(), hole.payload.size(), b);
  ASSERT_EQ(b.delivered.size(), 1u);
  EXPECT_EQ(b.delivered[0], msg);
}

// A full window waiting on a hole gets no more ACKs: the timers resend the hole the last ACK
// showed once it is max(srtt, 5) ms old, once per ACK.
TEST(ReliabilityTest, HoleTooYoungAtTheAckIsResentByTheTimers) {
  Reliability tx(1);
  Recorder a;
  const auto msg = pattern(10 * 1200, 5);
  tx.queue_message(msg.data(), msg.size());
  // With srtt near 2, the max(srtt, 5) rule uses its 5 ms floor. The hole went out at 1000, so it
  // is due at 1005.
  tx.set_rtt(2, 1);
  tx.pump(1000, a);
  a.sent.clear();
  tx.on_ack(1001, 3, 0x3F, a);  // 3 missing, 4..9 arrived
  EXPECT_TRUE(a.sent.empty());
  // At 1004 the hole is only 4 ms old.
  tx.timers(1004, 0, a);
  EXPECT_TRUE(a.sent.empty());
  tx.timers(1005, 0, a);
  ASSERT_EQ(a.sent.size(), 1u);
  EXPECT_EQ(a.sent[0].seq, 3u);
  EXPECT_EQ(tx.stats().resends_fast, 1u);
  tx.timers(1011, 0, a);  // no new ACK: no second fast resend
  EXPECT_EQ(tx.stats().resends_fast, 1u);
}

// Fragments that waited at the peer behind a resent hole are no round-trip samples; the ones
// sent last are.
TEST(ReliabilityTest, RoundTripSamplesComeFromTheFragmentsSentLast) {
  Reliability tx(1);
  Recorder a;
  const auto msg = pattern(40 * 1200, 6);
  tx.queue_message(msg.data(), msg.size());
  tx.set_rtt(2, 1);
  tx.pump(1000, a);             // 0..39 at 1000
  // cum 0 with bit 0 clear leaves 1 unreported. Bits 1..31 mark 2..32, each sampled 2 ms after its
  // send at 1000.
  tx.on_ack(1002, 0, 0xFFFFFFFEu, a);  // 0 lost; 2..32 arrived
  EXPECT_NEAR(tx.srtt(), 2, 0.01);   // 2 ms samples from fragments sent at 1000
  // At 1500 the whole flight has timed out, so the timers resend what was never acknowledged.
  tx.timers(1500, 0, a);        // 0 (and the unreported 1, 33..) resent at 1500
  tx.on_ack(1502, 40, 0, a);    // everything: the hole filled by a resend
  EXPECT_NEAR(tx.srtt(), 2, 0.01) << "nothing sent at 1000 counts 502 ms later";
}

TEST(ReliabilityTest, DuplicatesAndFragmentsOutsideTheWindowOweOnlyAnAck) {
  Reliability rx(2);
  Recorder b;
  const std::uint8_t byte = 7;
  rx.on_data(1000, 0, true, &byte, 1, b);
  std::uint32_t cum = 0, bits = 0;
  rx.take_ack(&cum, &bits);
  rx.on_data(1001, 0, true, &byte, 1, b);  // duplicate of a delivered fragment
  EXPECT_EQ(b.delivered.size(), 1u);
  EXPECT_TRUE(rx.ack_owed());
  rx.take_ack(&cum, &bits);
  EXPECT_EQ(cum, 1u);
  // The receiver expects 1 and its window runs from 1 to kReceiveWindow, so 1 + kReceiveWindow is
  // one slot past the window and is not stored.
  rx.on_data(1002, 1 + kReceiveWindow, true, &byte, 1, b);  // too far ahead
  rx.on_data(1002, 1 + kReceiveWindow - 1, true, &byte, 1, b);  // last slot of the window
  EXPECT_EQ(rx.stored_ahead(), 1u);
  EXPECT_TRUE(rx.ack_owed());
  // Neither this fragment nor the first one stored anything, yet each still leaves an ACK owed.
  rx.on_data(1002, 0xFFFFFFFFu, true, &byte, 1, b);  // "behind": ignored
  EXPECT_EQ(rx.stored_ahead(), 1u);
}

TEST(ReliabilityTest, WithRangesAnAckNamesTheLatestArrivalsBeforeTheHighestRuns) {
  // 0 and every tenth fragment up to 400 missing: 37 runs lie past the bitmap's reach, more than
  // one ACK names. A resend that fills 60, deep below the 32 highest runs, is named in the next
  // ACK all the same, or the sender would take it for lost again.
  Reliability rx(2);
  // Both ends use large windows and ranges, so take_ack can report runs beyond the 32-bit bitmap.
  rx.negotiate(true, kLargeWindow, kLargeWindow);
  Recorder b;
  const std::uint8_t byte = 7;
  // Missing 0, 10, 20 .. 390 leaves 40 runs of nine: 1..9, 11..19 .. 391..399.
  for (std::uint32_t seq = 1; seq < 400; ++seq)
    if (seq % 10 != 0) rx.on_data(1000, seq, false, &byte, 1, b);
  std::uint32_t cum = 0, bits = 0;
  AckRange ranges[kMaxAckRanges];
  std::size_t n = rx.take_ack(&cum, &bits, ranges);
  ASSERT_EQ(n, kMaxAckRanges);
  EXPECT_EQ(ranges[0].first, 391u);
  // 391 down to 81 in steps of 10 is 32 runs, the highest ones, listed highest first.
  EXPECT_EQ(ranges[n - 1].first, 81u) << "the highest runs when nothing is newer";
  // Filling 60 joins 51..59, 60 and 61..69 into one run of 19 starting at 51.
  rx.on_data(1001, 60, false, &byte, 1, b);
  n = rx.take_ack(&cum, &bits, ranges);
  ASSERT_EQ(n, kMaxAckRanges);
  EXPECT_EQ(cum, 0u);
  EXPECT_EQ(ranges[0].first, 391u) << "the highest run stays";
  EXPECT_TRUE(std::any_of(ranges, ranges + n, [](const AckRange& r) { return r.first == 51 && r.count == 19; }))
      << "51..69, the run 60 joined";
  for (std::size_t i = 1; i < n; ++i) EXPECT_LT(ranges[i].first, ranges[i - 1].first) << "highest first";
}

TEST(ReliabilityTest, WholeFlightTimeoutsBackOff) {
  Reliability tx(1);
  Recorder a;
  const auto msg = pattern(100, 3);
  tx.queue_message(msg.data(), msg.size());
  tx.set_rtt(100, 50);
  // srtt 100 plus four times rttvar 50 gives 300.
  EXPECT_EQ(tx.rto(), 300u);
  tx.pump(10000, a);
  std::vector<std::uint64_t> fired;
  // The clock steps one millisecond at a time, so each resend is recorded at the exact offset at
  // which it fired.
  for (std::uint64_t t = 10000; t <= 10000 + 4200; ++t) {
    a.now = t;
    const std::size_t before = a.sent.size();
    ASSERT_EQ(tx.timers(t, 0, a), LinkStatus::kOk);
    if (a.sent.size() > before) fired.push_back(t - 10000);
  }
  ASSERT_GE(fired.size(), 4u);
  // The gaps double, 300, 600, 1200, and the 2400 that would follow is capped at 2000, as
  // RoundTripTimeoutLimits shows.
  EXPECT_EQ(fired[0], 300u);
  EXPECT_EQ(fired[1] - fired[0], 600u);
  EXPECT_EQ(fired[2] - fired[1], 1200u);
  EXPECT_EQ(fired[3] - fired[2], 2000u);
  EXPECT_EQ(tx.stats().timeouts, 4u);
  EXPECT_EQ(tx.stats().resends_timed, 4u);
  // The flight has been stuck over two seconds: a stall is reported once.
  EXPECT_TRUE(has_line(a, "UDPC conn 1: send stall, oldest unacked fragment "));
  EXPECT_EQ(std::count_if(a.lines.begin(), a.lines.end(),
                          [](const std::string& l) { return l.find("send stall,") != std::string::npos; }),
            1);
  // An ACK ends the stall; the next pass reports how long it lasted.
  tx.on_ack(14300, 1, 0, a);
  EXPECT_EQ(tx.timeouts_in_row(), 0);
  tx.timers(14301, 0, a);
  // 4301 ms runs from the first send at 10000 to this pass at 14301, not to the ACK at 14300.
  EXPECT_TRUE(has_line(a, "UDPC conn 1: send stall over after 4301 ms (so far 4 timeouts, resends 4 timed / 0 fast"));
  EXPECT_EQ(tx.stats().longest_stall_ms, 4301u);
  EXPECT_EQ(tx.stats_line(14302, CloseReason::ClosedHere),
            "UDPC conn 1 closed here: 1 fragments sent, 4 timeouts, resends 4 timed / 0 fast / 0 probe, longest stall "
            "4301 ms, srtt 100 ms\n");
}

TEST(ReliabilityTest, RoundTripTimeoutLimits) {
  Reliability r(1);
  r.set_rtt(1, 1);
  // srtt 1 plus 4 × 1 is 5, raised to the 30 ms floor. Each backoff doubles it, so three give 240.
  EXPECT_EQ(r.rto(), 30u);
  EXPECT_EQ(r.rto(3), 240u);
  r.set_rtt(900, 200);
  // 900 + 4 × 200 = 1700 is held to 1000, and backed-off values stop at 2000.
  EXPECT_EQ(r.rto(), 1000u);
  EXPECT_EQ(r.rto(1), 2000u);
  EXPECT_EQ(r.rto(9), 2000u);
}

// The fixed sender (the earlier carrier's): a window of 256 whatever the path.
TEST(ReliabilityTest, AtMost256InFlightAndTheRestLeavesAsAcksFreeTheWindow) {
  Reliability tx(1, SendControl::kFixed);
  Recorder a;
  const auto msg = pattern(400 * 1200, 4);
  tx.queue_message(msg.data(), msg.size());
  tx.pump(1000, a);
  EXPECT_EQ(tx.in_flight(), 256u);
  // 400 fragments with 256 in the window leaves 144 queued.
  EXPECT_EQ(tx.send_queue(), 144u);
  // Acknowledging 0..99 frees 100 slots, which the next 100 queued fragments fill at once.
  tx.on_ack(1001, 100, 0, a);
  EXPECT_EQ(tx.in_flight(), 256u);
  EXPECT_EQ(tx.send_queue(), 44u);
  // queued_bytes counts everything not yet acknowledged, in flight or queued: 300 fragments.
  EXPECT_EQ(tx.queued_bytes(), 300u * 1200);
  tx.on_ack(1002, 356, 0, a);
  EXPECT_EQ(tx.in_flight(), 44u);
  EXPECT_EQ(tx.send_queue(), 0u);
  tx.on_ack(1003, 400, 0, a);
  EXPECT_EQ(tx.in_flight(), 0u);
  EXPECT_EQ(tx.queued_bytes(), 0u);
  EXPECT_EQ(tx.stats().fragments_sent, 400u);
  // Karn: fragments resent are no samples; ACKs far outside what was sent remove nothing more.
  tx.on_ack(1004, 0x80000000u, 0xFFFFFFFFu, a);
  EXPECT_EQ(tx.queued_bytes(), 0u);
}

TEST(ReliabilityTest, MessagesOverFourMebibytes) {
  Reliability tx(1), rx(2);
  Recorder b;
  std::vector<std::uint8_t> big(kMaxMessage + 1);
  EXPECT_FALSE(tx.queue_message(big.data(), big.size()));
  EXPECT_TRUE(tx.queue_message(big.data(), kMaxMessage));
  // Rounds up: a message of exactly kMaxMessage bytes fills that many fragments.
  EXPECT_EQ(tx.send_queue(), (kMaxMessage + kMaxFragment - 1) / kMaxFragment);
  // Inbound: a peer that never flags a last fragment is cut off at 4 MiB.
  std::vector<std::uint8_t> piece(kMaxFragment, 0xAB);
  LinkStatus status = LinkStatus::kOk;
  std::uint32_t seq = 0;
  for (; seq < 4000 && status == LinkStatus::kOk; ++seq)
    status = rx.on_data(1000, seq, false, piece.data(), piece.size(), b);
  EXPECT_EQ(status, LinkStatus::kFailed);
  // The loop increments seq once more after the failing call. The call that failed was the one
  // that would take the message past kMaxMessage bytes.
  EXPECT_EQ(seq, kMaxMessage / kMaxFragment + 1);
  EXPECT_TRUE(b.delivered.empty());
}

TEST(ReliabilityTest, InboundGapIsReportedAndItsEnd) {
  Reliability rx(5);
  Recorder b;
  const std::uint8_t byte = 1;
  rx.on_data(1000, 1, true, &byte, 1, b);  // 0 missing
  // At 2999 the gap has lasted 1999 ms and nothing is reported. At 3001 it has lasted 2001 ms and
  // it is.
  rx.timers(2999, 0, b);
  EXPECT_TRUE(b.lines.empty());
  rx.timers(3001, 0, b);
  ASSERT_EQ(b.lines.size(), 1u);
  EXPECT_EQ(b.lines[0], "UDPC conn 5: inbound gap, waiting 2001 ms for fragment 0 (1 later ones buffered)\n");
  rx.on_data(3500, 0, true, &byte, 1, b);
  ASSERT_EQ(b.lines.size(), 2u);
  // The gap lasted 2500 ms, from 1000 to 3500.
  EXPECT_EQ(b.lines[1], "UDPC conn 5: inbound gap filled after 2500 ms\n");
  // Filling 0 releases both one-byte messages, 0 and the buffered 1.
  EXPECT_EQ(b.delivered.size(), 2u);
}

TEST(ReliabilityTest, PeerThatNeverAcknowledgesRunsOutOfRetries) {
  Reliability tx(1);
  Recorder a;
  const std::uint8_t byte = 1;
  tx.queue_message(&byte, 1);
  tx.pump(1000, a);
  LinkStatus status = LinkStatus::kOk;
  std::uint64_t t = 1000;
  // The timers run every 10 ms of virtual time for up to 200 s, and the loop stops at the first
  // status other than kOk.
  for (; t < 1000 + 200000 && status == LinkStatus::kOk; t += 10) status = tx.timers(t, t - 1000, a);
  EXPECT_EQ(status, LinkStatus::kTimedOut);
  EXPECT_GE(tx.stats().timeouts, 40u);
}

// Two engines over a simulated path with loss, delay jitter (so reordering) and duplicates.
struct Path {
  // One item in flight on the simulated path. It is either a fragment or an ACK carrying cum and
  // bits, due at time `at`.
  struct InTransit {
    std::uint64_t at;
    bool to_rx;
    bool is_ack;
    Frag frag;
    std::uint32_t cum = 0, bits = 0;
  };
  std::mt19937 rng;
  double loss, dup;
  int jitter_ms;
  std::vector<InTransit> wire;
  // Drops the item with probability `loss`, otherwise sends it once or, with probability `dup`,
  // twice. Each copy gets its own delay of 1 to 1 + jitter_ms ms, so copies and later items can
  // overtake earlier ones.
  void put(InTransit item, std::uint64_t now) {
    std::uniform_real_distribution<double> u(0, 1);
    if (u(rng) < loss) return;
    const int copies = u(rng) < dup ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      item.at = now + 1 + std::uniform_int_distribution<int>(0, jitter_ms)(rng);
      wire.push_back(item);
    }
  }
};

// A LinkIo that puts every fragment it sends onto the shared Path, stamped with its own `now`.
struct Side : LinkIo {
  Path* path;
  bool is_tx;
  std::uint64_t now = 0;
  std::vector<std::vector<std::uint8_t>> delivered;
  void send_fragment(const Frag& f) override {
    Path::InTransit t{0, is_tx, false, f};
    path->put(std::move(t), now);
  }
  void deliver(std::vector<std::uint8_t> m) override { delivered.push_back(std::move(m)); }
  void diag(const std::string&) override {}
};

// Queues 60 messages of 0 to 20000 bytes each, then runs both engines over the path one
// millisecond at a time.
void run_path(unsigned seed, double loss, double dup, int jitter) {
  Path path{std::mt19937(seed), loss, dup, jitter, {}};
  Reliability tx(1), rx(2);
  Side a, b;
  a.path = b.path = &path;
  a.is_tx = true;
  b.is_tx = false;
  std::vector<std::vector<std::uint8_t>> sent;
  std::mt19937 sizes(seed * 7 + 1);
  for (int i = 0; i < 60; ++i) {
    const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 20000)(sizes);
    sent.push_back(pattern(n, seed * 1000 + i));
    ASSERT_TRUE(tx.queue_message(sent.back().data(), n));
  }
  std::uint64_t t = 1000;
  tx.pump(t, a);
  // The loop runs until every message is delivered and the sender holds nothing unacknowledged, or
  // until 600 s of virtual time pass.
  for (; t < 1000 + 600000 && (b.delivered.size() < sent.size() || tx.queued_bytes() > 0); ++t) {
    a.now = b.now = t;
    std::vector<Path::InTransit> due;
    // stable_partition keeps the items not yet due in front and moves the due ones to the back, in
    // the order they were put on the path.
    auto split = std::stable_partition(path.wire.begin(), path.wire.end(),
                                       [t](const Path::InTransit& x) { return x.at > t; });
    due.assign(std::make_move_iterator(split), std::make_move_iterator(path.wire.end()));
    path.wire.erase(split, path.wire.end());
    for (auto& d : due) {
      if (d.is_ack) {
        tx.on_ack(t, d.cum, d.bits, a);
      } else {
        ASSERT_EQ(rx.on_data(t, static_cast<std::uint32_t>(d.frag.seq), d.frag.last, d.frag.payload.data(),
                             d.frag.payload.size(), b),
                  LinkStatus::kOk);
      }
    }
    // At most one ACK leaves per millisecond, and it meets the same loss, duplication and jitter
    // as the data.
    if (rx.ack_owed()) {
      Path::InTransit ack{0, false, true, {}};
      rx.take_ack(&ack.cum, &ack.bits);
      path.put(std::move(ack), t);
    }
    ASSERT_EQ(tx.timers(t, 0, a), LinkStatus::kOk);
    rx.timers(t, 0, b);
  }
  ASSERT_EQ(b.delivered.size(), sent.size()) << "seed " << seed;
  for (std::size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(b.delivered[i], sent[i]) << "message " << i;
  EXPECT_EQ(tx.queued_bytes(), 0u);
  EXPECT_EQ(rx.stored_ahead(), 0u);
}

TEST(ReliabilityTest, EveryMessageInOrderOverABadPath) {
  struct Case {
    double loss, dup;
    int jitter;
  } cases[] = {{0, 0, 0}, {0.05, 0, 0}, {0.2, 0, 3}, {0.05, 0.1, 10}, {0.3, 0.3, 20}};
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "loss " << c.loss << " dup " << c.dup << " jitter " << c.jitter);
    run_path(seed++, c.loss, c.dup, c.jitter);
  }
}

}  // namespace
}  // namespace qvn::net
