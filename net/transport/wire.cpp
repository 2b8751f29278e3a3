// Parsing and writing the carrier's datagrams.
#include "net/transport/wire.h"

#include <cstring>

namespace qvn::net {
namespace {

// Reads a little-endian 16-bit field: the bytes 0x34, 0x12 give 0x1234; get32, put16 and put32 use
// the same byte order.
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Accepts only the magic "QV" with version 1 and both channel copies equal; the type byte is
// stored unchecked, so an unknown type still parses here.
std::optional<Datagram> parse_header(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kHeaderSize) return std::nullopt;
  if (data[0] != 'Q' || data[1] != 'V' || data[2] != 1) return std::nullopt;
  if (get16(data + 4) != get16(data + 6)) return std::nullopt;
  Datagram d;
  d.type = data[3];
  d.channel = get16(data + 4);
  d.token = get32(data + 8);
  return d;
}

std::optional<Datagram> parse_datagram(const std::uint8_t* data, std::size_t size) {
  std::optional<Datagram> header = parse_header(data, size);
  if (!header) return std::nullopt;
  Datagram& d = *header;
  switch (static_cast<PacketType>(d.type)) {
    case PacketType::Data:
      // A 17-byte DATA is valid with an empty payload; the largest accepted is 17 + 1200 = 1217
      // bytes.
      if (size < kDataHeaderSize || size - kDataHeaderSize > kMaxFragment) return std::nullopt;
      d.seq = get32(data + 12);
      d.last = (data[16] & 1) != 0;
      d.payload = data + kDataHeaderSize;
      d.payload_size = size - kDataHeaderSize;
      break;
    case PacketType::Ack:
      if (size < kAckSize) return std::nullopt;
      d.cumulative = get32(data + 12);
      d.bitmap = get32(data + 16);
      // The range count byte sits at offset 20, right after the 20-byte ACK.
      if (size > kAckSize) {
        const std::size_t n = data[kAckSize];
        // N ranges need N * 6 bytes after the count byte: with N = 2, 12 bytes. If fewer arrive,
        // range_count stays 0 and ranges stays null, so the ACK reads as one without ranges; bytes
        // past the ranges are not checked.
        if (size - kAckSize - 1 >= n * kAckRangeSize) {
          d.range_count = n;
          d.ranges = data + kAckSize + 1;
        }
      }
      break;
    case PacketType::Syn:
    case PacketType::SynAck:
      // Without the "QC" magic, a version of at least 1 and a block length of at least 12, the SYN
      // parses with has_caps false and its trailing bytes are ignored.
      if (size >= kHeaderSize + kCapsSize && data[12] == 'Q' && data[13] == 'C' && data[14] >= 1 &&
          data[15] >= kCapsSize) {
        d.has_caps = true;
        d.caps.features = get32(data + 16);
        d.caps.window = get32(data + 20);
        const std::size_t length = data[15];
        // The key is taken only when the length byte announces it and at least 56 bytes arrived.
        if (length >= kCapsKeySize && size >= kHeaderSize + kCapsKeySize) {
          d.caps.has_key = true;
          std::memcpy(d.caps.key.data(), data + kHeaderSize + kCapsSize, kPublicKeySize);
        }
        // The length byte, not the known block size, sets where a key confirmation starts, so a
        // longer block from a later version is skipped: 12 + 44 = 56, and has_confirm holds only
        // when exactly kSealOverhead bytes follow.
        d.handshake_size = kHeaderSize + length;
        d.has_confirm = size == d.handshake_size + kSealOverhead;
      }
      break;
    case PacketType::Side:
      if (size - kHeaderSize > kMaxSide) return std::nullopt;
      d.payload = data + kHeaderSize;
      d.payload_size = size - kHeaderSize;
      break;
    // FIN, KEEPALIVE and unknown types keep only the header fields.
    default:
      break;
  }
  return header;
}

AckRange ack_range(const Datagram& d, std::size_t i) {
  // No bounds check: `i` must be below d.range_count, and d.ranges is null when that count is 0.
  const std::uint8_t* p = d.ranges + i * kAckRangeSize;
  return {get32(p), get16(p + 4)};
}

std::size_t write_header(std::uint8_t* out, PacketType type, std::uint16_t channel, std::uint32_t token) {
  out[0] = 'Q';
  out[1] = 'V';
  out[2] = 1;
  out[3] = static_cast<std::uint8_t>(type);
  put16(out + 4, channel);
  put16(out + 6, channel);
  put32(out + 8, token);
  return kHeaderSize;
}

std::size_t write_data(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t seq,
                       bool last, const std::uint8_t* payload, std::size_t size) {
  write_header(out, PacketType::Data, channel, token);
  put32(out + 12, seq);
  out[16] = last ? 1 : 0;
  // The copy is skipped for an empty payload, so `payload` may then be null.
  if (size > 0) std::memcpy(out + kDataHeaderSize, payload, size);
  return kDataHeaderSize + size;
}

std::size_t write_ack(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t cumulative,
                      std::uint32_t bitmap) {
  write_header(out, PacketType::Ack, channel, token);
  put32(out + 12, cumulative);
  put32(out + 16, bitmap);
  return kAckSize;
}

}  // namespace qvn::net

namespace qvn::net {

std::size_t write_ack(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t cumulative,
                      std::uint32_t bitmap, const AckRange* ranges, std::size_t count) {
  // Appends to the plain 20-byte ACK: the count byte at offset 20, then 6 bytes per range.
  std::size_t n = write_ack(out, channel, token, cumulative, bitmap);
  if (count == 0) return n;
  // Extra ranges are dropped, not rejected: 40 ranges write the first 32, for 20 + 1 + 32 * 6 =
  // 213 bytes.
  if (count > kMaxAckRanges) count = kMaxAckRanges;
  out[n++] = static_cast<std::uint8_t>(count);
  for (std::size_t i = 0; i < count; ++i, n += kAckRangeSize) {
    put32(out + n, ranges[i].first);
    put16(out + n + 4, ranges[i].count);
  }
  return n;
}

std::size_t write_syn(std::uint8_t* out, PacketType type, std::uint16_t channel, std::uint32_t token,
                      const Capabilities* caps) {
  std::size_t n = write_header(out, type, channel, token);
  // A null `caps` gives the bare 12-byte header, which a peer parses as a SYN without
  // capabilities.
  if (caps == nullptr) return n;
  out[12] = 'Q';
  out[13] = 'C';
  out[14] = 1;
  out[15] = static_cast<std::uint8_t>(caps->has_key ? kCapsKeySize : kCapsSize);
  put32(out + 16, caps->features);
  put32(out + 20, caps->window);
  // Without a key the block is 12 bytes and the datagram 24; with one, the 32 key bytes start at
  // offset 24 and the datagram is 56.
  if (!caps->has_key) return n + kCapsSize;
  std::memcpy(out + n + kCapsSize, caps->key.data(), kPublicKeySize);
  return n + kCapsKeySize;
}

}  // namespace qvn::net
