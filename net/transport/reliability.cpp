// Fragments, acknowledgements, retransmission and in-order reassembly for one connection.
#include "net/transport/reliability.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "net/transport/wire.h"

namespace qvn::net {

std::string format_line(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

namespace {

using ull = unsigned long long;

// Paced sender. 2/ln 2 doubles the delivery rate every round trip while the pipe fills.
constexpr double kHighGain = 2.885;
constexpr double kCycleGains[8] = {1.25, 0.75, 1, 1, 1, 1, 1, 1};
constexpr double kMinWindow = 4;
constexpr double kInitialRate = kHighGain * 10;  // fragments per ms before any round trip is known
constexpr std::uint64_t kMinRttLifetime = 10000;  // ms
constexpr std::uint64_t kNoReach = UINT64_MAX;
constexpr double kReorderLapseRounds = 16;  // round trips without reordering before a sign of it lapses
constexpr double kReorderLapseLeast = 1000;  // ms
constexpr double kFirstRoundRate = 1;  // fragments per ms of the handshake's round trip: about 1.2 MB/s
// Start-up's least pace after the handshake's window, in times the first round trip's. Twice it
// (the doubling start-up aims at) overflows a slow bottleneck's queue a third of the first window
// deep by more than a window of 10 would.
constexpr double kSecondRoundGain = 1.75;
constexpr double kThinRate = 1;  // fragments per ms: at most a thin stream's rate
constexpr double kShortestInterval = 0.1;  // ms: a rate sample over less measures the clock, not the path
constexpr double kRepairLostAgain = 1e-3;  // a thin stream's resends: the share of repairs all of whose copies may be lost
constexpr double kResendShareFragments = 256;  // fragments the share of resent ones is averaged over

}  // namespace

void Reliability::negotiate(bool ranges, std::uint32_t send_window, std::uint32_t receive_window) {
  ranges_ = ranges;
  send_window_ = std::clamp(send_window, kReceiveWindow, kLargeWindow);
  receiver_.negotiate(ranges, receive_window);
}

std::uint64_t Reliability::rto(int shift) const {
  double base = std::min(std::max(30.0, srtt_ + 4 * rttvar_), 1000.0);
  if (shift < 0) return static_cast<std::uint64_t>(base);
  double backed = base * static_cast<double>(1u << std::min(shift, 6));
  return static_cast<std::uint64_t>(std::min(backed, 2000.0));
}

std::size_t Reliability::window() const {
  if (!paced_) return kFixedWindow;
  return static_cast<std::size_t>(std::clamp(cwnd_, kMinWindow, static_cast<double>(send_window_)));
}

double Reliability::bottleneck_rate() const {
  double best = 0;
  for (int i = 0; i < kRateRounds; ++i)
    if (rate_round_[i] + kRateRounds > sample_round_) best = std::max(best, rate_by_round_[i]);
  return best;
}

std::uint64_t Reliability::fragment_timeout(int shift) const {
  const std::uint64_t timeout = rto(shift);
  if (!paced_) return timeout;
  return std::max(timeout, static_cast<std::uint64_t>(2 * srtt_));
}

// The round trip the model works with: never below 1 ms, the most a worker pass may add.
double Reliability::model_rtt() const { return std::max(min_rtt_ < 0 ? srtt_ : min_rtt_, 1.0); }

// How much later than the smoothed round trip an answer may come before its fragment counts as
// lost: a quarter of the round trip or four times its variation, at least 2 ms.
double Reliability::reorder_allowance() const { return std::max({model_rtt() / 4, 4 * rttvar_, 2.0}); }

// A sign of reordering lapses after 16 round trips without another (at least a second), as
// RACK's reordering window does after 16 recoveries: one late fragment does not make every later
// loss wait for the allowance.
bool Reliability::reordering_seen(double now) const {
  return reordering_at_ >= 0 && now - reordering_at_ < std::max(kReorderLapseRounds * model_rtt(), kReorderLapseLeast);
}

void Reliability::seed_rtt(double rtt) {
  if (rtt <= 0 || rtt_known_) return;
  rtt_known_ = true;
  srtt_ = rtt;
  rttvar_ = rtt / 2;
  if (!paced_) return;
  cwnd_ = std::clamp(kFirstRoundRate * rtt, cwnd_, static_cast<double>(kLargeWindow));
  first_window_ = cwnd_;
  first_rate_ = std::min(kInitialRate, cwnd_ / rtt);  // the first window spread over the first round trip
}

// Fragments sent a round trip and the allowance before the last ACK leave the pipe. Without
// ACKs nothing leaves it: a dead path is not filled up to the receiver's window. With ranges the
// ACKs name every fragment that arrived: one still missing that was sent before a delivered one
// is lost, and goes again now. Until the path has been seen to reorder, "before a delivered one"
// is proof enough after a round trip: on a path that keeps the order nothing that left earlier
// can still arrive, so the allowance is waited for only by the pipe, not by the loss.
// A fragment can leave the pipe before anything sent after it has been reported: the round trip
// grew faster than the smoothed one, or the ACKs came late in a bunch. It is judged later, once
// a first transmission sent after it has been reported (a resend's report may be that of its
// first transmission, come late, and say nothing of what was sent before the resend). Left
// unjudged, only the lowest holes would go again, a few each round trip.
void Reliability::age_pipe(double now, LinkIo& io) {
  const double last_ack = std::min(now, last_ack_at_);
  const double horizon = last_ack - srtt_ - reorder_allowance();
  const double loss_horizon = ranges_ && !reordering_seen(now) ? last_ack - srtt_ - 1 : horizon;
  // The transmission's fragment, while that transmission is its latest and it is unacknowledged.
  auto latest = [this](const Sent& sent) -> Frag* {
    auto it = flight_.find(sent.seq);
    return it == flight_.end() || it->second.sent_index != sent.index ? nullptr : &it->second;
  };
  while (!send_order_.empty() &&
         (send_order_.front().at < horizon ||
          (send_order_.front().at < loss_horizon && send_order_.front().index < rack_index_))) {
    const Sent sent = send_order_.front();
    send_order_.pop_front();
    Frag* frag = latest(sent);
    if (frag == nullptr || !frag->in_pipe) continue;
    frag->in_pipe = false;
    --pipe_;
    if (!ranges_) continue;
    if (sent.index < rack_index_) resend(*frag, now, io, ResendCause::kLost);
    else if (!frag->resent) unjudged_.push_back(sent);
  }
  while (!unjudged_.empty()) {
    const Sent sent = unjudged_.front();
    Frag* frag = latest(sent);
    if (frag != nullptr && sent.index >= rack_first_index_) break;
    unjudged_.pop_front();
    if (frag != nullptr) resend(*frag, now, io, ResendCause::kLost);
  }
}

double Reliability::pacing_rate() const {
  const double gain = mode_ == Mode::kStartup ? kHighGain : mode_ == Mode::kDrain ? 1 / kHighGain : kCycleGains[cycle_];
  const double rate = bottleneck_rate();
  // The first round trip's delivery-rate samples span the round trip as well as the sending
  // (nothing came back before it): half the first window's rate. After the handshake's window,
  // start-up never paces slower than kSecondRoundGain times the first round trip, so that the
  // second one carries nearly twice the first rather than less.
  if (rate > 0 && mode_ == Mode::kStartup && first_rate_ > 0)
    return std::max(gain * rate, kSecondRoundGain * first_rate_);
  return rate > 0 ? gain * rate : first_rate_ > 0 ? first_rate_ : kInitialRate;
}

// Whether the window lets one more fragment out: the congestion window, the loss cap and the
// receiver's 1024 past the lowest fragment it lacks.
bool Reliability::window_open() const {
  if (!paced_) return flight_.size() < kFixedWindow;
  if (flight_.empty()) return true;
  if (queue_.front().seq - flight_.begin()->first >= send_window_) return false;
  if (loss_hold_ > 0 && static_cast<double>(pipe()) >= loss_cap()) return false;
  return pipe() < window() && static_cast<double>(flight_.size()) < 1.5 * static_cast<double>(window());
}

double Reliability::loss_cap() const {
  return std::max(loss_hold_ * bottleneck_rate() * model_rtt() + 3, kMinWindow);
}

bool Reliability::pacing_wait(double now) const {
  if (!paced_ || queue_.empty() || !window_open()) return false;
  return next_send_ >= static_cast<double>(now) + 1;
}

void Reliability::note_loss() {
  if (!paced_) return;
  ++round_losses_;
  if (heavy_loss()) hold_for_loss();  // at once: every ms of start-up's pace overflows the queue further
}

// This round trip lost at least 8 fragments and more than 2 % of what it sent. With ranges the
// losses are known one by one, and the path's own loss, random or in bursts, is told apart from
// a queue that overflows: a queue must also show (the last eight round trips all lie an eighth
// of the smallest one, 2 to 16 ms, above it). A tail-drop queue drops only when it is full.
bool Reliability::heavy_loss() const {
  const double sent = static_cast<double>(transmissions_ - round_start_sent_);
  if (round_losses_ < 8 || static_cast<double>(round_losses_) <= 0.02 * sent) return false;
  if (!ranges_) return true;
  if (latest_rtt_count_ < kRecentRtts) return false;
  const double least = *std::min_element(latest_rtt_, latest_rtt_ + kRecentRtts);
  return least > min_rtt_ + std::clamp(min_rtt_ / 8, 2.0, 16.0);
}

void Reliability::hold_for_loss() {
  loss_hold_ = 1;
  if (mode_ == Mode::kStartup) mode_ = Mode::kDrain;
}

void Reliability::copy_stamp(const Frag& from, Frag* to) {
  to->last_sent = from.last_sent;
  to->delivered = from.delivered;
  to->delivered_time = from.delivered_time;
  to->interval_start = from.interval_start;
  to->app_limited = from.app_limited;
}

void Reliability::stamp(Frag& frag, double now) {
  if (flight_.empty()) delivered_time_ = interval_start_ = now;
  frag.delivered = delivered_;
  frag.delivered_time = delivered_time_;
  frag.interval_start = interval_start_;
  frag.app_limited = app_limited_until_ != 0;
}

std::uint64_t Reliability::resend_reach() const {
  if (!paced_ || ranges_ || flight_.empty()) return kNoReach;
  const std::uint64_t reach = ack_cum_ + kAckReach;
  return flight_.begin()->first <= reach ? reach : kNoReach;
}

// One ACK delivered `acked` fragments; `p` is the one of them sent last; `blind`: some of them
// the bitmap could not report before. Updates the delivery-rate and round-trip model, the mode
// and the window.
void Reliability::on_delivered(double now, const Frag& p, std::size_t acked, double rtt_sample, bool blind) {
  const bool round_start = count_delivered(now, p, acked, blind);
  note_rtt(now, rtt_sample);
  const bool new_sample_round = sample_rate(now, p);
  const double rate = bottleneck_rate();
  const double bdp = rate * model_rtt();
  if (round_start) end_round();
  advance_mode(now, p, new_sample_round, rate, bdp);
  set_window(acked, bdp);
}

// Counts what the ACK delivered; true when it starts a new round trip.
bool Reliability::count_delivered(double now, const Frag& p, std::size_t acked, bool blind) {
  // Fragments the bitmap could not report arrive in the count all at once when the hole below
  // them is repaired: fragments sent before that moment give no rate samples.
  delivered_ += acked;
  if (blind) blind_mark_ = delivered_;
  delivered_time_ = now;
  interval_start_ = p.last_sent;
  if (app_limited_until_ != 0 && delivered_ > app_limited_until_) app_limited_until_ = 0;
  if (p.delivered < round_end_) return false;
  round_end_ = delivered_;
  ++round_;
  return true;
}

// The smallest round trip, and start-up's look for a queue.
void Reliability::note_rtt(double now, double rtt_sample) {
  if (rtt_sample >= 0 && (min_rtt_ < 0 || rtt_sample <= min_rtt_ || now - min_rtt_at_ > kMinRttLifetime)) {
    min_rtt_ = rtt_sample;
    min_rtt_at_ = now;
  }
  // Start-up ends when a queue builds, as HyStart++ judges it: the smallest of the last eight
  // round-trip samples lies an eighth of the round trip (4 to 16 ms) above the smallest of all.
  // The eight must span a quarter of a round trip, at least 1 ms: ACKs that come in a bunch
  // after a pause of the peer are one sample of its delay, not of a queue. (Heavy loss ends it
  // too: hold_for_loss.)
  if (rtt_sample >= 0) latest_rtt_[latest_rtt_count_++ % kRecentRtts] = rtt_sample;
  if (rtt_sample >= 0 && mode_ == Mode::kStartup) {
    recent_rtt_[recent_rtt_count_ % kRecentRtts] = {now, rtt_sample};
    ++recent_rtt_count_;
    if (recent_rtt_count_ >= kRecentRtts) {
      const auto [oldest, newest] = std::minmax_element(
          recent_rtt_, recent_rtt_ + kRecentRtts, [](const auto& a, const auto& b) { return a.first < b.first; });
      const double least = std::min_element(recent_rtt_, recent_rtt_ + kRecentRtts, [](const auto& a, const auto& b) {
                             return a.second < b.second;
                           })->second;
      const bool spread = newest->first - oldest->first >= std::max(model_rtt() / 4, 1.0);
      if (spread && least > min_rtt_ + std::clamp(min_rtt_ / 8, 4.0, 16.0)) mode_ = Mode::kDrain;
    }
  }
}

// A delivery-rate sample from `p`; true when it opens a new round of samples.
bool Reliability::sample_rate(double now, const Frag& p) {
  // The delivery rate over the longer of the send and the ACK intervals, so that ACKs arriving in
  // a bunch do not look like a faster path; intervals shorter than the smallest round trip are
  // no samples.
  const double interval = std::max(p.last_sent - p.interval_start, now - p.delivered_time);
  if (interval < std::max(min_rtt_, kShortestInterval)) return false;
  const double rate = static_cast<double>(delivered_ - p.delivered) / interval;
  if (p.delivered < blind_mark_ || (p.app_limited && rate < bottleneck_rate())) return false;
  // The filter spans the last ten round trips that gave samples: a repair that gives none for a
  // while does not age the estimate. A round trip lasts at least the model's (1 ms), so that
  // start-up doubles and the filter ages at a pace the worker's passes can follow.
  if (round_ != last_sampled_round_ && now - sample_round_start_ >= model_rtt()) {
    last_sampled_round_ = round_;
    sample_round_start_ = now;
    ++sample_round_;
    const int slot = static_cast<int>(sample_round_ % kRateRounds);
    rate_round_[slot] = sample_round_;
    rate_by_round_[slot] = rate;
    return true;
  }
  double& best = rate_by_round_[sample_round_ % kRateRounds];
  best = std::max(best, rate);
  return false;
}

// The end of a round trip: its losses decide the loss hold.
void Reliability::end_round() {
  // Loss alone does not slow the sender, but heavy loss in a round trip says the queue overflowed
  // (the rate estimate ran ahead of the path): the pipe is held to one bandwidth-delay product
  // (from the loss that makes it heavy, see note_loss), and the hold eases by 1/64 of one every
  // round, so that a shallow queue overflows again only after a few dozen round trips.
  if (heavy_loss()) {
    hold_for_loss();
  } else if (loss_hold_ > 0) {
    loss_hold_ += 1.0 / 64;
    if (loss_hold_ >= 2) loss_hold_ = 0;
  }
  round_losses_ = 0;
  round_start_sent_ = transmissions_;
}

// Start-up, drain and the probing cycle.
void Reliability::advance_mode(double now, const Frag& p, bool new_sample_round, double rate, double bdp) {
  // Growth is judged over round trips that gave samples: a repair that gives none is no sign of
  // a full pipe.
  if (mode_ == Mode::kStartup && new_sample_round && !p.app_limited) {
    if (rate >= full_rate_ * 1.25) {
      full_rate_ = rate;
      full_rounds_ = 0;
    } else if (++full_rounds_ >= 3) {
      mode_ = Mode::kDrain;  // three round trips without 25 % more: the pipe is full
    }
  }
  if (mode_ == Mode::kDrain && static_cast<double>(pipe()) <= bdp) {
    mode_ = Mode::kProbeBw;
    cycle_ = 2;
    cycle_start_ = now;
  }
  if (mode_ == Mode::kProbeBw) {
    const bool lasted = static_cast<double>(now - cycle_start_) > model_rtt();
    const bool drained = kCycleGains[cycle_] < 1 && static_cast<double>(pipe()) <= bdp;
    if (lasted || drained) {
      cycle_ = (cycle_ + 1) % 8;
      cycle_start_ = now;
    }
  }
}

// The window: two bandwidth-delay products (more while draining), growing by what was delivered;
// in start-up by all of it until the first window has been delivered, whatever the first samples say.
void Reliability::set_window(std::size_t acked, double bdp) {
  if (prior_cwnd_ > 0) {  // moving again after a whole-flight timeout
    cwnd_ = std::max(cwnd_, prior_cwnd_);
    prior_cwnd_ = 0;
  }
  const double target = (mode_ == Mode::kDrain ? kHighGain : 2.0) * bdp + 3;
  if (mode_ != Mode::kStartup) {
    cwnd_ = std::min(cwnd_ + static_cast<double>(acked), std::max(target, cwnd_));
    if (cwnd_ > target) cwnd_ = std::max(target, cwnd_ - static_cast<double>(acked));
  } else if (cwnd_ < target || delivered_ < first_window_) {
    cwnd_ += static_cast<double>(acked);
  }
  cwnd_ = std::clamp(cwnd_, kMinWindow, static_cast<double>(send_window_));
}

bool Reliability::queue_message(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxMessage) return false;
  std::size_t offset = 0;
  do {
    const std::size_t n = std::min(kMaxFragment, size - offset);
    Frag frag;
    frag.seq = next_seq_++;
    frag.last = offset + n == size;
    frag.payload.assign(data + offset, data + offset + n);
    queue_.push_back(std::move(frag));
    offset += n;
  } while (offset < size);
  queued_bytes_ += size;
  return true;
}

void Reliability::pump(double now, LinkIo& io) {
  if (flight_.empty() && !queue_.empty()) last_progress_ = now;
  if (paced_) age_pipe(now, io);
  while (!queue_.empty() && window_open()) {
    if (paced_) {
      // Up to 1 ms ahead of the pacing rate. A pass that came late while the sender was held
      // back only by the pacing may make up for up to 2 ms; time the window or the application
      // left unused is not made up for in a burst.
      if (next_send_ >= static_cast<double>(now) + 1) break;
      const double floor = static_cast<double>(now) - (pacing_held_ ? 2 : 0);
      next_send_ = std::max(next_send_, floor) + 1 / pacing_rate();
    }
    Frag frag = std::move(queue_.front());
    queue_.pop_front();
    ++stats_.fragments_sent;
    frag.first_sent = now;
    frag.last_sent = now;
    if (paced_) stamp(frag, now);
    const std::uint64_t seq = frag.seq;
    transmit(flight_.emplace(seq, std::move(frag)).first->second, now, io);
  }
  if (paced_) pacing_held_ = pacing_wait(now);
  // Nothing more to send though the window has room: delivery-rate samples until what is in
  // flight now has arrived say how fast the application was, not the path.
  if (paced_ && queue_.empty() && pipe() < window())
    app_limited_until_ = std::max<std::uint64_t>(delivered_ + flight_.size(), 1);
}

// Puts `frag` on the wire, and (paced) in the pipe, numbered by the transmissions so far.
void Reliability::transmit(Frag& frag, double now, LinkIo& io) {
  ++transmissions_;
  if (paced_) {
    if (!frag.in_pipe) ++pipe_;
    frag.in_pipe = true;
    frag.sent_index = transmissions_;
    send_order_.push_back({now, frag.seq, frag.sent_index});
  }
  io.send_fragment(frag);
}

// Every resend goes here. A fragment judged lost (not merely timed out or probed) counts towards
// the round trip's losses the first time.
void Reliability::resend(Frag& frag, double now, LinkIo& io, ResendCause cause) {
  const bool judged_lost = cause == ResendCause::kLost || cause == ResendCause::kSilent || cause == ResendCause::kTimer;
  if (judged_lost && !frag.resent) note_loss();
  const bool again = frag.resent;
  frag.resent = true;
  frag.resent_for_later = ranges_ && paced_ && frag.sent_index < rack_index_;
  if (paced_) stamp(frag, now);
  frag.last_sent = now;
  transmit(frag, now, io);
  switch (cause) {
    case ResendCause::kLost: ++stats_.resends_fast; break;
    case ResendCause::kSilent:
    case ResendCause::kProbe: ++stats_.resends_probe; break;
    case ResendCause::kTimer:
    case ResendCause::kFlightTimeout: ++stats_.resends_timed; break;
  }
  // A thin stream sends each resend in copies (see resend_copies()). A message lost twice waits
  // a round trip more than one lost once, and the messages behind it in order wait with it; a
  // copy costs one datagram per loss on a stream that sends few.
  if (thin_stream()) {
    for (int copy = resend_copies(again); copy > 1; --copy) {
      ++transmissions_;
      io.send_fragment(frag);
    }
  }
}

// Two copies, or three when the share of fragments the stream has had to resend lately is high
// enough that two would all be lost in more than one repair in a thousand (over about 3 %);
// one more for a fragment whose resend was lost already.
int Reliability::resend_copies(bool again) const {
  const int copies = resend_share_ * resend_share_ > kRepairLostAgain ? 3 : 2;
  return again ? copies + 1 : copies;
}

// The peer's 32-bit sequence value as the unwrapped sequence nearest to what is in flight.
std::uint64_t Reliability::unwrap_ack(std::uint32_t value) const {
  const std::uint64_t base = flight_.empty() ? next_seq_ : flight_.begin()->first;
  const std::int64_t unwrapped =
      static_cast<std::int64_t>(base) + static_cast<std::int32_t>(value - static_cast<std::uint32_t>(base));
  return unwrapped < 0 ? 0 : static_cast<std::uint64_t>(unwrapped);
}

void Reliability::on_ack(double now, std::uint32_t cumulative, std::uint32_t bitmap, LinkIo& io,
                         const AckRange* ranges, std::size_t range_count) {
  const std::uint64_t cum = unwrap_ack(cumulative);
  last_ack_at_ = now;
  bool removed = false;
  // Round-trip samples come from the fragments this ACK covers that were sent last, one per
  // fragment, never from a resent one (Karn). Fragments sent earlier may have waited at the peer
  // behind a hole or beyond the bitmap's reach, so their delay is not the path's.
  std::size_t fresh_count = 0;  // first transmissions sent at fresh_sent
  double fresh_sent = 0;
  bool any = false;
  std::size_t acked = 0;
  std::size_t blind = 0;  // removed fragments the last ACK could not have reported
  const std::uint64_t reach_before = ranges_ ? kNoReach : ack_cum_ + kAckReach;
  // The rate bookkeeping (no payload) of the fragment sent last.
  Frag newest;
  const std::uint64_t delivered_before = rack_index_;
  const bool thin = thin_stream();  // a transfer's losses say nothing of what a game's stream loses
  auto take = [&](std::map<std::uint64_t, Frag>::iterator it) {
    const Frag& frag = it->second;
    // The path reorders when a fragment arrives after one sent later: sent once and earlier than
    // one an earlier ACK named, or resent when one sent after its last transmission had been
    // reported, and reported itself too soon after the resend to be the resend (that last
    // transmission came late).
    if (ranges_ && (frag.resent ? frag.resent_for_later && now - frag.last_sent < min_rtt()
                                : frag.sent_index < delivered_before))
      reordering_at_ = now;
    if (hole_shown_ && it->first > reach_before) ++blind;
    if (acked++ == 0 || frag.last_sent >= newest.last_sent) copy_stamp(frag, &newest);
    if (!any || frag.last_sent > fresh_sent) {
      fresh_sent = frag.last_sent;
      fresh_count = frag.resent ? 0 : 1;
    } else if (frag.last_sent == fresh_sent && !frag.resent) {
      ++fresh_count;
    }
    any = true;
    // A resend's delivery may be the first transmission's: it dates the loss detection only when
    // it came late enough to be the resend's.
    if ((!frag.resent || now - frag.last_sent >= min_rtt()) && frag.sent_index > rack_index_) {
      rack_index_ = frag.sent_index;
      rack_sent_at_ = frag.last_sent;
    }
    if (!frag.resent) rack_first_index_ = std::max(rack_first_index_, frag.sent_index);
    queued_bytes_ -= std::min(queued_bytes_, frag.payload.size());
    if (thin) resend_share_ += ((frag.resent ? 1.0 : 0.0) - resend_share_) / kResendShareFragments;
    if (frag.in_pipe) --pipe_;
    removed = true;
    return flight_.erase(it);
  };
  for (auto it = flight_.begin(); it != flight_.end() && it->first < cum;) it = take(it);
  for (int i = 0; i < 32; ++i) {
    if ((bitmap >> i & 1u) == 0) continue;
    auto it = flight_.find(cum + 1 + static_cast<std::uint64_t>(i));
    if (it != flight_.end()) take(it);
  }
  if (ranges_) {
    for (std::size_t i = 0; i < range_count; ++i) {
      const std::uint64_t first = unwrap_ack(ranges[i].first);
      const std::uint64_t end = first + ranges[i].count;
      for (auto it = flight_.lower_bound(first); it != flight_.end() && it->first < end;) it = take(it);
    }
  }
  const double r = static_cast<double>(now - fresh_sent);
  if (fresh_count > 0) rtt_known_ = true;
  for (std::size_t i = 0; i < fresh_count; ++i) {
    rttvar_ = 0.75 * rttvar_ + 0.25 * std::fabs(srtt_ - r);
    srtt_ = 0.875 * srtt_ + 0.125 * r;
  }
  if (cum > ack_cum_ && cum <= next_seq_) ack_cum_ = cum;
  if (removed) {
    last_progress_ = now;
    timeouts_in_row_ = 0;
    if (paced_) on_delivered(now, newest, acked, fresh_count > 0 ? r : -1, blind > 0);
  }
  hole_shown_ = bitmap != 0;
  probe(now, io);
  fast_from_ = cum;
  fast_to_ = bitmap != 0 ? cum + static_cast<std::uint64_t>(31 - __builtin_clz(bitmap)) : 0;
  fast_pending_ = bitmap != 0;
  fast_resend(now, io);
  if (paced_) resend_overdue(now, ack_cum_, io);
  pump(now, io);
}

// Resends the holes below the highest fragment the last ACK's bitmap reported, once each of them
// was last sent at least max(srtt, 5) ms ago. The worker's timers retry a hole that was too young
// when the ACK came, so that a full window waiting on it does not have to wait for a timeout;
// each ACK allows one resend of each hole.
void Reliability::fast_resend(double now, LinkIo& io) {
  if (!fast_pending_) return;
  const double wait = std::max(srtt_, 5.0);
  bool waiting = false;
  for (auto it = flight_.lower_bound(fast_from_); it != flight_.end() && it->first <= fast_to_; ++it) {
    if (now - it->second.last_sent < wait) {
      waiting = true;
      continue;
    }
    resend(it->second, now, io, ResendCause::kLost);
  }
  fast_pending_ = waiting;
}

// The paced sender, on each ACK: a fragment within the bitmap's reach that the ACK would report
// by now had it arrived (sent longer ago than a round trip and the reordering allowance) is lost,
// whether or not the bitmap reports a later one. Holes past the highest reported fragment are
// repaired in one round trip instead of waiting for a timer.
void Reliability::resend_overdue(double now, std::uint64_t cum, LinkIo& io) {
  // With ranges an ACK names what arrived past the bitmap too, so one that came late (the worker
  // was held up and reads a bunch, or a queue grew faster than the smoothed round trip) judges
  // nothing sent after the newest transmission it names, however long ago: the later ACKs of the
  // bunch may name it. Without ranges time is the only witness past the bitmap's reach.
  const double reported = ranges_ ? std::min(now - srtt_, rack_sent_at_) : now - srtt_;
  const double horizon = reported - reorder_allowance();
  for (auto it = flight_.lower_bound(cum); it != flight_.end() && it->first <= cum + kAckReach; ++it) {
    if (it->second.last_sent >= horizon) continue;
    resend(it->second, now, io, ResendCause::kLost);
  }
}

// A game's messages rather than a transfer: at most 64 fragments or one per ms of the round
// trip (a long path holds more of a game's messages) in flight and queued together. A few
// messages the pacing holds back for a moment do not make a stream a transfer.
bool Reliability::thin_stream() const {
  if (!ranges_ || !paced_) return false;
  return static_cast<double>(flight_.size() + queue_.size()) <=
         std::max(static_cast<double>(kThinFlight), kThinRate * srtt_);
}

// A thin stream's ACKs follow its messages. When they fall silent for longer than the reordering
// allowance, a burst of loss has taken what was sent before it, and nothing sent after it has
// arrived to show that: a fragment whose answer is a round trip and the allowance overdue is
// resent then, not when the first fragment after the burst is reported. Each goes at most once
// per ACK heard (a resend waits for an ACK after it before it may go again this way), so a dead
// path is left to the timers and their backoff.
void Reliability::resend_silent(double now, LinkIo& io) {
  const double allowance = reorder_allowance();
  if (now - last_ack_at_ < allowance) return;
  const double horizon = now - srtt_ - allowance;
  for (auto& [seq, frag] : flight_) {
    if (frag.last_sent >= horizon || (frag.resent && frag.last_sent >= last_ack_at_)) continue;
    resend(frag, now, io, ResendCause::kSilent);
  }
}

void Reliability::probe(double now, LinkIo& io) {
  if (flight_.empty()) return;
  const std::uint64_t timeout = rto();
  Frag& oldest = flight_.begin()->second;
  if (now - last_progress_ < timeout || now - oldest.last_sent < timeout) return;
  resend(oldest, now, io, ResendCause::kProbe);
}

LinkStatus Reliability::timers(double now, std::uint64_t heard_ms_ago, LinkIo& io) {
  fast_resend(now, io);
  // Silence is judged only with nothing queued: messages the pacing holds back leave gaps
  // between the ACKs that are no loss.
  if (queue_.empty() && thin_stream()) resend_silent(now, io);
  // Past `reach` the peer may hold fragments it cannot report until the hole below is repaired:
  // the paced sender leaves them to the ACKs that follow the repair.
  const std::uint64_t reach = resend_reach();
  const bool stuck = !flight_.empty() && now - last_progress_ >= rto() &&
                     (!paced_ || now - flight_.begin()->second.last_sent >= rto());
  if (stuck) {
    bool fire = true;
    if (timeouts_in_row_ > 0) {
      if (now - last_timeout_ < rto(timeouts_in_row_)) {
        fire = false;
      } else if (timeouts_in_row_++ > kMaxRetries) {
        return LinkStatus::kTimedOut;
      }
    } else {
      timeouts_in_row_ = 1;
    }
    if (fire) {
      ++stats_.timeouts;
      last_timeout_ = now;
      std::size_t count = 0;
      for (auto it = flight_.begin(); it != flight_.end() && count < kMaxResendPerTimeout && it->first <= reach;
           ++it, ++count) {
        ++it->second.retries;
        resend(it->second, now, io, ResendCause::kFlightTimeout);
      }
      if (paced_) {  // the path may have changed under us: start again small, keep the old window
        prior_cwnd_ = std::max(prior_cwnd_, cwnd_);
        cwnd_ = kMinWindow;
      }
    }
  } else if (ranges_ && paced_ && now - last_progress_ < rto()) {
    // The ranges judge losses by what was sent later; a resend of the lowest fragment that is
    // lost again while nothing later can be sent (the window ends a receive window past it) has
    // no later one to judge it by, so it alone keeps its timer.
    Frag* lowest = flight_.empty() ? nullptr : &flight_.begin()->second;
    if (lowest != nullptr && now - lowest->last_sent >= fragment_timeout(lowest->retries)) {
      if (lowest->retries++ > kMaxRetries) return LinkStatus::kTimedOut;
      resend(*lowest, now, io, ResendCause::kTimer);
    }
  } else {
    // With ranges the ACKs judge each loss while they keep delivering; once they stop, the 32
    // lowest fragments go on their timers (like a whole-flight timeout), not the whole flight:
    // a pause of the peer must not send everything again.
    std::size_t timed = 0;
    for (auto& [seq, frag] : flight_) {
      if (seq > reach) break;
      if (ranges_ && paced_ && timed++ >= kMaxResendPerTimeout) break;
      if (now - frag.last_sent < fragment_timeout(frag.retries)) continue;
      if (frag.retries++ > kMaxRetries) return LinkStatus::kTimedOut;
      resend(frag, now, io, ResendCause::kTimer);
    }
  }

  if (stall_start_ != 0 && (flight_.empty() || now - flight_.begin()->second.first_sent < 2000)) {
    const std::uint64_t lasted = now - stall_start_;
    io.diag(format_line("UDPC conn %d: send stall over after %llu ms (so far %llu timeouts, resends %llu timed / "
                        "%llu fast / %llu probe)\n",
                        id_, static_cast<ull>(lasted), static_cast<ull>(stats_.timeouts),
                        static_cast<ull>(stats_.resends_timed), static_cast<ull>(stats_.resends_fast),
                        static_cast<ull>(stats_.resends_probe)));
    stats_.longest_stall_ms = std::max(stats_.longest_stall_ms, lasted);
    stall_start_ = 0;
  } else if (stall_start_ == 0 && !flight_.empty() && now - flight_.begin()->second.first_sent >= 2000) {
    stall_start_ = flight_.begin()->second.first_sent;
    io.diag(format_line("UDPC conn %d: send stall, oldest unacked fragment %llu ms old (%zu in flight, %zu queued, "
                        "srtt %.0f ms, rttvar %.0f, %d timeouts in a row, peer heard %llu ms ago)\n",
                        id_, static_cast<ull>(now - stall_start_), flight_.size(), queue_.size(), srtt_, rttvar_,
                        timeouts_in_row_, static_cast<ull>(heard_ms_ago)));
  }

  receiver_.note_gap(now, io);

  pump(now, io);
  return LinkStatus::kOk;
}

void Reliability::drop_all() {
  queue_.clear();
  flight_.clear();
  send_order_.clear();
  unjudged_.clear();
  pipe_ = 0;
  queued_bytes_ = 0;
  fast_pending_ = false;
  receiver_.drop_all();
}

std::string Reliability::stats_line(double now, CloseReason reason) {
  if (stats_.fragments_sent == 0) return {};
  if (stall_start_ != 0) stats_.longest_stall_ms = std::max(stats_.longest_stall_ms, static_cast<std::uint64_t>(now - stall_start_));
  return format_line("UDPC conn %d %s: %llu fragments sent, %llu timeouts, resends %llu timed / %llu fast / "
                     "%llu probe, longest stall %llu ms, srtt %.0f ms\n",
                     id_, close_reason_text(reason), static_cast<ull>(stats_.fragments_sent),
                     static_cast<ull>(stats_.timeouts), static_cast<ull>(stats_.resends_timed),
                     static_cast<ull>(stats_.resends_fast), static_cast<ull>(stats_.resends_probe),
                     static_cast<ull>(stats_.longest_stall_ms), srtt_);
}

}  // namespace qvn::net
