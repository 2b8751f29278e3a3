// In-order reassembly, ACKs and their ranges for one connection.
#include "net/transport/receiver.h"

#include <algorithm>
#include <span>

#include "net/transport/link_io.h"

namespace qvn::net {

void Receiver::negotiate(bool ranges, std::uint32_t window) {
  ranges_ = ranges;
  window_ = std::clamp(window, kReceiveWindow, kLargeWindow);
}

LinkStatus Receiver::on_data(double now, std::uint32_t seq, bool last, const std::uint8_t* payload, std::size_t size,
                             LinkIo& io) {
  ack_owed_ = true;
  ++unacked_data_;
  const std::uint32_t ahead = seq - static_cast<std::uint32_t>(next_expected_);
  if (ahead >= window_) return LinkStatus::kOk;
  if (size > kMaxFragment) return LinkStatus::kOk;
  const std::uint64_t key = next_expected_ + ahead;
  const std::uint64_t before = next_expected_;
  if (key == next_expected_) {
    // In order (the usual case): straight into the message, never stored.
    if (!take_next(last, payload, size, nullptr, io)) return LinkStatus::kFailed;
    ++next_expected_;
  } else {
    if (store_.find(key) == store_.end()) store_.emplace(key, Stored{last, std::vector<std::uint8_t>(payload, payload + size)});
    if (ranges_ && ahead > kAckReach) arrivals_[arrivals_count_++ % kRecentArrivals] = key;
  }
  for (auto it = store_.find(next_expected_); it != store_.end(); it = store_.find(next_expected_)) {
    Stored& piece = it->second;
    if (!take_next(piece.last, piece.bytes.data(), piece.bytes.size(), &piece.bytes, io)) return LinkStatus::kFailed;
    store_.erase(it);
    ++next_expected_;
  }

  if (gap_open_ && (next_expected_ != before || store_.empty())) {
    if (gap_logged_)
      io.diag(format_line("UDPC conn %d: inbound gap filled after %llu ms\n", id_,
                          static_cast<unsigned long long>(now - gap_start_)));
    gap_open_ = false;
    gap_logged_ = false;
  }
  if (!gap_open_ && !store_.empty()) {
    gap_open_ = true;
    gap_start_ = now;
  }
  return LinkStatus::kOk;
}

bool Receiver::take_next(bool last, const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>* owned,
                         LinkIo& io) {
  if (message_.size() + size > kMaxMessage) return false;
  if (last && message_.empty()) {
    io.deliver(owned != nullptr ? std::move(*owned) : std::vector<std::uint8_t>(data, data + size));
    return true;
  }
  message_.insert(message_.end(), data, data + size);
  if (last) {
    io.deliver(std::move(message_));
    message_ = {};
  }
  return true;
}

void Receiver::note_gap(double now, LinkIo& io) {
  if (!gap_open_ || gap_logged_ || now - gap_start_ < 2000) return;
  gap_logged_ = true;
  io.diag(format_line("UDPC conn %d: inbound gap, waiting %llu ms for fragment %u (%zu later ones buffered)\n", id_,
                      static_cast<unsigned long long>(now - gap_start_), next_expected(), store_.size()));
}

std::size_t Receiver::take_ack(std::uint32_t* cumulative, std::uint32_t* bitmap, AckRange* ranges) {
  std::uint32_t bits = 0;
  for (auto it = store_.upper_bound(next_expected_); it != store_.end(); ++it) {
    const std::uint64_t offset = it->first - next_expected_ - 1;
    if (offset >= 32) break;
    bits |= 1u << offset;
  }
  *cumulative = static_cast<std::uint32_t>(next_expected_);
  *bitmap = bits;
  ack_owed_ = false;
  unacked_data_ = 0;
  if (!ranges_ || ranges == nullptr) return 0;
  return choose_ranges(ranges);
}

// The ranges an ACK names beyond the bitmap, highest first: the runs the latest arrivals lie in,
// then the highest runs. The highest alone would leave a resend that fills a hole deep in the
// window unreported until the bitmap reaches it, and the sender would take it for lost again;
// the latest arrivals are named in the ACKs that follow them, as a newer receiver reports what
// it just got.
std::size_t Receiver::choose_ranges(AckRange* ranges) const {
  const std::uint64_t beyond = next_expected_ + 1 + kAckReach;
  struct Run {
    std::uint64_t first, end;
    bool recent;
  };
  Run runs[kMaxAckRanges + kRecentRuns];
  std::size_t count = 0;
  auto covered = [&](std::uint64_t seq) {
    return std::any_of(runs, runs + count, [&](const Run& r) { return seq >= r.first && seq < r.end; });
  };
  // Around each of the latest arrivals, a run of at most kRunReach held fragments either side.
  for (std::size_t i = 0; i < std::min<std::uint64_t>(arrivals_count_, kRecentArrivals) && count < kRecentRuns; ++i) {
    const std::uint64_t seq = arrivals_[(arrivals_count_ - 1 - i) % kRecentArrivals];
    if (seq < beyond || covered(seq)) continue;
    auto at = store_.find(seq);
    if (at == store_.end()) continue;
    std::uint64_t first = seq, end = seq + 1;
    for (auto it = at; it != store_.begin() && seq - first < kRunReach;) {
      --it;
      if (it->first + 1 != first || it->first < beyond) break;
      first = it->first;
    }
    for (auto it = std::next(at); it != store_.end() && it->first == end && end - seq <= kRunReach; ++it) ++end;
    runs[count++] = {first, end, true};
  }
  // Then the highest runs.
  std::size_t highest = 0;
  for (auto it = store_.rbegin(); it != store_.rend() && it->first >= beyond && highest < kMaxAckRanges;) {
    std::uint64_t first = it->first;
    const std::uint64_t end = first + 1;
    for (++it; it != store_.rend() && it->first + 1 == first && it->first >= beyond && end - it->first < 65535; ++it)
      first = it->first;
    ++highest;
    bool merged = false;
    for (std::size_t i = 0; i < count && !merged; ++i) {
      if (runs[i].recent && runs[i].first >= first && runs[i].end <= end) {
        runs[i] = {first, end, true};  // the same run, whole
        merged = true;
      }
    }
    if (!merged) runs[count++] = {first, end, false};
  }
  // The runs of the latest arrivals stay; the lowest of the highest give way to them.
  std::sort(runs, runs + count, [](const Run& a, const Run& b) { return a.first > b.first; });
  const auto recent = static_cast<std::size_t>(std::count_if(runs, runs + count, [](const Run& r) { return r.recent; }));
  std::size_t others = kMaxAckRanges - recent;  // recent <= kRecentRuns < kMaxAckRanges
  std::size_t n = 0;
  for (const Run& r : std::span(runs, count)) {
    if (!r.recent) {
      if (others == 0) continue;
      --others;
    }
    ranges[n++] = {static_cast<std::uint32_t>(r.first), static_cast<std::uint16_t>(r.end - r.first)};
  }
  return n;
}

void Receiver::drop_all() {
  store_.clear();
  message_ = {};
  ack_owed_ = false;
}

}  // namespace qvn::net
