// TURN over UDP (RFC 8656, on the message format of RFC 8489): the messages a relay client sends
// and the answers it reads, as bytes only, so any socket and any clock can drive them.
//
// Addresses and ports are IPv4 values in network byte order, as they lie in a sockaddr_in.
// The parser reads any bytes in time and memory bounded by their length; every text it takes
// from a server is cut and cleaned before anyone may show it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/stun.h"

namespace qvn::net::turn {

// Methods (RFC 8489, 8656).
inline constexpr std::uint16_t kBinding = 0x001;
inline constexpr std::uint16_t kAllocate = 0x003;
inline constexpr std::uint16_t kRefresh = 0x004;
inline constexpr std::uint16_t kSend = 0x006;
inline constexpr std::uint16_t kData = 0x007;
inline constexpr std::uint16_t kCreatePermission = 0x008;
inline constexpr std::uint16_t kChannelBind = 0x009;

// Classes, as the bits they set in the message type.
inline constexpr std::uint16_t kRequest = 0x0000;
inline constexpr std::uint16_t kIndication = 0x0010;
inline constexpr std::uint16_t kSuccess = 0x0100;
inline constexpr std::uint16_t kError = 0x0110;

// Attributes.
inline constexpr std::uint16_t kAttrUsername = 0x0006;
inline constexpr std::uint16_t kAttrIntegrity = 0x0008;
inline constexpr std::uint16_t kAttrErrorCode = 0x0009;
inline constexpr std::uint16_t kAttrChannelNumber = 0x000C;
inline constexpr std::uint16_t kAttrLifetime = 0x000D;
inline constexpr std::uint16_t kAttrXorPeer = 0x0012;
inline constexpr std::uint16_t kAttrData = 0x0013;
inline constexpr std::uint16_t kAttrRealm = 0x0014;
inline constexpr std::uint16_t kAttrNonce = 0x0015;
inline constexpr std::uint16_t kAttrXorRelayed = 0x0016;
inline constexpr std::uint16_t kAttrRequestedTransport = 0x0019;
inline constexpr std::uint16_t kAttrXorMapped = 0x0020;
inline constexpr std::uint16_t kAttrSoftware = 0x8022;
inline constexpr std::uint16_t kAttrFingerprint = 0x8028;

// Channel numbers a client may bind.
inline constexpr std::uint16_t kFirstChannel = 0x4000;
inline constexpr std::uint16_t kLastChannel = 0x4FFF;
inline constexpr std::size_t kChannelHeader = 4;
// A REALM or NONCE longer than this makes the message malformed (RFC 8489 caps both).
inline constexpr std::size_t kMaxTextAttribute = 763;

using Key = std::array<std::uint8_t, 16>;

// A long-term user and password.
struct Credentials {
  std::string user;
  std::string password;
};

// The REST scheme of TURN servers with a shared secret (coturn's use-auth-secret): user
// "EXPIRY:NAME" (EXPIRY in seconds since 1970), password base64(HMAC-SHA1(secret, user)).
Credentials rest_credentials(std::string_view secret, std::string_view name, std::int64_t expiry);

// The long-term key: MD5(user ":" realm ":" password).
Key long_term_key(const Credentials& credentials, std::string_view realm);

// What an authenticated request carries.
struct Auth {
  std::string user;
  std::string realm;
  std::string nonce;
  Key key{};
};

// Builds one message: attributes in the order they are added, then (with `auth`) USERNAME,
// REALM, NONCE and MESSAGE-INTEGRITY.
class Builder {
 public:
  Builder(std::uint16_t method, std::uint16_t message_class, const stun::TxId& id);
  Builder& add(std::uint16_t type, const void* value, std::size_t size);
  Builder& add_u32(std::uint16_t type, std::uint32_t value);
  Builder& add_address(std::uint16_t type, std::uint32_t ip, std::uint16_t port);  // XOR-encoded
  std::vector<std::uint8_t> finish(const Auth* auth);

 private:
  std::vector<std::uint8_t> bytes_;
};

// One parsed message. Pointers point into the parsed buffer.
struct Message {
  std::uint16_t method = 0;
  std::uint16_t message_class = 0;
  stun::TxId id;
  int error = 0;       // ERROR-CODE: 300 to 699, 0 when none
  std::string reason;  // its reason phrase: printable ASCII only, at most 80 characters
  std::string realm, nonce;
  bool has_relayed = false, has_mapped = false, has_peer = false, has_lifetime = false, has_channel = false;
  std::uint32_t relayed_ip = 0, mapped_ip = 0, peer_ip = 0;
  std::uint16_t relayed_port = 0, mapped_port = 0, peer_port = 0;
  std::uint32_t lifetime = 0;  // seconds
  std::uint16_t channel = 0;
  const std::uint8_t* data = nullptr;  // DATA
  std::size_t data_size = 0;
  bool has_data = false;
  std::size_t integrity_at = 0;        // offset of MESSAGE-INTEGRITY, 0 when none
  bool unknown_required = false;       // an attribute below 0x8000 this side does not know
};

// Nothing for bytes that are not a well-formed STUN message: the looks_like_stun checks, an
// attribute running past the message, a known attribute of the wrong size, an over-long REALM or
// NONCE. Attributes after MESSAGE-INTEGRITY (other than FINGERPRINT) are ignored, as RFC 8489 says.
std::optional<Message> parse(const std::uint8_t* data, std::size_t size);

// Whether `message` (parsed from `data`) carries a MESSAGE-INTEGRITY made with `key`.
bool integrity_ok(const std::uint8_t* data, const Message& message, const Key& key);

// A ChannelData message (4-byte header, no padding over UDP) into `out`; returns its size.
std::size_t write_channel_data(std::uint8_t* out, std::uint16_t channel, const std::uint8_t* data, std::size_t size);
// A ChannelData message for a channel in 0x4000-0x4FFF whose length fits the datagram (padding
// after it is allowed); false for anything else.
bool parse_channel_data(const std::uint8_t* data, std::size_t size, std::uint16_t* channel,
                        const std::uint8_t** payload, std::size_t* payload_size);

}  // namespace qvn::net::turn
