// Fuzz target: any datagrams, in any order and timing, go through the parser and into a
// connection's reliability engine (both its receiving and its sending half) without a crash,
// and the engine's bounds hold: at most the window in flight and stored ahead (1024, or 8192
// when an odd first byte makes both halves agree on ACK ranges and the larger window).
//
// Private connections too: the parser's capability block with a public key and a key
// confirmation, and sealed datagrams. Any bytes offered as sealed open only when they are what
// the peer sealed, once; what opens is handed over like a plain datagram.
//
// Input: records of one op byte and its operands.
//   op % 6 == 0: a datagram of the next (2-byte) length, parsed and handed over
//   op % 6 == 1: the clock moves on by the next byte times 7 ms; both halves run their timers
//   op % 6 == 2: a message is queued and pumped: the next 2-byte value v gives v times 8 bytes,
//                or for v above 65500 a size around the 4 MiB limit
//   op % 6 == 3: the receiving half's ACK goes to the sending half
//   op % 6 == 4: the next (2-byte) length bytes as a sealed datagram: opened, and if they open
//                (they never should) handed over
//   op % 6 == 5: the next (2-byte) length bytes are sealed by the peer, one byte chosen by the
//                next byte is flipped in a copy; the copy must not open, the original must open
//                to the same bytes once and not again; then it is handed over
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/transport/reliability.h"
#include "net/transport/seal.h"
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
    if (d.caps.has_key && n < kHeaderSize + kCapsKeySize) std::abort();
    if (d.has_confirm && n != d.handshake_size + kSealOverhead) std::abort();
  } else if (d.type == static_cast<std::uint8_t>(PacketType::Side)) {
    if (d.payload_size > kMaxSide || d.payload_size != n - kHeaderSize) std::abort();
  }
}

// Both ends of one private connection, from fixed keys (RFC 7748's examples). Made once: an
// agreement takes milliseconds. The counters run on from input to input.
struct Ends {
  std::unique_ptr<LinkSeal> peer, here;
};
Ends& ends() {
  static Ends e = [] {
    const std::uint8_t a[32] = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                                0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                                0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
    const std::uint8_t b[32] = {0x5d, 0xab, 0x08, 0x7e, 0x62, 0x4a, 0x8a, 0x4b, 0x79, 0xe1, 0x7f,
                                0x8b, 0x83, 0x80, 0x0e, 0xe6, 0x6f, 0x3b, 0xb1, 0x29, 0x26, 0x18,
                                0xb6, 0xfd, 0x1c, 0x2f, 0x8b, 0x27, 0xff, 0x88, 0xe0, 0xeb};
    auto ka = KeyPair::from_private(a);
    auto kb = KeyPair::from_private(b);
    if (!ka || !kb) std::abort();
    auto peer = LinkSeal::agree(*ka, kb->public_key(), {}, Cipher::kAesGcm);
    auto here = LinkSeal::agree(*kb, ka->public_key(), {}, Cipher::kAesGcm);
    if (!peer || !here) std::abort();
    return Ends{std::move(*peer), std::move(*here)};
  }();
  return e;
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
  std::vector<std::uint8_t> sealed, opened, flipped;
  while (i < size) {
    const std::uint8_t op = data[i++];
    switch (op % 6) {
      case 0:
      case 4:
      case 5: {
        const std::size_t asked = take16();  // before `i` is read below
        std::size_t n = std::min(asked, size - i);
        const std::uint8_t* p = data + i;
        i += n;
        if (op % 6 != 0) {
          if (n < kHeaderSize) break;
          Ends& e = ends();
          if (op % 6 == 5) {
            sealed.resize(n + kSealOverhead);
            if (e.peer->seal(p, kHeaderSize, n, sealed.data()) != sealed.size()) std::abort();
            flipped = sealed;
            const std::size_t at = i < size ? data[i++] % flipped.size() : 0;
            flipped[at] ^= 0x80;
            opened.resize(flipped.size());
            if (e.here->open(flipped.data(), kHeaderSize, flipped.size(), opened.data())) std::abort();
            const auto got = e.here->open(sealed.data(), kHeaderSize, sealed.size(), opened.data());
            if (!got || *got != n || std::memcmp(opened.data(), p, n) != 0) std::abort();
            if (e.here->open(sealed.data(), kHeaderSize, sealed.size(), opened.data())) std::abort();
          } else {
            opened.resize(n);
            const auto got = e.here->open(p, kHeaderSize, n, opened.data());
            if (!got) break;
            n = *got;
          }
          p = opened.data();
        }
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
