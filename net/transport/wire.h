// The carrier's datagram format: a 12-byte header, then a body by type.
//
//   0  2  magic "QV"         4  2  channel
//   2  1  version 1          6  2  channel again (copies that differ: the datagram is dropped)
//   3  1  type               8  4  sender's token
//
// DATA adds seq (uint32), flags (bit 0: last fragment of its message) and up to 1200 payload
// bytes; ACK adds the cumulative ack and the selective bitmap (uint32 each); SIDE adds up to 512
// payload bytes. Multi-byte fields are little-endian. The 4-byte hole punch "QVNH" has no header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qvn::net {

enum class PacketType : std::uint8_t { Syn = 1, SynAck = 2, Data = 3, Ack = 4, Fin = 5, Keepalive = 6, Side = 7 };

inline constexpr std::size_t kHeaderSize = 12;
inline constexpr std::size_t kDataHeaderSize = 17;
inline constexpr std::size_t kAckSize = 20;
inline constexpr std::size_t kMaxFragment = 1200;  // DATA payload
inline constexpr std::size_t kMaxSide = 512;       // SIDE payload
inline constexpr std::size_t kMaxDatagram = kDataHeaderSize + kMaxFragment;
inline constexpr std::uint8_t kPunch[4] = {'Q', 'V', 'N', 'H'};

// A datagram that passed every check; `payload` points into the parsed buffer.
struct Datagram {
  std::uint8_t type = 0;  // a PacketType, or another value for a type this side does not know
  std::uint16_t channel = 0;
  std::uint32_t token = 0;
  std::uint32_t seq = 0;  // DATA
  bool last = false;      // DATA
  std::uint32_t cumulative = 0;  // ACK
  std::uint32_t bitmap = 0;      // ACK
  const std::uint8_t* payload = nullptr;  // DATA and SIDE
  std::size_t payload_size = 0;
};

// Nothing for anything that is not a well-formed carrier datagram: shorter than its type needs,
// a wrong magic or version, channel copies that differ, a DATA payload over 1200 bytes or a SIDE
// payload over 512 bytes.
std::optional<Datagram> parse_datagram(const std::uint8_t* data, std::size_t size);

// Writes the 12-byte header to `out`; returns 12.
std::size_t write_header(std::uint8_t* out, PacketType type, std::uint16_t channel, std::uint32_t token);
// The whole DATA datagram into `out` (room for kMaxDatagram); returns its size.
std::size_t write_data(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t seq,
                       bool last, const std::uint8_t* payload, std::size_t size);
// The whole 20-byte ACK datagram into `out`; returns 20.
std::size_t write_ack(std::uint8_t* out, std::uint16_t channel, std::uint32_t token, std::uint32_t cumulative,
                      std::uint32_t bitmap);

}  // namespace qvn::net
