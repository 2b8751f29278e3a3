// The paced sender on a virtual clock, over a simulated path with a fixed delay, random loss and
// optionally a bottleneck (rate and tail-drop queue): its window grows past the fixed 256 and
// stays inside the receiver's 1024, it finds the bottleneck's rate without flooding its queue,
// start-up ends when a queue builds, a whole-flight timeout shrinks it and progress restores it,
// a burst of losses longer than the ACK bitmap is repaired within a few round trips, and nothing
// past the bitmap's reach is resent while the hole below it is being repaired. The fixed sender
// (the earlier carrier's) runs over the same paths as the reference, against the same receiver.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/tests/path_sim.h"

namespace qvn::net {
namespace {

TEST(CongestionTest, PacedWindowGrowsPastTheFixedOneAndStaysInsideTheReceiverWindow) {
  // 10 ms each way and no bottleneck: a 20 ms round trip wants more than 256 fragments in flight.
  struct Case {
    SendControl control;
    std::size_t least_flight, most_flight;
  } cases[] = {{SendControl::kPaced, 600, kReceiveWindow}, {SendControl::kFixed, kFixedWindow, kFixedWindow}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control == SendControl::kPaced ? "paced" : "fixed");
    Sim sim(c.control, {10, 0, 60, 100000}, 1);
    sim.transfer(40000, 60000);
    EXPECT_EQ(sim.tx_.queued_bytes(), 0u);
    EXPECT_EQ(sim.receiver_.delivered_bytes, sim.total_);
    EXPECT_GE(sim.max_flight_, c.least_flight);
    EXPECT_LE(sim.max_flight_, c.most_flight);
    EXPECT_LT(sim.max_span_, kReceiveWindow) << "fragments the receiver would drop as too far ahead";
    EXPECT_EQ(sim.outside_window_, 0u);
    EXPECT_EQ(sim.tx_.stats().resends_timed + sim.tx_.stats().resends_fast, 0u) << "no loss, no resend";
  }
}

TEST(CongestionTest, PacedSenderFindsTheBottleneckWithoutFloodingItsQueue) {
  // 2 and 10 fragments per ms (about 2.5 and 12.5 MB/s) behind a 64-datagram queue, 10 ms each
  // way; the fixed sender floods the same queue.
  struct Case {
    SendControl control;
    double rate;
    double least_drops, most_drops;  // share of datagrams sent
  } cases[] = {{SendControl::kPaced, 2, 0, 0.02}, {SendControl::kPaced, 10, 0, 0.02}, {SendControl::kFixed, 2, 0.2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.control == SendControl::kPaced ? "paced" : "fixed") << " at " << c.rate);
    Sim sim(c.control, {10, 0, c.rate, 64}, 2);
    sim.transfer(static_cast<std::size_t>(c.rate * 6000), 120000);
    EXPECT_EQ(sim.receiver_.delivered_bytes, sim.total_);
    const double drops = static_cast<double>(sim.queue_drops_) / static_cast<double>(sim.sent_);
    EXPECT_GE(drops, c.least_drops);
    EXPECT_LE(drops, c.most_drops);
    if (c.control == SendControl::kPaced) {
      EXPECT_TRUE(sim.tx_.pipe_filled());
      EXPECT_NEAR(sim.tx_.bottleneck_rate(), c.rate, 0.15 * c.rate);
      EXPECT_NEAR(sim.tx_.min_rtt(), 20.0, 2.0);
      EXPECT_LT(static_cast<double>(sim.tx_.window()), 2 * c.rate * 22 + 64) << "about two bandwidth-delay products";
    }
  }
}

TEST(CongestionTest, RandomLossDoesNotSlowThePacedSenderNorMultiplyItsDatagrams) {
  // 1 % loss each way, 10 ms, a 20 fragments/ms link with a queue deep enough never to drop.
  Sim clean(SendControl::kPaced, {10, 0, 20, 100000}, 3);
  clean.transfer(20000, 120000);
  Sim lossy(SendControl::kPaced, {10, 0.01, 20, 100000}, 3);
  lossy.transfer(20000, 120000);
  ASSERT_EQ(lossy.receiver_.delivered_bytes, lossy.total_);
  EXPECT_LE(static_cast<double>(lossy.sent_), 1.10 * static_cast<double>(clean.sent_));
  // A sender that halved on every loss would hold about 1.22 / sqrt(1 %) = 12 fragments per
  // round trip here (0.6 per ms); this one keeps its rate estimate and a window of hundreds.
  EXPECT_GE(lossy.tx_.bottleneck_rate(), 0.4 * clean.tx_.bottleneck_rate()) << "loss is not read as congestion";
  EXPECT_GE(lossy.max_window_, 200u);
}

TEST(CongestionTest, WholeFlightTimeoutShrinksTheWindowAndProgressRestoresIt) {
  Sim sim(SendControl::kPaced, {10, 0, 10, 100000}, 4);
  sim.transfer(5000, 30000);
  const std::size_t grown = sim.tx_.window();
  ASSERT_GT(grown, 100u);
  // The path goes dead with data in flight: without ACKs nothing counts as having left the pipe,
  // so the sender does not go on filling the receiver's window.
  sim.shape_.loss = 1;
  sim.max_flight_ = 0;
  std::vector<std::uint8_t> piece(kMaxFragment, 1);
  for (int i = 0; i < 2000; ++i) sim.tx_.queue_message(piece.data(), piece.size());
  sim.run_until([&] { return sim.tx_.stats().timeouts > 0; }, 5000);
  ASSERT_GT(sim.tx_.stats().timeouts, 0u);
  EXPECT_EQ(sim.tx_.window(), 4u);
  EXPECT_LE(sim.max_flight_, grown + grown / 2);
  // It comes back: the first progress restores the window the path had.
  sim.shape_.loss = 0;
  sim.run_until([&] { return sim.tx_.queued_bytes() == 0; }, 60000);
  EXPECT_EQ(sim.tx_.queued_bytes(), 0u);
  EXPECT_GE(sim.tx_.window(), grown / 2);
}

TEST(CongestionTest, NothingPastTheBitmapIsResentWhileTheHoleIsRepaired) {
  // One fragment lost with a few hundred behind it: the peer holds those past the bitmap's reach
  // but cannot report them until the hole is filled, which takes about a round trip and a half.
  struct Case {
    SendControl control;
    bool resends_past_reach;
  } cases[] = {{SendControl::kPaced, false}, {SendControl::kFixed, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control == SendControl::kPaced ? "paced" : "fixed");
    Sim sim(c.control, {10, 0, 20, 100000}, 5);
    sim.transfer(3000, 30000);  // the paced window grows
    const std::uint64_t hole = 3000 + 100;
    sim.drop_first_ = [hole](const Frag& f) { return f.seq == hole; };
    sim.resent_seqs_.clear();
    sim.transfer(3000, 30000);
    ASSERT_EQ(sim.receiver_.delivered_bytes, sim.total_);
    const std::size_t past = static_cast<std::size_t>(std::count_if(
        sim.resent_seqs_.begin(), sim.resent_seqs_.end(),
        [&](const Sim::Resent& r) { return r.seq > hole + kAckReach; }));
    EXPECT_EQ(past > 0, c.resends_past_reach) << past << " resends past the bitmap";
    EXPECT_TRUE(std::any_of(sim.resent_seqs_.begin(), sim.resent_seqs_.end(),
                            [&](const Sim::Resent& r) { return r.seq == hole; }));
  }
}

TEST(CongestionTest, HeavyLossHoldsThePipeToOneBandwidthDelayProductAndEasesSlowly) {
  // 10 fragments per ms, 10 ms each way, a queue that never drops: 200 fragments fill the path.
  // 20 fragments lost in one round trip (over 2 % of it) say a queue overflowed: the pipe is held
  // to one bandwidth-delay product, easing by 1/64 of one per round trip. The same 20 losses
  // spread one to a round trip are random loss and hold nothing.
  struct Case {
    const char* name;
    std::function<bool(const Frag&)> lose;
    bool held;
  } cases[] = {
      {"20 in a row", [](const Frag& f) { return f.seq >= 3500 && f.seq < 3520; }, true},
      {"one every 250", [](const Frag& f) { return f.seq >= 3500 && f.seq % 250 == 0 && f.seq < 8500; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sim sim(SendControl::kPaced, {10, 0, 10, 100000}, 8);
    sim.transfer(3000, 30000);
    sim.drop_first_ = c.lose;
    std::vector<std::uint8_t> piece(kMaxFragment, 1);
    for (int i = 0; i < 6000; ++i) sim.tx_.queue_message(piece.data(), piece.size());
    double most_hold = 0;
    sim.run_until([&] {
      most_hold = std::max(most_hold, sim.tx_.loss_hold());
      return sim.rx_.next_expected() >= 4000;
    }, 30000);
    const double bdp = sim.tx_.bottleneck_rate() * sim.tx_.min_rtt();
    if (c.held) {
      EXPECT_NEAR(most_hold, bdp + 3, 0.1 * bdp);
      const double first = sim.tx_.loss_hold();
      sim.run_until([&] { return false; }, 200);  // ten round trips
      EXPECT_GT(sim.tx_.loss_hold(), first);
      EXPECT_LT(sim.tx_.loss_hold(), first + 0.25 * bdp);
    } else {
      EXPECT_EQ(most_hold, 0);
    }
  }
}

TEST(CongestionTest, StartUpEndsWhenAQueueBuilds) {
  // 10 fragments per ms behind a queue that never drops, 10 ms each way. Start-up overshoots by
  // a round trip's worth whatever ends it, but it must end once the round trip grows, not three
  // round trips later when the delivery rate has stopped growing: the queue, summed over the
  // transfer, stays well under what those three round trips would add (about 60,000
  // fragment-ms).
  Sim sim(SendControl::kPaced, {10, 0, 10, 100000}, 6);
  sim.transfer(4000, 60000);
  ASSERT_EQ(sim.receiver_.delivered_bytes, sim.total_);
  EXPECT_LT(sim.queue_ms_, 40000u);
  EXPECT_NEAR(sim.tx_.bottleneck_rate(), 10.0, 1.0);
}

TEST(CongestionTest, ABurstLongerThanTheBitmapIsRepairedWithinAFewRoundTrips) {
  // 40 fragments in a row lost: the ACKs show no hole below a received fragment, as all 32 the
  // bitmap covers are missing. Each ACK that should by now have covered one of them says it is
  // lost, so the burst is repaired sooner than its timers would.
  // How long until the receiver holds everything up to the end of the burst, and how many resends.
  auto run = [](bool burst, std::size_t* resends) {
    Sim sim(SendControl::kPaced, {10, 0, 5, 100000}, 7);
    sim.transfer(2000, 30000);
    if (burst) sim.drop_first_ = [](const Frag& f) { return f.seq >= 2500 && f.seq < 2540; };
    sim.resent_seqs_.clear();
    const std::uint64_t start = sim.now_;
    std::vector<std::uint8_t> piece(kMaxFragment, 0x42);
    for (int i = 0; i < 2000; ++i) sim.tx_.queue_message(piece.data(), piece.size());
    sim.run_until([&] { return sim.rx_.next_expected() >= 2540; }, 30000);
    const double repaired = static_cast<double>(sim.now_ - start);
    sim.run_until([&] { return sim.tx_.queued_bytes() == 0; }, 30000);
    EXPECT_EQ(sim.tx_.queued_bytes(), 0u);
    *resends = sim.resent_seqs_.size();
    return repaired;
  };
  std::size_t clean_resends = 0, burst_resends = 0;
  const double clean_ms = run(false, &clean_resends);
  const double burst_ms = run(true, &burst_resends);
  EXPECT_EQ(clean_resends, 0u);
  EXPECT_LE(burst_ms - clean_ms, 50.0) << "two and a half round trips (on timers alone: three)";
  EXPECT_GE(burst_resends, 40u);
  EXPECT_LE(burst_resends, 45u) << "the burst, about once each";
}

TEST(CongestionTest, WithRangesLossCostsOnlyItsResendsAndNoTimer) {
  // 10 ms each way, random loss and bursts (2 % in runs of five) on a link that never queues:
  // every loss is found from the ranges of the ACKs after it, a lost resend too, so no fragment
  // waits for its timer and the flight never times out, and a fragment that arrived is not sent
  // again; the datagrams sent per fragment stay within 3 % of one over (1 - loss), and the loss
  // does not slow the sender. The earlier sender over the same paths is slower.
  struct Case {
    const char* name;
    PathShape shape;
    double loss;  // the data direction's expected loss
  } cases[] = {
      {"1 %", {10, 0.01, 30, 100000}, 0.01},
      {"5 %", {10, 0.05, 30, 100000}, 0.05},
      {"10 %", {10, 0.10, 30, 100000}, 0.10},
      {"bursts", {10, 0, 30, 100000, 0.02 * 0.2 / 0.98, 0.2}, 0.02},
  };
  for (const Case& c : cases) {
    for (unsigned seed : {11u, 12u, 13u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", seed " << seed);
      Sim sim(c.shape, seed);
      sim.transfer(20000, 120000);
      ASSERT_EQ(sim.receiver_.delivered_bytes, sim.total_);
      EXPECT_EQ(sim.tx_.stats().timeouts, 0u);
      EXPECT_EQ(sim.tx_.stats().resends_timed, 0u);
      // Only the tail, once nothing is queued, goes when its ACKs fall silent: a burst there
      // leaves nothing after it to report it.
      EXPECT_LE(sim.tx_.stats().resends_probe, 16u);
      const double per_fragment = static_cast<double>(sim.sent_) / 20000.0;
      EXPECT_LE(per_fragment, 1.03 / (1 - c.loss));
      EXPECT_LE(sim.duplicates_, 40u) << "resends of fragments the receiver held";
      // 20,000 fragments take 667 ms at the link's rate: the path's own loss, random or in
      // bursts, does not hold the pipe as an overflowing queue's would.
      EXPECT_LE(sim.now_ - 1000, 1100u);
      EXPECT_EQ(sim.outside_window_, 0u);
      Sim earlier(SendControl::kPaced, c.shape, seed);
      earlier.transfer(20000, 120000);
      EXPECT_LT(sim.now_, earlier.now_) << "the earlier sender took " << earlier.now_ - 1000 << " ms";
    }
  }
}

TEST(CongestionTest, WithRangesAResendLostAgainGoesAgainWithinARoundTrip) {
  // Fragment 300 is lost three times over; the fragments sent after each resend arrive and their
  // ranges say so, so each resend follows the last by about a round trip (which grows here while
  // start-up fills the bottleneck's queue), never by a timeout.
  Sim sim({10, 0, 10, 100000}, 21);
  int losses = 0;
  sim.drop_any_ = [&](const Frag& f) { return f.seq == 300 && losses++ < 3; };
  sim.transfer(3000, 30000);
  ASSERT_EQ(sim.receiver_.delivered_bytes, sim.total_);
  std::vector<Sim::Resent> resends;
  for (const Sim::Resent& r : sim.resent_seqs_)
    if (r.seq == 300) resends.push_back(r);
  ASSERT_EQ(resends.size(), 3u);
  for (std::size_t i = 1; i < resends.size(); ++i) {
    const double gap = static_cast<double>(resends[i].at - resends[i - 1].at);
    EXPECT_GE(gap, 20.0) << "not before a round trip";
    EXPECT_LE(gap, 1.25 * resends[i].srtt + 2) << "resend " << i << " at " << resends[i].at;
  }
  EXPECT_EQ(sim.tx_.stats().timeouts, 0u);
  EXPECT_EQ(sim.tx_.stats().resends_timed, 0u);
}

TEST(CongestionTest, TheLargerWindowFillsALongPathAndStaysInsideIt) {
  // 100 ms each way and 40 fragments per ms: 8,000 fragments fill the path, far more than 1,024.
  Sim sim({100, 0, 40, 1000000}, 31);
  sim.transfer(60000, 60000);
  ASSERT_EQ(sim.receiver_.delivered_bytes, sim.total_);
  EXPECT_GT(sim.max_flight_, 4 * kReceiveWindow);
  EXPECT_LT(sim.max_span_, kLargeWindow);
  EXPECT_EQ(sim.outside_window_, 0u);
  Sim earlier(SendControl::kPaced, {100, 0, 40, 1000000}, 31);
  earlier.transfer(60000, 60000);
  EXPECT_LE(earlier.max_flight_, kReceiveWindow);
  EXPECT_LT(2 * (sim.now_ - 1000), earlier.now_ - 1000) << "at least twice as fast";
}

TEST(CongestionTest, WithRangesABurstOnAPathWithoutAQueueHoldsNothingAndAFullQueueStillDoes) {
  // 20 fragments lost in a row on a path whose queue never fills is a burst of the path: the pipe
  // is not held. Behind a 64-datagram queue the sender still finds the bottleneck without
  // flooding it.
  {
    Sim sim({10, 0, 10, 100000}, 8);
    sim.transfer(3000, 30000);
    sim.drop_first_ = [](const Frag& f) { return f.seq >= 3500 && f.seq < 3520; };
    double most_hold = 0;
    std::vector<std::uint8_t> piece(kMaxFragment, 1);
    for (int i = 0; i < 3000; ++i) sim.tx_.queue_message(piece.data(), piece.size());
    sim.run_until([&] {
      most_hold = std::max(most_hold, sim.tx_.loss_hold());
      return sim.rx_.next_expected() >= 4500;
    }, 30000);
    EXPECT_EQ(most_hold, 0);
  }
  for (double rate : {2.0, 10.0}) {
    SCOPED_TRACE(testing::Message() << "bottleneck of " << rate << " fragments per ms");
    Sim sim({10, 0, rate, 64}, 2);
    sim.transfer(static_cast<std::size_t>(rate * 6000), 120000);
    ASSERT_EQ(sim.receiver_.delivered_bytes, sim.total_);
    EXPECT_LE(static_cast<double>(sim.queue_drops_) / static_cast<double>(sim.sent_), 0.02);
    EXPECT_NEAR(sim.tx_.bottleneck_rate(), rate, 0.15 * rate);
    EXPECT_EQ(sim.tx_.stats().timeouts, 0u);
  }
}

TEST(CongestionTest, WithRangesAThinStreamSendsEachResendInCopies) {
  // 10 ms each way with 10 % loss each way. A message lost once arrives about 32 ms after it was
  // queued; one lost twice about 54 ms, and those behind it in order wait with it. With each
  // resend sent twice one loss in a hundred is lost again, two or three times in a run of 2000:
  // the 99th percentile was 39-51 ms over these seeds (the earlier sender's, one copy, 57-71).
  // At this loss the stream sends three copies, and a resend lost again goes in one more: hardly
  // any message waits a second round trip, and the 99th percentile is 34-36 ms, for a fifth
  // more datagrams than the earlier sender's.
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    Sim sim({10, 0.10, 0, 64}, seed);
    Sim earlier(SendControl::kPaced, {10, 0.10, 0, 64}, seed);
    const std::uint64_t thin = p99(thin_stream(sim, 2000));
    const std::uint64_t before = p99(thin_stream(earlier, 2000));
    EXPECT_LE(thin, 40u);
    EXPECT_GT(before, thin + 10) << "the earlier sender, one copy per resend";
    const LinkStats& s = sim.tx_.stats();
    const double resends = static_cast<double>(s.resends_fast + s.resends_probe + s.resends_timed);
    EXPECT_LE(static_cast<double>(sim.sent_ - s.fragments_sent), 3.1 * resends) << "three copies, four only when lost again";
    EXPECT_GE(static_cast<double>(sim.sent_ - s.fragments_sent), 2.5 * resends);
  }
}

TEST(CongestionTest, WithRangesALossIsResentOnceALaterFragmentIsReportedUntilThePathReorders) {
  // 100 ms each way, messages every 2 ms: about 100 fragments in flight. Fragments 1500 and 1540
  // are lost; 1540 lies past the bitmap's reach of the hole at 1500, so only the ranges report
  // the fragments after it. On a path that keeps the order, 1541 reported means 1540 is lost: it
  // goes a round trip after it was sent and arrives about 302 ms after it was queued. Once the
  // path has been seen to reorder (fragment 1000 held back 5 ms), a loss waits for the
  // reordering allowance too (a quarter of the round trip): about 350 ms.
  for (bool reorders : {false, true}) {
    SCOPED_TRACE(reorders ? "reordering path" : "path that keeps the order");
    Sim sim({100, 0, 0, 64}, 1);
    sim.drop_first_ = [](const Frag& f) { return f.seq == 1500 || f.seq == 1540; };
    if (reorders) sim.hold_back_ = [](const Frag& f) -> std::uint64_t { return f.seq == 1000 && !f.resent ? 5 : 0; };
    const std::vector<std::uint64_t> delays = thin_stream(sim, 1800);
    if (reorders) {
      EXPECT_GE(delays[1540], 340u);
      EXPECT_LE(delays[1540], 360u);
    } else {
      EXPECT_LE(delays[1540], 310u);
    }
    // A thin stream sends each resend twice: the second copies of the two losses' resends, and
    // when fragment 1000 came late and was taken for lost once, both copies of its resend.
    EXPECT_EQ(sim.duplicates_, reorders ? 4u : 2u) << "fragment 1000 was taken for lost once";
  }
}

TEST(CongestionTest, WithRangesASignOfReorderingLapsesAfterSixteenRoundTrips) {
  // 100 ms each way, messages every 2 ms. Fragment 100 comes 5 ms late once, early in the
  // stream. As in the test above, a fragment lost 40 past another lost one lies beyond the
  // bitmap's reach and is judged by the ranges: within 16 round trips (3.2 s) of the sign it
  // waits for the reordering allowance too (arrives about 350 ms after it was queued); after
  // them the sign has lapsed and it goes as soon as a later fragment is reported (about 302 ms),
  // as on a path that never reordered.
  struct Case {
    std::uint64_t seq;
    std::uint64_t least_ms, most_ms;
  } cases[] = {{1540, 340, 360}, {2140, 300, 310}};
  Sim sim({100, 0, 0, 64}, 1);
  sim.drop_first_ = [](const Frag& f) { return f.seq == 1500 || f.seq == 1540 || f.seq == 2100 || f.seq == 2140; };
  sim.hold_back_ = [](const Frag& f) -> std::uint64_t { return f.seq == 100 && !f.resent ? 5 : 0; };
  const std::vector<std::uint64_t> delays = thin_stream(sim, 2400);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fragment " << c.seq << ", sent " << 2 * (c.seq - 100) << " ms after the late one");
    EXPECT_GE(delays[c.seq], c.least_ms);
    EXPECT_LE(delays[c.seq], c.most_ms);
  }
}

TEST(CongestionTest, WithRangesAThinStreamResendsWhenItsAcksFallSilent) {
  // 10 ms each way. A burst takes 12 messages in a row (24 ms): the first message after it is
  // reported 44 ms after the burst began, so waiting for that report, its first message would
  // arrive after about 54 ms. The ACKs fell silent long before: each lost message goes once it
  // is a round trip and the allowance overdue, and arrives about 36 ms after it was queued.
  Sim sim({10, 0, 0, 64}, 1);
  sim.drop_first_ = [](const Frag& f) { return f.seq >= 300 && f.seq < 312; };
  const std::vector<std::uint64_t> delays = thin_stream(sim, 600);
  EXPECT_LE(*std::max_element(delays.begin(), delays.end()), 40u);
  // The last few are reported lost by the message after the burst at about the same time.
  EXPECT_GE(sim.tx_.stats().resends_probe, 8u);
  EXPECT_LE(sim.tx_.stats().resends_probe, 12u) << "each lost message once";
  EXPECT_EQ(sim.duplicates_, 12u) << "each resend's second copy";

  // A dead path: each fragment goes at most once this way (the timers and their backoff do the
  // rest), not every round trip.
  Sim dead({10, 0, 0, 64}, 1);
  thin_stream(dead, 100);
  dead.drop_any_ = [](const Frag&) { return true; };
  const std::uint64_t sent_before = dead.tx_.stats().fragments_sent;
  std::vector<std::uint8_t> message(1024, 0);
  for (int i = 0; i < 40; ++i) {
    dead.tx_.queue_message(message.data(), message.size());
    dead.tx_.pump(static_cast<double>(dead.now_), dead);
    for (int step = 0; step < 25; ++step) dead.step();
  }
  EXPECT_LE(dead.tx_.stats().resends_probe, dead.tx_.stats().fragments_sent - sent_before);
}


TEST(CongestionTest, WithRangesAPauseOfTheAcksCostsThePauseAndNoMassOfResends) {
  // A transfer at full pace over 10 ms, after a warm-up, whose sender hears no ACK for 30 ms (its
  // worker was held up; the ACKs come in a bunch afterwards, and the flight times out meanwhile).
  // - The early ACKs of the bunch report an old state: they judge nothing sent after the newest
  //   transmission they name, which the later ones may name. Before, each of them found the 32
  //   fragments above its cumulative point overdue: thousands of resends on a path without loss.
  // - With 5 % loss, fragments leave the pipe before anything sent after them has been reported,
  //   and must still go again once something has. Before, only the lowest holes did, a few each
  //   round trip: 14,000 fragments took 1.5-2 s instead of 0.3, the receiver's window full
  //   behind the lowest hole.
  for (double loss : {0.0, 0.05}) {
    for (unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << "loss " << loss << ", seed " << seed);
      std::uint64_t took[2] = {};
      std::size_t sent[2] = {};
      for (std::uint64_t pause : {0, 30}) {
        Sim sim({10, loss, 70, 7000}, seed);
        sim.tx_.seed_rtt(20);
        sim.transfer(3500, 60000);
        const std::uint64_t start = sim.now_;
        const std::size_t sent_before = sim.sent_;
        sim.on_step_ = [&] {
          if (sim.now_ >= start + 15 && sim.now_ < start + 15 + pause)
            for (Sim::Ack& ack : sim.acks_) ack.at = std::max(ack.at, start + 15 + pause);
        };
        sim.transfer(14000, 60000);
        ASSERT_EQ(sim.receiver_.delivered_bytes, sim.total_);
        took[pause > 0] = sim.now_ - start;
        sent[pause > 0] = sim.sent_ - sent_before;
      }
      EXPECT_LE(took[1], took[0] + 30 + 3 * 20) << "the pause and three round trips; without it " << took[0] << " ms";
      EXPECT_LE(sent[1], sent[0] + 100) << "the timeout's 32 resends and a few; without the pause " << sent[0];
    }
  }
}
}  // namespace
}  // namespace qvn::net
