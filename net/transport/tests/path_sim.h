// A simulated path for the reliability engine: a sender and a receiver joined by a fixed delay,
// random or bursty loss and optionally a bottleneck (rate and tail-drop queue), stepped one
// millisecond at a time on a virtual clock with seeded loss, so that a run is the same every time.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/wire.h"

namespace qvn::net {

struct PathShape {
  int delay_ms = 10;        // one way
  double loss = 0;          // each way
  double rate = 0;          // bottleneck in fragments per ms (data direction); 0: none
  std::size_t queue = 64;   // bottleneck queue in datagrams
  // Burst loss, each way on its own: a datagram in the good state turns it bad with this chance,
  // one in the bad state (lost) turns it good with `burst_leave`.
  double burst_enter = 0, burst_leave = 0.2;
};

// Sender and receiver engines joined by the simulated path, stepped one ms at a time.
class Sim : public LinkIo {
 public:
  Sim(SendControl control, PathShape shape, unsigned seed) : tx_(1, control), rx_(2), shape_(shape), rng_(seed) {}
  // Both sides as two carriers of this version agree: ACK ranges and the larger window.
  Sim(PathShape shape, unsigned seed) : Sim(SendControl::kPaced, shape, seed) {
    tx_.negotiate(true, kLargeWindow, kLargeWindow);
    rx_.negotiate(true, kLargeWindow, kLargeWindow);
  }

  struct Receiver : LinkIo {
    std::size_t delivered_bytes = 0;
    void send_fragment(const Frag&) override {}
    std::function<void(const std::vector<std::uint8_t>&)> on_message;  // optional
    void deliver(std::vector<std::uint8_t> m) override {
      delivered_bytes += m.size();
      if (on_message) on_message(m);
    }
    void diag(const std::string&) override {}
  };

  // DATA leaving the sender.
  void send_fragment(const Frag& f) override {
    ++sent_;
    if (on_send_) on_send_(f);
    if (f.resent) resent_seqs_.push_back({f.seq, now_, tx_.srtt()});
    if (drop_first_ && drop_first_(f) && !f.resent) return;
    if (drop_any_ && drop_any_(f)) return;
    if (lost(0)) return;
    double leaves = static_cast<double>(now_);
    if (shape_.rate > 0) {
      while (!queued_.empty() && queued_.front() <= static_cast<double>(now_)) queued_.pop_front();
      if (queued_.size() >= shape_.queue) {
        ++queue_drops_;
        return;
      }
      leaves = std::max(leaves, link_free_) + 1 / shape_.rate;
      link_free_ = leaves;
      queued_.push_back(leaves);
    }
    const std::uint64_t late = hold_back_ ? hold_back_(f) : 0;
    data_.push_back({static_cast<std::uint64_t>(leaves) + static_cast<std::uint64_t>(shape_.delay_ms) + late, f});
  }
  void deliver(std::vector<std::uint8_t>) override {}
  void diag(const std::string&) override {}

  // Queues `fragments` full fragments and runs until all are acknowledged or `limit_ms` pass.
  void transfer(std::size_t fragments, std::uint64_t limit_ms) {
    std::vector<std::uint8_t> piece(kMaxFragment, 0x42);
    for (std::size_t i = 0; i < fragments; ++i) tx_.queue_message(piece.data(), piece.size());
    total_ += fragments * kMaxFragment;
    run_until([&] { return tx_.queued_bytes() == 0; }, limit_ms);
  }

  template <typename Done>
  void run_until(Done done, std::uint64_t limit_ms) {
    const std::uint64_t end = now_ + limit_ms;
    tx_.pump(now_, *this);
    while (!done() && now_ < end) step();
  }

  void step() {
    ++now_;
    std::sort(data_.begin(), data_.end(), [](const InFlight& a, const InFlight& b) { return a.at < b.at; });
    while (!data_.empty() && data_.front().at <= now_) {
      const Frag f = data_.front().frag;
      data_.erase(data_.begin());
      if (f.seq < rx_.next_expected() || !arrived_.insert(f.seq).second) ++duplicates_;
      ASSERT_EQ(rx_.on_data(now_, static_cast<std::uint32_t>(f.seq), f.last, f.payload.data(), f.payload.size(),
                            receiver_),
                LinkStatus::kOk);
      if (f.seq - rx_.next_expected() >= rx_.receive_window() && f.seq >= rx_.next_expected()) ++outside_window_;
    }
    if (rx_.ack_owed()) {
      Ack ack{now_ + static_cast<std::uint64_t>(shape_.delay_ms), 0, 0, {}};
      AckRange ranges[kMaxAckRanges];
      const std::size_t n = rx_.take_ack(&ack.cum, &ack.bits, ranges);
      ack.ranges.assign(ranges, ranges + n);
      if (!lost(1)) {
        acks_.push_back(ack);
      } else {
        acks_lost_.push_back(now_);
      }
    }
    while (!acks_.empty() && acks_.front().at <= now_) {
      tx_.on_ack(now_, acks_.front().cum, acks_.front().bits, *this, acks_.front().ranges.data(),
                 acks_.front().ranges.size());
      acks_.pop_front();
    }
    ASSERT_EQ(tx_.timers(now_, 0, *this), LinkStatus::kOk);
    if (!tx_.flight().empty() && tx_.flight().rbegin()->first >= rx_.next_expected())
      max_span_ = std::max<std::uint64_t>(max_span_, tx_.flight().rbegin()->first - rx_.next_expected());
    max_flight_ = std::max(max_flight_, tx_.in_flight());
    while (!queued_.empty() && queued_.front() <= static_cast<double>(now_)) queued_.pop_front();
    queue_ms_ += queued_.size();
    max_window_ = std::max(max_window_, tx_.window());
    if (on_step_) on_step_();
  }

  double chance() { return std::uniform_real_distribution<double>(0, 1)(rng_); }
  // Whether the path loses the next datagram of direction `way` (0: data, 1: ACKs).
  bool lost(int way) {
    if (shape_.burst_enter > 0) {
      bad_[way] = bad_[way] ? chance() >= shape_.burst_leave : chance() < shape_.burst_enter;
      if (bad_[way]) return true;
    }
    return chance() < shape_.loss;
  }

  struct InFlight {
    std::uint64_t at;
    Frag frag;
  };
  struct Ack {
    std::uint64_t at;
    std::uint32_t cum, bits;
    std::vector<AckRange> ranges;
  };
  struct Resent {
    std::uint64_t seq, at;
    double srtt;  // the sender's smoothed round trip then
  };

  Reliability tx_, rx_;
  Receiver receiver_;
  PathShape shape_;
  std::mt19937 rng_;
  std::function<bool(const Frag&)> drop_first_;  // first transmissions to lose on purpose
  std::function<bool(const Frag&)> drop_any_;    // any transmissions to lose on purpose
  std::function<std::uint64_t(const Frag&)> hold_back_;  // ms more on the way: reordering
  std::function<void(const Frag&)> on_send_;             // sees every datagram the sender sends
  std::function<void()> on_step_;                        // called at the end of every step
  bool bad_[2] = {false, false};
  std::uint64_t now_ = 1000;
  std::vector<InFlight> data_;
  std::deque<Ack> acks_;
  std::deque<double> queued_;
  double link_free_ = 0;
  std::size_t total_ = 0, sent_ = 0, queue_drops_ = 0, outside_window_ = 0, max_flight_ = 0, max_window_ = 0;
  std::size_t queue_ms_ = 0;  // the bottleneck queue's length, summed over the steps
  std::uint64_t max_span_ = 0;
  std::vector<Resent> resent_seqs_;
  std::vector<std::uint64_t> acks_lost_;  // when the path lost an ACK
  std::set<std::uint64_t> arrived_;
  std::size_t duplicates_ = 0;  // fragments that reached the receiver again: resends not needed
};

// 1 KiB messages every 2 ms (a game's traffic, not a transfer), one fragment each, from the
// first fragment on: the time from queueing to delivery of each, in ms.
inline std::vector<std::uint64_t> thin_stream(Sim& sim, std::uint32_t count) {
  std::vector<std::uint64_t> queued(count), delay(count, 0);
  sim.receiver_.on_message = [&](const std::vector<std::uint8_t>& m) {
    std::uint32_t i = 0;
    std::memcpy(&i, m.data(), sizeof i);
    delay[i] = sim.now_ - queued[i];
  };
  std::vector<std::uint8_t> message(1024, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::memcpy(message.data(), &i, sizeof i);
    queued[i] = sim.now_;
    sim.tx_.queue_message(message.data(), message.size());
    sim.tx_.pump(static_cast<double>(sim.now_), sim);
    sim.step();
    sim.step();
  }
  sim.run_until([&] { return sim.tx_.queued_bytes() == 0; }, 10000);
  EXPECT_EQ(sim.receiver_.delivered_bytes, count * message.size());
  sim.receiver_.on_message = nullptr;
  return delay;
}

inline std::uint64_t p99(std::vector<std::uint64_t> delays) {
  std::sort(delays.begin(), delays.end());
  return delays[delays.size() * 99 / 100];
}

}  // namespace qvn::net
