// STUN (RFC 5389 Binding over UDP, IPv4): the public address and port the Internet sees for a
// local UDP socket, and whether a second server sees the same mapping (the NAT check).
//
// Addresses and ports are IPv4 values in network byte order, as they lie in a sockaddr_in.
// The message functions (new_txid, encode_binding_request, looks_like_stun,
// decode_binding_response) work on bytes only, so any socket can use them; query_one and
// query_blocking block their thread for up to their time-out per server.
#pragma once

#include "common/result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::net::stun {

inline constexpr std::uint32_t kMagicCookie = 0x2112A442;
inline constexpr std::uint16_t kDefaultPort = 3478;
inline constexpr std::size_t kHeaderSize = 20;

// The 12-byte transaction id: an 8-byte word followed by a 4-byte word, copied into the
// message in that memory order.
struct TxId {
  std::uint64_t w0 = 0;
  std::uint32_t w1 = 0;
  bool operator==(const TxId&) const = default;
};

// What decode_binding_response makes of a datagram.
enum class Decoded {
  kNotStun,           // the looks_like_stun checks fail
  kOtherTransaction,  // STUN, another transaction id
  kUnusable,          // this transaction, but no usable success answer (an error answer too)
  kMapped,            // success: address and port filled
};

// A fresh id; two ids made at once differ. Ids are not secret.
TxId new_txid();
// The 20-byte Binding request without attributes.
std::array<std::uint8_t, kHeaderSize> encode_binding_request(const TxId& id);
// At least 20 bytes, the two top bits of the first byte clear, the magic cookie, a declared
// length that is a multiple of 4 and fits in `len`.
bool looks_like_stun(const void* data, std::size_t len);
// `ip` and `port` (network order; each may be null) are filled for kMapped.
// XOR-MAPPED-ADDRESS wins over MAPPED-ADDRESS whatever their order.
Decoded decode_binding_response(const void* data, std::size_t len, const TxId& id, std::uint32_t* ip,
                            std::uint16_t* port);

// How long a STUN server's name may take to look up.
inline constexpr int kResolveTimeoutMs = 3000;

// A server entry, "host" or "host:port" (default port 3478), to an IPv4 address and port, the
// look-up within `timeout_ms`. A failure says "bad STUN server entry", "cannot resolve HOST" or
// "cannot resolve HOST (no answer within N s)".
Status resolve(std::string_view entry, std::uint32_t& ip, std::uint16_t& port, int timeout_ms = kResolveTimeoutMs);

// The servers to ask: two public defaults when $QVN_STUN is unset or empty, none when it is
// "0", "none" or "off", else its comma-separated entries (empty pieces skipped).
std::vector<std::string> configured_servers();

// What a transaction's schedule goes by: the time in milliseconds, and a wait of up to `ms` for
// a datagram on the socket `fd` (true when one is there). The system's is the steady clock and
// poll(2); a test passes a clock that moves only when waited on.
struct QueryClock {
  std::function<std::int64_t()> now_ms;
  std::function<bool(int fd, int ms)> readable;
};
QueryClock system_query_clock();

// One transaction from the UDP socket `fd` to the server, resending at 0, 250, 750, 1750 ...
// ms until `timeout_ms` has passed. Only answers sent from the server's own address and port
// count. True with `ip_out`/`port_out` (may be null) filled when the server answered; an error
// answer ends the transaction at once with false.
[[nodiscard]] bool query_one(int fd, std::uint32_t server_ip, std::uint16_t server_port, int timeout_ms,
               std::uint32_t* ip_out, std::uint16_t* port_out, const QueryClock& clock = system_query_clock());

// Whether a second server saw the same public address and port as the first.
enum class SameMapping {
  kNotChecked,  // not asked, or no other server answered
  kDiffers,     // another mapping per server: a symmetric NAT
  kSame,        // one mapping per socket
};

// What the first server that answered saw.
struct Mapping {
  std::uint32_t ip = 0;  // the public address and port
  std::uint16_t port = 0;
  std::string server;  // the entry that answered
  SameMapping same = SameMapping::kNotChecked;
};

// Opens one UDP socket bound to `local_port` (0: any) on all interfaces, looks every server's
// name up side by side (all within `timeout_ms`) and asks the servers in order until one
// answers. With `check_same`: the other servers are then asked from the same socket until one
// answers, and whether it saw the same address and port is kept. A failure when no server
// answered: the first look-up's failure when no server's name could be looked up, else
// "no STUN server answered (UDP blocked?)".
Result<Mapping> query_blocking(const std::vector<std::string>& servers, int timeout_ms, std::uint16_t local_port,
                               bool check_same = false);

// "a.b.c.d", first octet first.
std::string ip_str(std::uint32_t ip);
// 0.0.0.0, 10/8, 127/8, 172.16/12, 169.254/16, 192.168/16 and 100.64/10.
bool is_private_or_loopback(std::uint32_t ip);
// 10/8, 172.16/12 and 192.168/16 only.
bool is_rfc1918(std::uint32_t ip);
// The local address of the default route (no packet is sent), or 0.
std::uint32_t default_route_ip();

}  // namespace qvn::net::stun
