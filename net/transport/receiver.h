// The receiving end of one carrier connection: it keeps fragments within its window (1024, or up
// to 8192 when both sides agreed on more), delivers whole messages of up to 4 MiB in order, and
// owes an ACK for every DATA. Its rules are the same whatever the sender at the other end does.
// With ACK ranges agreed on, its ACKs also name the fragments it holds beyond the bitmap: the
// runs its latest arrivals lie in first, then the highest runs.
//
// Times are milliseconds on the caller's clock; messages and diagnostic lines go out through a
// LinkIo. It takes no lock: the carrier calls it under its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "net/transport/link_io.h"
#include "net/transport/wire.h"

namespace qvn::net {

class Receiver {
 public:
  explicit Receiver(int id) : id_(id) {}

  // What the two sides agreed on: ACK ranges, and this side's window (kept between 1024 and 8192).
  void negotiate(bool ranges, std::uint32_t window);
  std::uint32_t window() const { return window_; }

  // One DATA datagram. kFailed when the message being put together would pass 4 MiB.
  LinkStatus on_data(double now, std::uint32_t seq, bool last, const std::uint8_t* payload, std::size_t size,
                     LinkIo& io);
  bool ack_owed() const { return ack_owed_; }
  // With ranges and fragments held past a hole: so many DATA arrived since the last ACK that it
  // should go now, before the rest of a long batch of reads (one ACK names the runs of the
  // latest arrivals only). Without a hole one ACK per batch says it all.
  bool ack_due() const { return ranges_ && unacked_data_ >= kAckEvery && !store_.empty(); }
  // The ACK to send now; clears the debt. With ranges agreed on and `ranges` given (room for
  // kMaxAckRanges), also the ranges of fragments held beyond the bitmap, highest first; returns
  // their number.
  std::size_t take_ack(std::uint32_t* cumulative, std::uint32_t* bitmap, AckRange* ranges = nullptr);
  // The worker's look at a hole: one line once it has been open for 2 s.
  void note_gap(double now, LinkIo& io);
  // Drops what was received but not delivered (the connection closed).
  void drop_all();

  std::size_t stored_ahead() const { return store_.size(); }
  std::uint32_t next_expected() const { return static_cast<std::uint32_t>(next_expected_); }

 private:
  std::size_t choose_ranges(AckRange* ranges) const;
  // Adds the next fragment in order to the message being put together, delivering it when this
  // is its last; `owned` (may be null) holds the same bytes and may be moved from. False when
  // the message would pass kMaxMessage.
  bool take_next(bool last, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* owned, LinkIo& io);

  static constexpr std::size_t kAckEvery = 16;
  // Ranges: the latest fragments stored beyond the bitmap's reach, named first in the ACKs.
  static constexpr std::size_t kRecentArrivals = 64;
  static constexpr std::size_t kRecentRuns = 16;  // runs around them in one ACK, at most
  static_assert(kRecentRuns < kMaxAckRanges);
  static constexpr std::uint64_t kRunReach = 256;  // fragments either side of one, at most

  struct Stored {
    bool last = false;
    std::vector<std::uint8_t> bytes;
  };

  int id_;
  bool ranges_ = false;
  std::uint32_t window_ = kReceiveWindow;
  std::uint64_t next_expected_ = 0;
  std::map<std::uint64_t, Stored> store_;
  std::uint64_t arrivals_[kRecentArrivals] = {};
  std::uint64_t arrivals_count_ = 0;
  std::size_t unacked_data_ = 0;  // DATA since the last ACK
  std::vector<std::uint8_t> message_;
  bool ack_owed_ = false;
  bool gap_open_ = false;
  double gap_start_ = 0;
  bool gap_logged_ = false;
};

}  // namespace qvn::net
