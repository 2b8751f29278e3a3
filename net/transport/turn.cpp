// TURN messages: building requests, reading answers, the long-term and REST credentials.
#include "net/transport/turn.h"

#include <arpa/inet.h>
#include <mbedtls/base64.h>
#include <mbedtls/md.h>
#include <mbedtls/md5.h>

#include <cstring>

namespace qvn::net::turn {
namespace {

// Encodes and decodes TURN messages as raw bytes. Big-endian helpers read and write the fields,
// and Builder appends zero-padded attributes while keeping the header length current. finish then
// appends the long-term credential attributes and an HMAC-SHA1 over everything before
// MESSAGE-INTEGRITY. parse walks the attributes inside the header's length into a Message and
// rejects malformed layouts. integrity_ok recomputes the HMAC over the received bytes with the
// same length rewrite that integrity_of applies when building, and the credential helpers derive
// the REST user and password and the MD5 key that Auth carries.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  put16(p, static_cast<std::uint16_t>(v >> 16));
  put16(p + 2, static_cast<std::uint16_t>(v));
}

// integrity_of adds this to the header length, so the MAC covers a header that already counts the
// MESSAGE-INTEGRITY attribute.
constexpr std::size_t kIntegritySize = 24;  // attribute header and HMAC-SHA1

// False when SHA-1 is not available from mbedtls or the HMAC call fails.
bool hmac_sha1(const std::uint8_t* key, std::size_t key_size, const std::uint8_t* data, std::size_t size,
               std::uint8_t out[20]) {
  const mbedtls_md_info_t* sha1 = mbedtls_md_info_from_type(MBEDTLS_MD_SHA1);
  return sha1 != nullptr && mbedtls_md_hmac(sha1, key, key_size, data, size, out) == 0;
}

// The HMAC of bytes [0, at) with the header's length set as if the message ended after the
// MESSAGE-INTEGRITY attribute at `at`.
bool integrity_of(const std::uint8_t* data, std::size_t at, const Key& key, std::uint8_t out[20]) {
  std::vector<std::uint8_t> copy(data, data + at);
  // The copy leaves the caller's buffer, which for a received message holds the real length,
  // untouched. Example: attributes ending at offset 60 give a length of 60 - 20 + 24 = 64.
  put16(copy.data() + 2, static_cast<std::uint16_t>(at - stun::kHeaderSize + kIntegritySize));
  return hmac_sha1(key.data(), key.size(), copy.data(), copy.size(), out);
}

bool read_address(const std::uint8_t* value, std::size_t size, std::uint32_t* ip, std::uint16_t* port) {
  // The value is a reserved byte, the family, the port and the address, so only family 0x01 with 8
  // bytes in all is accepted, and an IPv6 address leaves the caller's has_ flag false.
  if (size != 8 || value[1] != 0x01) return false;  // IPv4 only
  std::uint16_t p;
  std::uint32_t a;
  // Port and address are XORed in network order with the top 16 bits of the magic cookie and with
  // the whole cookie, so the results stay in network byte order.
  std::memcpy(&p, value + 2, 2);
  std::memcpy(&a, value + 4, 4);
  *port = p ^ htons(0x2112);
  *ip = a ^ htonl(stun::kMagicCookie);
  return true;
}

// Each byte outside printable ASCII becomes '?', and copying stops at limit characters.
std::string clean_text(const std::uint8_t* p, std::size_t size, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < size && out.size() < limit; ++i)
    out.push_back(p[i] >= 0x20 && p[i] < 0x7F ? static_cast<char>(p[i]) : '?');
  return out;
}

}  // namespace

// Example: expiry 90 and name n give user "90:n". The password is the base64 of the 20-byte HMAC,
// 28 characters, which fits the 64-byte buffer. If the HMAC or the encoding fails, the password
// stays empty.
Credentials rest_credentials(std::string_view secret, std::string_view name, std::int64_t expiry) {
  Credentials c;
  c.user = std::to_string(expiry) + ":" + std::string(name);
  std::uint8_t mac[20];
  if (!hmac_sha1(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size(),
                 reinterpret_cast<const std::uint8_t*>(c.user.data()), c.user.size(), mac))
    return c;
  unsigned char text[64];
  std::size_t length = 0;
  if (mbedtls_base64_encode(text, sizeof text, &length, mac, sizeof mac) == 0)
    c.password.assign(reinterpret_cast<const char*>(text), length);
  return c;
}

Key long_term_key(const Credentials& credentials, std::string_view realm) {
  std::string text = credentials.user + ":" + std::string(realm) + ":" + credentials.password;
  Key key{};
  (void)mbedtls_md5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data());
  return key;
}

// The type is method OR class, which for these methods (all below 0x010) matches the bit layout
// parse takes apart. The length starts at 0, and the 12-byte transaction id takes 8 bytes from w0
// and 4 from w1.
Builder::Builder(std::uint16_t method, std::uint16_t message_class, const stun::TxId& id) : bytes_(stun::kHeaderSize) {
  put16(bytes_.data(), static_cast<std::uint16_t>(method | message_class));
  put32(bytes_.data() + 4, stun::kMagicCookie);
  std::memcpy(bytes_.data() + 8, &id.w0, 8);
  std::memcpy(bytes_.data() + 16, &id.w1, 4);
}

Builder& Builder::add(std::uint16_t type, const void* value, std::size_t size) {
  const std::size_t at = bytes_.size();
  // Values are zero-padded to a multiple of four: size 5 reserves 4 + 8 bytes, while the
  // attribute's length field keeps 5.
  bytes_.resize(at + 4 + (size + 3) / 4 * 4, 0);
  put16(bytes_.data() + at, type);
  put16(bytes_.data() + at + 2, static_cast<std::uint16_t>(size));
  if (size > 0) std::memcpy(bytes_.data() + at + 4, value, size);
  // Rewriting the header length after every attribute leaves a complete message at each step.
  put16(bytes_.data() + 2, static_cast<std::uint16_t>(bytes_.size() - stun::kHeaderSize));
  return *this;
}

Builder& Builder::add_u32(std::uint16_t type, std::uint32_t value) {
  std::uint8_t v[4];
  put32(v, value);
  return add(type, v, 4);
}

Builder& Builder::add_address(std::uint16_t type, std::uint32_t ip, std::uint16_t port) {
  std::uint8_t v[8] = {0, 0x01};
  const std::uint16_t p = port ^ htons(0x2112);
  const std::uint32_t a = ip ^ htonl(stun::kMagicCookie);
  std::memcpy(v + 2, &p, 2);
  std::memcpy(v + 4, &a, 4);
  return add(type, v, 8);
}

std::vector<std::uint8_t> Builder::finish(const Auth* auth) {
  if (auth != nullptr) {
    add(kAttrUsername, auth->user.data(), auth->user.size());
    add(kAttrRealm, auth->realm.data(), auth->realm.size());
    add(kAttrNonce, auth->nonce.data(), auth->nonce.size());
    // The offset is taken before MESSAGE-INTEGRITY is appended. The later add sets the header
    // length to the same value integrity_of assumed, so the receiver's check matches.
    const std::size_t at = bytes_.size();
    std::uint8_t mac[20] = {};
    (void)integrity_of(bytes_.data(), at, auth->key, mac);
    add(kAttrIntegrity, mac, sizeof mac);
  }
  return bytes_;
}

std::optional<Message> parse(const std::uint8_t* data, std::size_t size) {
  if (!stun::looks_like_stun(data, size)) return std::nullopt;
  Message m;
  const std::uint16_t type = be16(data);
  // The class bits are 0x0010 and 0x0100, and the method is the other bits squeezed together.
  // Example: 0x0113 gives class 0x0110 (error) and method 0x003 (Allocate).
  m.message_class = type & 0x0110;
  m.method = static_cast<std::uint16_t>((type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2));
  std::memcpy(&m.id.w0, data + 8, 8);
  std::memcpy(&m.id.w1, data + 16, 4);
  // Attributes are read only up to the header's length, not the datagram size.
  const std::size_t end = stun::kHeaderSize + be16(data + 2);
  std::size_t at = stun::kHeaderSize;
  while (at < end) {
    // Each attribute needs a 4-byte header, a value inside the message and padding that still ends
    // inside it. Example: length 5 at offset 20 moves next to 32.
    if (end - at < 4) return std::nullopt;
    const std::uint16_t attr = be16(data + at);
    const std::size_t length = be16(data + at + 2);
    const std::uint8_t* v = data + at + 4;
    if (length > end - at - 4) return std::nullopt;
    const std::size_t next = at + 4 + (length + 3) / 4 * 4;
    if (next > end) return std::nullopt;
    if (m.integrity_at != 0) {  // only FINGERPRINT may follow MESSAGE-INTEGRITY; the rest is ignored
      at = next;
      continue;
    }
    switch (attr) {
      case kAttrIntegrity:
        if (length != 20) return std::nullopt;
        m.integrity_at = at;
        break;
      case kAttrErrorCode:
        if (length < 4) return std::nullopt;
        // The class sits in the low 3 bits of the third byte and the number in the fourth, so
        // bytes 0x04, 0x01 give 401. A code outside 300-699 rejects the whole message.
        m.error = (v[2] & 0x07) * 100 + v[3];
        if (m.error < 300 || m.error > 699) return std::nullopt;
        m.reason = clean_text(v + 4, length - 4, 80);
        break;
      case kAttrRealm:
      case kAttrNonce:
        if (length > kMaxTextAttribute) return std::nullopt;
        (attr == kAttrRealm ? m.realm : m.nonce).assign(reinterpret_cast<const char*>(v), length);
        break;
      case kAttrXorRelayed:
        // A non-IPv4 address is skipped rather than rejected, leaving the flag false.
        m.has_relayed = read_address(v, length, &m.relayed_ip, &m.relayed_port);
        break;
      case kAttrXorMapped:
        m.has_mapped = read_address(v, length, &m.mapped_ip, &m.mapped_port);
        break;
      case kAttrXorPeer:
        m.has_peer = read_address(v, length, &m.peer_ip, &m.peer_port);
        break;
      case kAttrLifetime:
        if (length != 4) return std::nullopt;
        m.lifetime = be32(v);
        m.has_lifetime = true;
        break;
      case kAttrChannelNumber:
        if (length != 4) return std::nullopt;
        m.channel = be16(v);
        m.has_channel = true;
        break;
      case kAttrData:
        // Points into the caller's buffer, so it is valid only as long as that buffer is.
        m.data = v;
        m.data_size = length;
        m.has_data = true;
        break;
      case kAttrUsername:
      case kAttrRequestedTransport:
      case kAttrFingerprint:
      case kAttrSoftware:
        break;
      default:
        // Types below 0x8000 must be understood; receive drops a success answer that carries one.
        if (attr < 0x8000) m.unknown_required = true;
        break;
    }
    at = next;
  }
  return m;
}

bool integrity_ok(const std::uint8_t* data, const Message& message, const Key& key) {
  // Without MESSAGE-INTEGRITY there is nothing to verify, so the check fails.
  if (message.integrity_at == 0) return false;
  std::uint8_t mac[20];
  if (!integrity_of(data, message.integrity_at, key, mac)) return false;
  // Constant time: the comparison says nothing about how much of a forged value was right.
  std::uint8_t diff = 0;
  // The received MAC starts 4 bytes past the attribute's start, after its type and length.
  for (int i = 0; i < 20; ++i) diff |= mac[i] ^ data[message.integrity_at + 4 + i];
  return diff == 0;
}

// out must hold kChannelHeader + size bytes; the length field records size without padding.
std::size_t write_channel_data(std::uint8_t* out, std::uint16_t channel, const std::uint8_t* data, std::size_t size) {
  put16(out, channel);
  put16(out + 2, static_cast<std::uint16_t>(size));
  if (size > 0) std::memcpy(out + kChannelHeader, data, size);
  return kChannelHeader + size;
}

bool parse_channel_data(const std::uint8_t* data, std::size_t size, std::uint16_t* channel,
                        const std::uint8_t** payload, std::size_t* payload_size) {
  if (size < kChannelHeader) return false;
  const std::uint16_t number = be16(data);
  const std::size_t length = be16(data + 2);
  // The payload length comes from the header, so padding after it is ignored. Example: length 10
  // in a 16-byte datagram yields 10 payload bytes.
  if (number < kFirstChannel || number > kLastChannel || length > size - kChannelHeader) return false;
  *channel = number;
  *payload = data + kChannelHeader;
  *payload_size = length;
  return true;
}

}  // namespace qvn::net::turn
