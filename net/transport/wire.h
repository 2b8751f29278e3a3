// The carrier's datagram format: a 12-byte header, then a body by type.
//
//   0  2  magic "QV"         4  2  channel
//   2  1  version 1          6  2  channel again (copies that differ: the datagram is dropped)
//   3  1  type               8  4  sender's token
//
// DATA adds seq (uint32), flags (bit 0: last fragment of its message) and up to 1200 payload
// bytes; ACK adds the cumulative ack and the selective bitmap (uint32 each); SIDE adds up to 512
// payload bytes. Multi-byte fields are little-endian. The 4-byte hole punch "QVNH" has no header.
//
// Two extensions, both ignored by earlier carriers (they read 12 bytes of a SYN and 20 of an ACK):
// - SYN and SYN-ACK may carry a capability block after the header:
//     12  2  magic "QC"          16  4  features (bit 0: ACK ranges, bit 1: larger window)
//     14  1  block version 1     20  4  receive window offered, in fragments
//     15  1  block length, 12, or 44 with a public key (later versions may send more; the rest
//              is skipped)
//     24 32  with bit 2 (private): the sender's ephemeral X25519 public key for this connection
//   Unknown feature bits and bytes past the known fields are ignored. A side that already knows
//   the peer's public key ends its SYN or SYN-ACK with a key confirmation right after the block:
//   the counter and tag of seal.h over the whole datagram before them (nothing sealed inside).
// - Once both blocks named bit 2, every other datagram of the connection is sealed (seal.h): the
//   12-byte header stays readable, then the 8-byte counter, the sealed body and the 16-byte tag.
// - An ACK may carry ranges of fragments held beyond its bitmap, highest first:
//     20  1  number of ranges N, then N times: first seq (uint32), count (uint16, at least 1)
//   Sent only to a peer whose capability block named ACK ranges. Bytes after the ranges are
//   ignored; an ACK whose ranges are cut short counts as one without ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/transport/seal.h"

namespace qvn::net {

enum class PacketType : std::uint8_t { Syn = 1, SynAck = 2, Data = 3, Ack = 4, Fin = 5, Keepalive = 6, Side = 7 };

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kDataHeaderSize = 17;
inline constexpr std::size_t kAckSize = 20;
inline constexpr std::size_t kMaxFragment = 1200;  // DATA payload
inline constexpr std::size_t kMaxSide = 512;       // SIDE payload
inline constexpr std::size_t kMaxDatagram = kDataHeaderSize + kMaxFragment;
inline constexpr std::uint8_t kPunch[4] = {'Q', 'V', 'N', 'H'};
inline constexpr std::size_t kCapsSize = 12;  // the capability block after a SYN or SYN-ACK header
inline constexpr std::size_t kCapsKeySize = kCapsSize + kPublicKeySize;  // the block with a public key
inline constexpr std::size_t kMaxHandshake = kHeaderSize + kCapsKeySize + kSealOverhead;
inline constexpr std::size_t kMaxSealedDatagram = kMaxDatagram + kSealOverhead;
inline constexpr std::size_t kAckRangeSize = 6;
inline constexpr std::size_t kMaxAckRanges = 32;  // ranges this side puts in one ACK
inline constexpr std::size_t kMaxAckSize = kAckSize + 1 + kMaxAckRanges * kAckRangeSize;
inline constexpr std::uint32_t kFeatureRanges = 1u << 0;
inline constexpr std::uint32_t kFeatureWindow = 1u << 1;
inline constexpr std::uint32_t kFeaturePrivate = 1u << 2;  // with the public key in the block

// What a peer offers in its capability block.
struct Capabilities {
  std::uint32_t features = 0;
  std::uint32_t window = 0;  // fragments
  bool has_key = false;      // the block carried a public key
  PublicKey key{};
};

// Fragments first .. first + count - 1 (wire sequence numbers, modulo 2^32).
struct AckRange {
  std::uint32_t first = 0;
  std::uint16_t count = 0;
};

// A datagram that passed every check; `payload` points into the parsed buffer.
struct Datagram {
  std::uint8_t type = 0;  // a PacketType, or another value for a type this side does not know
  std::uint16_t channel = 0;
  std::uint32_t token = 0;
  std::uint32_t seq = 0;  // DATA
  bool last = false;      // DATA
  std::uint32_t cumulative = 0;  // ACK
  std::uint32_t bitmap = 0;      // ACK
  std::size_t range_count = 0;   // ACK: ranges beyond the bitmap, read with ack_range()
  const std::uint8_t* ranges = nullptr;
  bool has_caps = false;         // SYN and SYN-ACK
  Capabilities caps;
  std::size_t handshake_size = 0;  // SYN and SYN-ACK: bytes before a key confirmation
  bool has_confirm = false;        // a key confirmation (kSealOverhead bytes) ends the datagram
  const std::uint8_t* payload = nullptr;  // DATA and SIDE
  std::size_t payload_size = 0;
};

// Nothing for anything that is not a well-formed carrier datagram: shorter than its type needs,
// a wrong magic or version, channel copies that differ, a DATA payload over 1200 bytes or a SIDE
// payload over 512 bytes.
std::optional<Datagram> parse_datagram(const std::uint8_t* data, std::size_t size);

// Only the 12-byte header's checks and fields (type, channel, token): for a sealed datagram,
// whose body is read once it is opened.
std::optional<Datagram> parse_header(const std::uint8_t* data, std::size_t size);

// Range `i` (< d.range_count) of a parsed ACK.
AckRange ack_range(const Datagram& d, std::size_t i);

// Writes the 12-byte header to `out`; returns 12.
std::size_t write_header(std::uint8_t* out, PacketType type, std::uint16_t channel, std::uint32_t token);
// The whole DATA datagram into `out` (room for kMaxDatagram); returns its size.
std::size_t write_data(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t seq,
                       bool last, const std::uint8_t* payload, std::size_t size);
// The whole 20-byte ACK datagram into `out`; returns 20.
std::size_t write_ack(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t cumulative,
                      std::uint32_t bitmap);
// An ACK with `count` ranges (at most kMaxAckRanges; none: the plain 20 bytes) into `out` (room
// for kMaxAckSize); returns its size.
std::size_t write_ack(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t cumulative,
                      std::uint32_t bitmap, const AckRange* ranges, std::size_t count);
// A SYN or SYN-ACK, with the capability block when `caps` is not null (with `caps->key` when
// `caps->has_key`); returns 12, 24 or 56.
std::size_t write_syn(std::uint8_t* out, PacketType type, std::uint16_t channel, std::uint32_t token,
                      const Capabilities* caps);

}  // namespace qvn::net
