// Fragments, acknowledgements, retransmission and in-order reassembly for one connection.
#include "net/transport/reliability.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "net/transport/wire.h"

namespace qvn::net {
namespace {

std::string format_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_line(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

using ull = unsigned long long;

}  // namespace

std::uint64_t Reliability::rto(int shift) const {
  double base = std::min(std::max(30.0, srtt_ + 4 * rttvar_), 1000.0);
  if (shift < 0) return static_cast<std::uint64_t>(base);
  double backed = base * static_cast<double>(1u << std::min(shift, 6));
  return static_cast<std::uint64_t>(std::min(backed, 2000.0));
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

void Reliability::pump(std::uint64_t now, LinkIo& io) {
  if (flight_.empty() && !queue_.empty()) last_progress_ = now;
  while (!queue_.empty() && flight_.size() < kMaxInFlight) {
    Frag frag = std::move(queue_.front());
    queue_.pop_front();
    ++stats_.fragments_sent;
    frag.first_sent = now;
    frag.last_sent = now;
    const std::uint64_t seq = frag.seq;
    Frag& placed = flight_.emplace(seq, std::move(frag)).first->second;
    io.send_fragment(placed);
  }
}

void Reliability::resend(Frag& frag, std::uint64_t now, LinkIo& io) {
  frag.resent = true;
  frag.last_sent = now;
  io.send_fragment(frag);
}

// The peer's 32-bit sequence value as the unwrapped sequence nearest to what is in flight.
std::uint64_t Reliability::unwrap_ack(std::uint32_t value) const {
  const std::uint64_t base = flight_.empty() ? next_seq_ : flight_.begin()->first;
  const std::int64_t unwrapped =
      static_cast<std::int64_t>(base) + static_cast<std::int32_t>(value - static_cast<std::uint32_t>(base));
  return unwrapped < 0 ? 0 : static_cast<std::uint64_t>(unwrapped);
}

void Reliability::on_ack(std::uint64_t now, std::uint32_t cumulative, std::uint32_t bitmap, LinkIo& io) {
  const std::uint64_t cum = unwrap_ack(cumulative);
  bool removed = false;
  // Round-trip samples come from the fragments this ACK covers that were sent last, one per
  // fragment, never from a resent one (Karn). Fragments sent earlier may have waited at the peer
  // behind a hole or beyond the bitmap's reach, so their delay is not the path's.
  std::size_t fresh_count = 0;  // first transmissions sent at fresh_sent
  std::uint64_t fresh_sent = 0;
  bool any = false;
  auto take = [&](std::map<std::uint64_t, Frag>::iterator it) {
    const Frag& frag = it->second;
    if (!any || frag.last_sent > fresh_sent) {
      fresh_sent = frag.last_sent;
      fresh_count = frag.resent ? 0 : 1;
    } else if (frag.last_sent == fresh_sent && !frag.resent) {
      ++fresh_count;
    }
    any = true;
    queued_bytes_ -= std::min(queued_bytes_, frag.payload.size());
    removed = true;
    return flight_.erase(it);
  };
  for (auto it = flight_.begin(); it != flight_.end() && it->first < cum;) it = take(it);
  for (int i = 0; i < 32; ++i) {
    if ((bitmap >> i & 1u) == 0) continue;
    auto it = flight_.find(cum + 1 + static_cast<std::uint64_t>(i));
    if (it != flight_.end()) take(it);
  }
  const double r = static_cast<double>(now - fresh_sent);
  for (std::size_t i = 0; i < fresh_count; ++i) {
    rttvar_ = 0.75 * rttvar_ + 0.25 * std::fabs(srtt_ - r);
    srtt_ = 0.875 * srtt_ + 0.125 * r;
  }
  if (removed) {
    last_progress_ = now;
    timeouts_in_row_ = 0;
  }
  probe(now, io);
  fast_from_ = cum;
  fast_to_ = bitmap != 0 ? cum + static_cast<std::uint64_t>(31 - __builtin_clz(bitmap)) : 0;
  fast_pending_ = bitmap != 0;
  fast_resend(now, io);
  pump(now, io);
}

// Resends the holes below the highest fragment the last ACK's bitmap reported, once each of them
// was last sent at least max(srtt, 5) ms ago. The worker's timers retry a hole that was too young
// when the ACK came, so that a full window waiting on it does not have to wait for a timeout;
// each ACK allows one resend of each hole.
void Reliability::fast_resend(std::uint64_t now, LinkIo& io) {
  if (!fast_pending_) return;
  const double wait = std::max(srtt_, 5.0);
  bool waiting = false;
  for (auto it = flight_.lower_bound(fast_from_); it != flight_.end() && it->first <= fast_to_; ++it) {
    if (static_cast<double>(now - it->second.last_sent) < wait) {
      waiting = true;
      continue;
    }
    resend(it->second, now, io);
    ++stats_.resends_fast;
  }
  fast_pending_ = waiting;
}

void Reliability::probe(std::uint64_t now, LinkIo& io) {
  if (flight_.empty()) return;
  const std::uint64_t timeout = rto();
  Frag& oldest = flight_.begin()->second;
  if (now - last_progress_ < timeout || now - oldest.last_sent < timeout) return;
  resend(oldest, now, io);
  ++stats_.resends_probe;
}

LinkStatus Reliability::timers(std::uint64_t now, std::uint64_t heard_ms_ago, LinkIo& io) {
  fast_resend(now, io);
  if (!flight_.empty() && now - last_progress_ >= rto()) {
    bool fire = true;
    if (timeouts_in_row_ > 0) {
      if (now - last_timeout_ < rto(timeouts_in_row_)) {
        fire = false;
      } else if (timeouts_in_row_++ > kMaxRetries) {
        return LinkStatus::TimedOut;
      }
    } else {
      timeouts_in_row_ = 1;
    }
    if (fire) {
      ++stats_.timeouts;
      last_timeout_ = now;
      std::size_t count = 0;
      for (auto it = flight_.begin(); it != flight_.end() && count < kMaxResendPerTimeout; ++it, ++count) {
        ++it->second.retries;
        resend(it->second, now, io);
      }
      stats_.resends_timed += count;
    }
  } else {
    for (auto& [seq, frag] : flight_) {
      if (now - frag.last_sent < rto(frag.retries)) continue;
      if (frag.retries++ > kMaxRetries) return LinkStatus::TimedOut;
      resend(frag, now, io);
      ++stats_.resends_timed;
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
  } else if (stall_start_ == 0 && !flight_.empty() && now - flight_.begin()->second.first_sent > 1999) {
    stall_start_ = flight_.begin()->second.first_sent;
    io.diag(format_line("UDPC conn %d: send stall, oldest unacked fragment %llu ms old (%zu in flight, %zu queued, "
                        "srtt %.0f ms, rttvar %.0f, %d timeouts in a row, peer heard %llu ms ago)\n",
                        id_, static_cast<ull>(now - stall_start_), flight_.size(), queue_.size(), srtt_, rttvar_,
                        timeouts_in_row_, static_cast<ull>(heard_ms_ago)));
  }

  if (gap_open_ && !gap_logged_ && now - gap_start_ > 1999) {
    gap_logged_ = true;
    io.diag(format_line("UDPC conn %d: inbound gap, waiting %llu ms for fragment %u (%zu later ones buffered)\n",
                        id_, static_cast<ull>(now - gap_start_), next_expected(), store_.size()));
  }

  pump(now, io);
  return LinkStatus::Ok;
}

LinkStatus Reliability::on_data(std::uint64_t now, std::uint32_t seq, bool last, const std::uint8_t* payload,
                                std::size_t size, LinkIo& io) {
  ack_owed_ = true;
  const std::uint32_t ahead = seq - static_cast<std::uint32_t>(next_expected_);
  if (ahead >= kReceiveWindow) return LinkStatus::Ok;
  if (size > kMaxFragment) return LinkStatus::Ok;
  const std::uint64_t key = next_expected_ + ahead;
  if (store_.find(key) == store_.end()) store_.emplace(key, Stored{last, std::vector<std::uint8_t>(payload, payload + size)});

  const std::uint64_t before = next_expected_;
  for (auto it = store_.find(next_expected_); it != store_.end(); it = store_.find(next_expected_)) {
    Stored& piece = it->second;
    if (message_.size() + piece.bytes.size() > kMaxMessage) return LinkStatus::Failed;
    if (piece.last && message_.empty()) {
      io.deliver(std::move(piece.bytes));
    } else {
      message_.insert(message_.end(), piece.bytes.begin(), piece.bytes.end());
      if (piece.last) {
        io.deliver(std::move(message_));
        message_ = {};
      }
    }
    store_.erase(it);
    ++next_expected_;
  }

  if (gap_open_ && (next_expected_ != before || store_.empty())) {
    if (gap_logged_)
      io.diag(format_line("UDPC conn %d: inbound gap filled after %llu ms\n", id_,
                          static_cast<ull>(now - gap_start_)));
    gap_open_ = false;
    gap_logged_ = false;
  }
  if (!gap_open_ && !store_.empty()) {
    gap_open_ = true;
    gap_start_ = now;
  }
  return LinkStatus::Ok;
}

void Reliability::take_ack(std::uint32_t* cumulative, std::uint32_t* bitmap) {
  std::uint32_t bits = 0;
  for (auto it = store_.upper_bound(next_expected_); it != store_.end(); ++it) {
    const std::uint64_t offset = it->first - next_expected_ - 1;
    if (offset >= 32) break;
    bits |= 1u << offset;
  }
  *cumulative = static_cast<std::uint32_t>(next_expected_);
  *bitmap = bits;
  ack_owed_ = false;
}

void Reliability::drop_all() {
  queue_.clear();
  flight_.clear();
  queued_bytes_ = 0;
  fast_pending_ = false;
  store_.clear();
  message_ = {};
  ack_owed_ = false;
}

std::string Reliability::stats_line(std::uint64_t now, CloseReason reason) {
  if (stats_.fragments_sent == 0) return {};
  if (stall_start_ != 0) stats_.longest_stall_ms = std::max(stats_.longest_stall_ms, now - stall_start_);
  return format_line("UDPC conn %d %s: %llu fragments sent, %llu timeouts, resends %llu timed / %llu fast / "
                     "%llu probe, longest stall %llu ms, srtt %.0f ms\n",
                     id_, close_reason_text(reason), static_cast<ull>(stats_.fragments_sent),
                     static_cast<ull>(stats_.timeouts), static_cast<ull>(stats_.resends_timed),
                     static_cast<ull>(stats_.resends_fast), static_cast<ull>(stats_.resends_probe),
                     static_cast<ull>(stats_.longest_stall_ms), srtt_);
}

}  // namespace qvn::net
