// Parsing and writing the carrier's datagrams.
#include "net/transport/wire.h"

#include <cstring>

namespace qvn::net {
namespace {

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

std::optional<Datagram> parse_datagram(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kHeaderSize) return std::nullopt;
  if (data[0] != 'Q' || data[1] != 'V' || data[2] != 1) return std::nullopt;
  if (get16(data + 4) != get16(data + 6)) return std::nullopt;
  Datagram d;
  d.type = data[3];
  d.channel = get16(data + 4);
  d.token = get32(data + 8);
  switch (static_cast<PacketType>(d.type)) {
    case PacketType::Data:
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
      break;
    case PacketType::Side:
      if (size - kHeaderSize > kMaxSide) return std::nullopt;
      d.payload = data + kHeaderSize;
      d.payload_size = size - kHeaderSize;
      break;
    default:
      break;
  }
  return d;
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
