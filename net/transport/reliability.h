// The reliable half of one carrier connection, without sockets or clocks of its own: the sender
// here, and the Receiver (receiver.h) it holds for the other direction.
//
// The sender cuts messages into numbered fragments of up to 1200 bytes and resends on three
// triggers: timed (per fragment or for the whole flight, with backoff), fast (holes the peer's
// selective bitmap shows) and probe (the oldest fragment when nothing moved for a round-trip
// timeout); every resend takes one path (resend()). How much it keeps in flight depends on its
// SendControl: by default a congestion controller of the BBR kind paces fragments at the measured
// bottleneck rate and lets up to two bandwidth-delay products (at most the receiver's window)
// fly; the older fixed window of 256 stays available as a peer of the earlier sender. When both
// sides agreed on ACK ranges, the receiver's ACKs also name the fragments it holds beyond the
// bitmap, and the sender judges loss by them (see negotiate()).
//
// Times are milliseconds on the caller's monotonic clock, passed in, with fractions: pacing and
// rate samples need finer steps than whole ones. The engine sends fragments, delivers messages
// and writes diagnostic lines through a LinkIo; it takes no lock: the carrier calls it under its
// own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/transport/link_io.h"
#include "net/transport/net.h"
#include "net/transport/receiver.h"
#include "net/transport/wire.h"

namespace qvn::net {

inline constexpr std::size_t kFixedWindow = 256;  // fragments in flight under SendControl::kFixed
inline constexpr std::size_t kMaxResendPerTimeout = 32;
inline constexpr std::size_t kThinFlight = 64;  // at most this many (or one per ms of the round trip) in flight and queued: a thin stream
inline constexpr int kMaxRetries = 39;  // one more timeout after this many closes the connection

// How a sender decides what to put on the wire. Both talk to the same receiver.
enum class SendControl {
  // Congestion control of the BBR kind: the bottleneck rate (the highest delivery rate of the
  // last ten round trips) and the smallest round trip (of the last ten seconds) set a pacing rate
  // and a window of two bandwidth-delay products, at most 1024 fragments apart.
  // - Start-up doubles the rate every round trip until it stops growing, a queue builds (the
  //   round trip rises, as HyStart++ judges it) or loss is heavy (below).
  // - Random loss does not slow it. A round trip that loses at least 8 fragments and over 2 % of
  //   what it sent (a queue overflowed; with ACK ranges, only when a queue also shows in the
  //   round trip) holds the pipe to one bandwidth-delay product, easing by 1/64 of one per round
  //   trip; a whole-flight timeout shrinks the window to 4 until progress resumes.
  // - The window counts the pipe: fragments sent a round trip ago that the bitmap cannot report
  //   have arrived or are lost, and new ones may take their place while a hole is repaired (up to
  //   one and a half windows in flight).
  // - Any fragment within the bitmap's reach that an ACK should have covered by now is resent on
  //   that ACK (with ranges: one sent before the newest transmission the ACKs have named, so a
  //   bunch of late ACKs does not resend what its later ACKs name). Fragments past the reach are
  //   not resent on a timer while the hole below them is being repaired.
  kPaced,
  // The earlier sender: 256 fragments in flight, no pacing, every fragment on its own timer.
  kFixed,
};

struct LinkStats {
  std::uint64_t fragments_sent = 0;  // first transmissions
  std::uint64_t timeouts = 0;
  std::uint64_t resends_timed = 0;
  std::uint64_t resends_fast = 0;
  std::uint64_t resends_probe = 0;
  std::uint64_t longest_stall_ms = 0;
};

class Reliability {
 public:
  explicit Reliability(int id, SendControl control = SendControl::kPaced)
      : id_(id), paced_(control == SendControl::kPaced), receiver_(id) {}

  // Sender side.
  // Cuts a message into fragments at the end of the send queue; false when over 4 MiB.
  bool queue_message(const std::uint8_t* data, std::size_t size);
  // What the two sides agreed on when the connection opened; before this call (a peer without
  // a capability block) the link keeps the earlier rules: no ACK ranges, windows of 1024.
  // - `ranges`: ACKs carry ranges beyond the bitmap, and the sender takes a fragment in one as
  //   delivered. A fragment still missing when one sent after it has been delivered and a round
  //   trip has passed since it was sent (and the reordering allowance too, while a fragment has
  //   arrived after one sent later within the last 16 round trips, at least a second) is lost and
  //   resent at once (a resend lost again too); no fragment is resent on its own timer while ACKs
  //   keep delivering, and once they stop only the 32 lowest are. A thin stream (at most
  //   kThinFlight or one per ms of the round trip in flight and queued together) sends each
  //   resend in two copies (three when over 3 % of its fragments needed one lately; one more
  //   when the resend was lost too), and when its ACKs fall silent for longer than the
  //   reordering allowance it resends what is a round trip and the allowance overdue without
  //   waiting for a later fragment to be reported.
  // - `send_window`: the peer's receive window; `receive_window`: this side's. Each is kept
  //   between 1024 and 8192.
  void negotiate(bool ranges, std::uint32_t send_window, std::uint32_t receive_window);
  bool ranges() const { return ranges_; }
  std::uint32_t send_window() const { return send_window_; }
  std::uint32_t receive_window() const { return receiver_.window(); }
  // Moves queued fragments into flight while the window (and, paced, the pacing rate) allows.
  void pump(double now, LinkIo& io);
  // True when fragments wait only for the pacing rate: the worker should come back within 1 ms.
  bool pacing_wait(double now) const;
  // An ACK from the peer: removes what it covers, measures, resends (probe, fast) and pumps.
  // `ranges` are the ACK's ranges beyond the bitmap; ignored unless ranges were agreed on.
  void on_ack(double now, std::uint32_t cumulative, std::uint32_t bitmap, LinkIo& io,
              const AckRange* ranges = nullptr, std::size_t range_count = 0);
  // Resends the oldest fragment when nothing moved for a round-trip timeout.
  void probe(double now, LinkIo& io);
  // The worker's timed resends, stall and gap diagnostics, then the pump. `heard_ms_ago` only
  // goes into the stall line. TimedOut when a fragment or the flight ran out of retries.
  LinkStatus timers(double now, std::uint64_t heard_ms_ago, LinkIo& io);

  // Receiver side: see Receiver.
  LinkStatus on_data(double now, std::uint32_t seq, bool last, const std::uint8_t* payload, std::size_t size,
                     LinkIo& io) {
    return receiver_.on_data(now, seq, last, payload, size, io);
  }
  bool ack_owed() const { return receiver_.ack_owed(); }
  bool ack_due() const { return receiver_.ack_due(); }
  std::size_t take_ack(std::uint32_t* cumulative, std::uint32_t* bitmap, AckRange* ranges = nullptr) {
    return receiver_.take_ack(cumulative, bitmap, ranges);
  }

  // Drops the send queue and the flight, and what was received but not delivered (the
  // connection closed).
  void drop_all();
  // The statistics line for a close with this reason, or empty when no fragment was ever sent.
  std::string stats_line(double now, CloseReason reason);

  std::size_t queued_bytes() const { return queued_bytes_; }
  std::size_t in_flight() const { return flight_.size(); }
  std::size_t send_queue() const { return queue_.size(); }
  std::size_t stored_ahead() const { return receiver_.stored_ahead(); }
  const std::map<std::uint64_t, Frag>& flight() const { return flight_; }
  double srtt() const { return srtt_; }
  double rttvar() const { return rttvar_; }
  int timeouts_in_row() const { return timeouts_in_row_; }
  // The paced sender's model. window(): its congestion window in fragments (256 when fixed).
  std::size_t window() const;
  double bottleneck_rate() const;  // fragments per ms; 0 before any sample
  double min_rtt() const { return min_rtt_ < 0 ? 0 : min_rtt_; }  // ms; 0 before any sample
  double pacing_rate() const;  // fragments per ms
  // The pipe's hold after heavy loss, in fragments; 0 when there is none.
  double loss_hold() const { return loss_hold_ > 0 ? loss_cap() : 0; }
  bool pipe_filled() const { return mode_ != Mode::kStartup; }
  // Paced: the fragments still on their way, the ones the window counts. A fragment sent a round
  // trip and a reordering allowance before the latest ACK has arrived or is lost, whether or not
  // the ACK bitmap can say which (with ranges: lost, and resent, when a later one arrived); after
  // a whole-flight timeout every fragment in flight counts.
  std::size_t pipe() const { return timeouts_in_row_ > 0 ? flight_.size() : pipe_; }
  const LinkStats& stats() const { return stats_; }
  std::uint32_t next_expected() const { return receiver_.next_expected(); }
  // The round-trip timeout in ms: without backoff (shift < 0) between 30 and 1000; with
  // backoff `shift` doubled up to six times and at most 2000.
  std::uint64_t rto(int shift = -1) const;
  // The paced sender's timer for a fragment on its own: the round-trip timeout with `shift`, and
  // never less than two smoothed round trips (a queue that fills must not look like loss).
  std::uint64_t fragment_timeout(int shift) const;
  // The round trip the handshake measured (SYN to SYN-ACK): the first timer is three times it
  // rather than 300 ms whatever the path, and the first round trip may carry one fragment per ms
  // of it (at least 10), paced over it: a long path does not wait for start-up to double a
  // window of 10 five times before a game's stream fits. Start-up then grows the window by all
  // that is delivered until the first window has been, and paces at least 1.75 times the first
  // round trip (its rate samples count the round trip too). Taken once, and only until an ACK has
  // measured the path: when both sides connected at once the first fragments may have left
  // before the answer to this side's SYN came.
  void seed_rtt(double rtt);
  // Test hook: sets the measured round trip.
  void set_rtt(double srtt, double rttvar) { srtt_ = srtt; rttvar_ = rttvar; }

 private:
  // Why a fragment goes again: lost by the ACKs' account (fast), lost while a thin stream's ACKs
  // fell silent, the probe when nothing moved, its own timer, or a whole-flight timeout.
  enum class ResendCause { kLost, kSilent, kProbe, kTimer, kFlightTimeout };
  void resend(Frag& frag, double now, LinkIo& io, ResendCause cause);
  void transmit(Frag& frag, double now, LinkIo& io);
  bool thin_stream() const;
  int resend_copies(bool again) const;
  void resend_silent(double now, LinkIo& io);
  void fast_resend(double now, LinkIo& io);
  std::uint64_t unwrap_ack(std::uint32_t value) const;
  // The highest seq the ACK bitmap can report while the hole below it is open, or UINT64_MAX
  // when nothing is held back (fixed sender, or no hole in flight).
  std::uint64_t resend_reach() const;
  void stamp(Frag& frag, double now);
  static void copy_stamp(const Frag& from, Frag* to);
  void on_delivered(double now, const Frag& p, std::size_t acked, double rtt_sample, bool blind);
  bool count_delivered(double now, const Frag& p, std::size_t acked, bool blind);
  void note_rtt(double now, double rtt_sample);
  bool sample_rate(double now, const Frag& p);
  void end_round();
  void advance_mode(double now, const Frag& p, bool new_sample_round, double rate, double bdp);
  void set_window(std::size_t acked, double bdp);
  double model_rtt() const;
  double reorder_allowance() const;
  bool reordering_seen(double now) const;
  double loss_cap() const;  // the pipe's hold after heavy loss, in fragments
  void age_pipe(double now, LinkIo& io);
  void resend_overdue(double now, std::uint64_t cum, LinkIo& io);
  bool window_open() const;
  void note_loss();
  bool heavy_loss() const;
  void hold_for_loss();

  int id_;
  bool paced_;
  bool ranges_ = false;
  std::uint32_t send_window_ = kReceiveWindow;
  // Ranges: the sent_index of the transmission sent last that is known to have arrived. Send
  // order is counted, not timed: fragments stamped in one worker pass share its time.
  std::uint64_t rack_index_ = 0;
  std::uint64_t rack_first_index_ = 0;  // the same, of first transmissions only
  double rack_sent_at_ = 0;             // when the transmission at rack_index_ was sent
  double reordering_at_ = -1;  // ranges: when a fragment last arrived after one sent later than it; -1: never
  // Sender.
  std::deque<Frag> queue_;
  std::map<std::uint64_t, Frag> flight_;
  std::uint64_t next_seq_ = 0;
  std::size_t queued_bytes_ = 0;
  double srtt_ = 100;
  double rttvar_ = 50;
  bool rtt_known_ = false;  // the handshake or an ACK measured the round trip
  double last_progress_ = 0;
  int timeouts_in_row_ = 0;
  bool fast_pending_ = false;  // holes of the last ACK not yet resent
  std::uint64_t fast_from_ = 0, fast_to_ = 0;
  double last_timeout_ = 0;
  double stall_start_ = 0;
  std::uint64_t ack_cum_ = 0;  // highest cumulative ack heard (unwrapped)
  // Paced sender: delivery rate and round trips.
  enum class Mode { kStartup, kDrain, kProbeBw };
  Mode mode_ = Mode::kStartup;
  double cwnd_ = 10;  // fragments
  double prior_cwnd_ = 0;  // kept over a whole-flight timeout
  double next_send_ = 0;   // ms: pacing
  double first_rate_ = 0;  // fragments per ms before the first rate sample; 0: the default
  double first_window_ = 10;  // fragments: start-up's window grows by each delivery at least until this many arrived
  bool pacing_held_ = false;  // the last pump stopped for the pacing rate alone
  std::uint64_t delivered_ = 0;
  double delivered_time_ = 0, interval_start_ = 0;
  std::uint64_t app_limited_until_ = 0;  // delivered count; 0 = not application-limited
  std::uint64_t round_ = 0, round_end_ = 0;
  std::uint64_t sample_round_ = 0;  // rounds that gave rate samples
  std::uint64_t last_sampled_round_ = 0;
  double sample_round_start_ = 0;
  std::uint64_t blind_mark_ = 0;  // delivered count after the last ACK that uncovered blind fragments
  bool hole_shown_ = false;       // the last ACK's bitmap was not empty
  std::uint64_t round_losses_ = 0, transmissions_ = 0, round_start_sent_ = 0;
  double loss_hold_ = 0;  // bandwidth-delay products the pipe is held to after heavy loss; 0: none
  struct Sent {
    double at;
    std::uint64_t seq, index;
  };
  std::deque<Sent> send_order_;  // every transmission of the paced sender, in order
  std::deque<Sent> unjudged_;    // ranges: out of the pipe before anything sent later was reported (see age_pipe())
  std::size_t pipe_ = 0;
  double last_ack_at_ = 0;  // when the last ACK came
  double resend_share_ = 0;  // thin stream: the share of delivered fragments that had been resent, over about the last 256
  static constexpr int kRecentRtts = 8;
  std::pair<double, double> recent_rtt_[kRecentRtts] = {};  // start-up's last round-trip samples (when, ms)
  std::uint64_t recent_rtt_count_ = 0;
  double latest_rtt_[kRecentRtts] = {};  // the last round-trip samples, whatever the mode
  std::uint64_t latest_rtt_count_ = 0;
  static constexpr int kRateRounds = 10;
  double rate_by_round_[kRateRounds] = {};
  std::uint64_t rate_round_[kRateRounds] = {};
  double min_rtt_ = -1;  // none yet
  double min_rtt_at_ = 0;
  double full_rate_ = 0;
  int full_rounds_ = 0;
  int cycle_ = 0;
  double cycle_start_ = 0;
  LinkStats stats_;
  Receiver receiver_;
};

}  // namespace qvn::net
