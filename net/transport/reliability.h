// The reliable half of one carrier connection, without sockets or clocks of its own.
//
// The sender cuts messages into numbered fragments of up to 1200 bytes, keeps up to 256 of them
// in flight and resends on three triggers: timed (per fragment or for the whole flight, with
// backoff), fast (holes the peer's selective bitmap shows) and probe (the oldest fragment when
// nothing moved for a round-trip timeout). The receiver keeps fragments within a 1024-fragment
// window, delivers whole messages of up to 4 MiB in order, and owes an ACK for every DATA.
//
// Times are milliseconds on the caller's monotonic clock, passed in. The engine sends fragments,
// delivers messages and writes diagnostic lines through a LinkIo; it takes no lock: the carrier
// calls it under its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "net/transport/net.h"

namespace qvn::net {

inline constexpr std::size_t kMaxMessage = 4194304;
inline constexpr std::size_t kMaxInFlight = 256;
inline constexpr std::uint32_t kReceiveWindow = 1024;
inline constexpr std::size_t kMaxResendPerTimeout = 32;
inline constexpr int kMaxRetries = 39;  // one more timeout after this many closes the connection

struct Frag {
  std::uint64_t seq = 0;  // unwrapped; the wire carries the low 32 bits
  bool last = false;
  std::vector<std::uint8_t> payload;
  std::uint64_t last_sent = 0;
  std::uint64_t first_sent = 0;
  int retries = 0;
  bool resent = false;
};

struct LinkStats {
  std::uint64_t fragments_sent = 0;  // first transmissions
  std::uint64_t timeouts = 0;
  std::uint64_t resends_timed = 0;
  std::uint64_t resends_fast = 0;
  std::uint64_t resends_probe = 0;
  std::uint64_t longest_stall_ms = 0;
};

class LinkIo {
 public:
  virtual ~LinkIo() = default;
  // Sends one DATA datagram for `frag` (the carrier notes its own last-sent time).
  virtual void send_fragment(const Frag& frag) = 0;
  virtual void deliver(std::vector<std::uint8_t> message) = 0;
  // One diagnostic line, newline included.
  virtual void diag(const std::string& line) = 0;
};

enum class LinkStatus { Ok, TimedOut, Failed };

class Reliability {
 public:
  explicit Reliability(int id) : id_(id) {}

  // Sender side.
  // Cuts a message into fragments at the end of the send queue; false when over 4 MiB.
  bool queue_message(const std::uint8_t* data, std::size_t size);
  // Moves queued fragments into flight while fewer than 256 are there.
  void pump(std::uint64_t now, LinkIo& io);
  // An ACK from the peer: removes what it covers, measures, resends (probe, fast) and pumps.
  void on_ack(std::uint64_t now, std::uint32_t cumulative, std::uint32_t bitmap, LinkIo& io);
  // Resends the oldest fragment when nothing moved for a round-trip timeout.
  void probe(std::uint64_t now, LinkIo& io);
  // The worker's timed resends, stall and gap diagnostics, then the pump. `heard_ms_ago` only
  // goes into the stall line. TimedOut when a fragment or the flight ran out of retries.
  LinkStatus timers(std::uint64_t now, std::uint64_t heard_ms_ago, LinkIo& io);

  // Receiver side. Failed when the message being put together would pass 4 MiB.
  LinkStatus on_data(std::uint64_t now, std::uint32_t seq, bool last, const std::uint8_t* payload,
                     std::size_t size, LinkIo& io);
  bool ack_owed() const { return ack_owed_; }
  // The ACK to send now; clears the debt.
  void take_ack(std::uint32_t* cumulative, std::uint32_t* bitmap);

  // Drops the send queue and the flight, and what was received but not delivered (the
  // connection closed).
  void drop_all();
  // The statistics line for a close with this reason, or empty when no fragment was ever sent.
  std::string stats_line(std::uint64_t now, CloseReason reason);

  std::size_t queued_bytes() const { return queued_bytes_; }
  std::size_t in_flight() const { return flight_.size(); }
  std::size_t send_queue() const { return queue_.size(); }
  std::size_t stored_ahead() const { return store_.size(); }
  const std::map<std::uint64_t, Frag>& flight() const { return flight_; }
  double srtt() const { return srtt_; }
  double rttvar() const { return rttvar_; }
  int timeouts_in_row() const { return timeouts_in_row_; }
  const LinkStats& stats() const { return stats_; }
  std::uint32_t next_expected() const { return static_cast<std::uint32_t>(next_expected_); }
  // The round-trip timeout in ms: without backoff (shift < 0) between 30 and 1000; with
  // backoff `shift` doubled up to six times and at most 2000.
  std::uint64_t rto(int shift = -1) const;
  // Test hook: sets the measured round trip.
  void set_rtt(double srtt, double rttvar) { srtt_ = srtt; rttvar_ = rttvar; }

 private:
  void resend(Frag& frag, std::uint64_t now, LinkIo& io);
  void fast_resend(std::uint64_t now, LinkIo& io);
  std::uint64_t unwrap_ack(std::uint32_t value) const;

  int id_;
  // Sender.
  std::deque<Frag> queue_;
  std::map<std::uint64_t, Frag> flight_;
  std::uint64_t next_seq_ = 0;
  std::size_t queued_bytes_ = 0;
  double srtt_ = 100;
  double rttvar_ = 50;
  std::uint64_t last_progress_ = 0;
  int timeouts_in_row_ = 0;
  bool fast_pending_ = false;  // holes of the last ACK not yet resent
  std::uint64_t fast_from_ = 0, fast_to_ = 0;
  std::uint64_t last_timeout_ = 0;
  std::uint64_t stall_start_ = 0;
  // Receiver.
  std::uint64_t next_expected_ = 0;
  struct Stored {
    bool last = false;
    std::vector<std::uint8_t> bytes;
  };
  std::map<std::uint64_t, Stored> store_;
  std::vector<std::uint8_t> message_;
  bool ack_owed_ = false;
  bool gap_open_ = false;
  std::uint64_t gap_start_ = 0;
  bool gap_logged_ = false;
  LinkStats stats_;
};

}  // namespace qvn::net
