// What the two ends of a carrier connection share: the limits both keep, the fragment the sender
// holds, and the LinkIo through which either end sends, delivers and writes diagnostic lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvn::net {

inline constexpr std::size_t kMaxMessage = 4194304;
inline constexpr std::uint32_t kReceiveWindow = 1024;  // unless both sides agreed on more
inline constexpr std::uint32_t kLargeWindow = 8192;    // the most a side offers or uses
inline constexpr std::uint32_t kAckReach = 32;  // fragments past the cumulative ack a bitmap covers

struct Frag {
  std::uint64_t seq = 0;  // unwrapped; the wire carries the low 32 bits
  bool last = false;
  std::vector<std::uint8_t> payload;
  double last_sent = 0;
  double first_sent = 0;
  int retries = 0;
  bool resent = false;
  bool resent_for_later = false;     // last resent after one sent later than it was reported
  // Delivery-rate bookkeeping of the paced sender, as it stood when this fragment went out.
  std::uint64_t delivered = 0;       // fragments acknowledged so far
  double delivered_time = 0;         // when the last of them was
  double interval_start = 0;         // send time of the fragment that sample interval began with
  bool app_limited = false;          // the sender had nothing more to send
  bool in_pipe = false;              // counted as still on its way (see Reliability::pipe())
  std::uint64_t sent_index = 0;      // the sender's transmissions so far when it last went (paced)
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

enum class LinkStatus { kOk, kTimedOut, kFailed };

// A diagnostic line from a printf format (at most 511 characters).
std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qvn::net
