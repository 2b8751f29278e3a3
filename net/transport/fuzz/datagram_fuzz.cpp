// Fuzz target: any datagrams, in any order and timing, go through the parser and into a
// connection's reliability engine (both its receiving and its sending half) without a crash,
// and the engine's bounds hold: at most the window in flight and stored ahead (1024, or 8192
// when an odd first byte makes both halves agree on ACK ranges and the larger window).
//
// Input: records of one op byte and its operands.
//   op % 4 == 0: a datagram of the next (2-byte) length, parsed and handed over
//   op % 4 == 1: the clock moves on by the next byte times 7 ms; both halves run their timers
//   op % 4 == 2: a message is queued and pumped: the next 2-byte value v gives v times 8 bytes,
//                or for v above 65500 a size around the 4 MiB limit
//   op % 4 == 3: the receiving half's ACK goes to the sending half
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/wire.h"

namespace {

using namespace qvn::net;

struct Io : LinkIo {
  std::size_t sent = 0, delivered = 0;
  void send_fragment(const Frag& f) override {
    if (f.payload.size() > kMaxFragment) std::abort();
    ++sent;
  }
  void deliver(std::vector<std::uint8_t> m) override {
    if (m.size() > kMaxMessage) std::abort();
    ++delivered;
  }
  void diag(const std::string&) override {}
};

void check_parse(const std::uint8_t* p, std::size_t n, const Datagram& d) {
  if (n < kHeaderSize) std::abort();
  // What the writer makes of the parsed fields reads back the same.
  std::uint8_t out[kMaxDatagram];
  if (d.type == static_cast<std::uint8_t>(PacketType::Data)) {
    if (d.payload_size > kMaxFragment || d.payload != p + kDataHeaderSize) std::abort();
    const std::size_t m = write_data(out, d.channel, d.token, d.seq, d.last, d.payload, d.payload_size);
    if (m != n || std::memcmp(out, p, 16) != 0 || (out[16] & 1) != (p[16] & 1)) std::abort();
    if (std::memcmp(out + kDataHeaderSize, p + kDataHeaderSize, d.payload_size) != 0) std::abort();
  } else if (d.type == static_cast<std::uint8_t>(PacketType::Ack)) {
    write_ack(out, d.channel, d.token, d.cumulative, d.bitmap);
    if (std::memcmp(out, p, kAckSize) != 0) std::abort();
    if (d.range_count > 0 && kAckSize + 1 + d.range_count * kAckRangeSize > n) std::abort();
  } else if (d.has_caps) {
    if (n < kHeaderSize + kCapsSize) std::abort();
  } else if (d.type == static_cast<std::uint8_t>(PacketType::Side)) {
    if (d.payload_size > kMaxSide || d.payload_size != n - kHeaderSize) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input as one datagram too.
  if (auto d = parse_datagram(data, size)) check_parse(data, size, *d);

  Reliability rx(1), tx(2);
  Io rx_io, tx_io;
  std::uint32_t window = kReceiveWindow;
  if (size > 0 && (data[0] & 1) != 0) {
    rx.negotiate(true, kLargeWindow, kLargeWindow);
    tx.negotiate(true, kLargeWindow, kLargeWindow);
    window = kLargeWindow;
  }
  AckRange ranges[255];
  std::uint64_t now = 1000;
  std::vector<std::uint8_t> message;
  std::size_t i = 0;
  auto take16 = [&]() -> std::size_t {
    if (i + 2 > size) return 0;
    const std::size_t v = data[i] | data[i + 1] << 8;
    i += 2;
    return v;
  };
  while (i < size) {
    const std::uint8_t op = data[i++];
    switch (op % 4) {
      case 0: {
        const std::size_t n = std::min(take16(), size - i);
        const std::uint8_t* p = data + i;
        i += n;
        const auto d = parse_datagram(p, n);
        if (!d) break;
        check_parse(p, n, *d);
        if (d->type == static_cast<std::uint8_t>(PacketType::Data)) {
          if (rx.on_data(now, d->seq, d->last, d->payload, d->payload_size, rx_io) == LinkStatus::kFailed)
            return 0;  // the connection would close here
        } else if (d->type == static_cast<std::uint8_t>(PacketType::Ack)) {
          for (std::size_t r = 0; r < d->range_count; ++r) ranges[r] = ack_range(*d, r);
          tx.on_ack(now, d->cumulative, d->bitmap, tx_io, ranges, d->range_count);
        } else {
          tx.probe(now, tx_io);
        }
        break;
      }
      case 1:
        if (i < size) now += 7u * data[i++];
        if (tx.timers(now, 0, tx_io) != LinkStatus::kOk) return 0;
        rx.timers(now, 0, rx_io);
        break;
      case 2:
      {
        const std::size_t v = take16();
        message.assign(v > 65500 ? kMaxMessage - 32 + (v - 65500) : v * 8, op);
        if (tx.queue_message(message.data(), message.size()) != (message.size() <= kMaxMessage)) std::abort();
      }
        tx.pump(now, tx_io);
        break;
      case 3: {
        std::uint32_t cumulative = 0, bitmap = 0;
        const std::size_t count = rx.take_ack(&cumulative, &bitmap, ranges);
        if (count > kMaxAckRanges) std::abort();
        tx.on_ack(now, cumulative, bitmap, tx_io, ranges, count);
        break;
      }
    }
    if (tx.in_flight() > window || rx.stored_ahead() >= window) std::abort();
  }
  return 0;
}
