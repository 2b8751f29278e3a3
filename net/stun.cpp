/*
 * Learns this machine's IPv4 address and port as STUN servers see them. It builds Binding requests
 * with fresh transaction ids, sends them from one bound UDP socket, and decodes the mapped address
 * from the answers. query_blocking looks every configured server name up side by side within one
 * time-out, then asks the servers in list order until one answers. With check_same it also asks
 * another server so the two mappings can be compared. Addresses and ports stay in network byte
 * order from server_address through query_one into Mapping, and the range helpers and
 * default_route_ip tell local addresses from others.
 */
#include "net/stun.h"

#include "common/i18n.h"
#include "net/resolve.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace qvn::net::stun {

namespace {

// The defaults when $QVN_STUN is not set: two independent public services, so that the
// same-mapping check has a second opinion.
constexpr const char* kDefaultServers[] = {"stun.cloudflare.com:3478", "stun.l.google.com:19302"};
// Only used to let the system pick the outgoing interface: nothing is sent to it.
constexpr const char* kRouteProbeAddress = "1.1.1.1";

// Counts every new_txid call in the process, so two ids drawn within one clock tick still get
// different seeds.
std::atomic<std::uint64_t> g_txid_counter{0};

// One step: advances state by a fixed increment and returns a mixed 64-bit value of it.
std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Big-endian reads of the wire fields, whatever the host's byte order.
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The address in host order, for the range checks.
std::uint32_t host_order(std::uint32_t ip) { return ntohl(ip); }

// net is given in host order. For example, bits 12 gives the mask 0xFFF00000, so only the top 12
// bits are compared; bits 0 matches every address and avoids a shift by the full 32-bit width,
// which C++ leaves undefined.
bool in_net(std::uint32_t ip, std::uint32_t net, int bits) {
  std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (host_order(ip) & mask) == net;
}

}  // namespace

TxId new_txid() {
  std::uint64_t n = g_txid_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  // Mixes the steady clock, the process id and the call count into one seed, so ids differ across
  // moments, processes and calls.
  std::uint64_t state = ticks ^ (static_cast<std::uint64_t>(getpid()) << 40) ^ (n * 0xD1B54A32D192ED03ull);
  TxId id;
  id.w0 = splitmix64(state);
  std::uint64_t second = id.w0;
  // The 32-bit tail comes from one more step seeded with w0, which keeps the id at 12 bytes in
  // all.
  id.w1 = static_cast<std::uint32_t>(splitmix64(second));
  return id;
}

// A header with no attributes: the type, a zero length, the fixed cookie that looks_like_stun
// checks, then the 12 id bytes.
std::array<std::uint8_t, kHeaderSize> encode_binding_request(const TxId& id) {
  std::array<std::uint8_t, kHeaderSize> m{};
  m[0] = 0x00;
  m[1] = 0x01;  // Binding request
  m[2] = m[3] = 0x00;  // no attributes
  m[4] = 0x21;
  m[5] = 0x12;
  m[6] = 0xA4;
  m[7] = 0x42;
  // The id is copied in host memory order; decode_binding_response builds its comparison bytes the
  // same way, so the match does not depend on byte order.
  std::memcpy(&m[8], &id.w0, 8);
  std::memcpy(&m[16], &id.w1, 4);
  return m;
}

bool looks_like_stun(const void* data, std::size_t len) {
  if (data == nullptr || len < kHeaderSize) return false;
  const auto* p = static_cast<const std::uint8_t*>(data);
  // The first two bits of a STUN message are zero, so a first byte above 63 rules it out.
  if (p[0] > 63) return false;
  if (be32(p + 4) != kMagicCookie) return false;
  std::uint16_t declared = be16(p + 2);
  // The declared attribute length must be a multiple of 4 and fit in the datagram: declared 12
  // needs len of at least kHeaderSize + 12.
  return declared % 4 == 0 && len >= kHeaderSize + declared;
}

Decoded decode_binding_response(const void* data, std::size_t len, const TxId& id, std::uint32_t* ip,
                                std::uint16_t* port) {
  if (!looks_like_stun(data, len)) return Decoded::kNotStun;
  const auto* p = static_cast<const std::uint8_t*>(data);
  std::uint8_t want[12];
  std::memcpy(want, &id.w0, 8);
  std::memcpy(want + 8, &id.w1, 4);
  // Another transaction's answer is told apart from a broken one, so query_one keeps waiting for
  // its own.
  if (std::memcmp(p + 8, want, 12) != 0) return Decoded::kOtherTransaction;
  std::uint16_t declared = be16(p + 2);
  // Only a success answer with room for at least one attribute header is used. Any other type
  // gives kUnusable, which ends query_one at once.
  if (be16(p) != 0x0101 || declared < 4) return Decoded::kUnusable;

  const std::size_t end = kHeaderSize + declared;
  bool found = false, from_xor = false;
  std::uint32_t got_ip = 0;
  std::uint16_t got_port = 0;
  // Walks the attributes while at least 8 bytes remain. An attribute whose length overruns the
  // declared end makes the whole answer unusable.
  for (std::size_t at = kHeaderSize; at + 8 <= end;) {
    std::uint16_t type = be16(p + at), alen = be16(p + at + 2);
    const std::uint8_t* v = p + at + 4;
    if (at + 4 + alen > end) return Decoded::kUnusable;
    bool is_xor = type == 0x0020;
    // Takes only IPv4 entries (family byte 1) with at least 8 value bytes. Once an XOR-mapped
    // address is found, plain ones are ignored, while a later XOR-mapped one replaces the earlier
    // value.
    if ((is_xor || type == 0x0001) && alen >= 8 && v[1] == 1 && (is_xor || !from_xor)) {
      std::uint8_t b[6];
      std::memcpy(b, v + 2, 6);
      // The port bytes are XORed with the cookie's first two bytes and the four address bytes with
      // all four; both stay in network order.
      if (is_xor) {
        const std::uint8_t cookie[4] = {0x21, 0x12, 0xA4, 0x42};
        for (int i = 0; i < 6; ++i) b[i] ^= cookie[i < 2 ? i : i - 2];
      }
      std::memcpy(&got_port, b, 2);
      std::memcpy(&got_ip, b + 2, 4);
      found = true;
      from_xor = from_xor || is_xor;
    }
    // Values are padded to a multiple of 4, so alen 5 advances 4 + 8 = 12 bytes.
    at += 4 + ((static_cast<std::size_t>(alen) + 3) & ~std::size_t{3});
  }
  if (!found) return Decoded::kUnusable;
  // The outputs are written only on kMapped, so a caller's values survive every other outcome.
  if (ip != nullptr) *ip = got_ip;
  if (port != nullptr) *port = got_port;
  return Decoded::kMapped;
}

namespace {

// An entry's host and port; false when the port is no number from 1 to 65535 or the host is empty.
bool split_entry(std::string_view entry, std::string& host, std::uint16_t& port) {
  // The last colon splits host from port, and without a colon the default port is used. A port
  // that is no number reads as 0 and is refused, and so is "h:70000".
  host = std::string(entry);
  int p = kDefaultPort;
  if (std::size_t colon = entry.rfind(':'); colon != std::string_view::npos) {
    host = std::string(entry.substr(0, colon));
    p = std::atoi(std::string(entry.substr(colon + 1)).c_str());
  }
  if (host.empty() || p < 1 || p > 65535) return false;
  port = static_cast<std::uint16_t>(p);
  return true;
}

// A server entry's look-up, started at once; `ok` false for an entry that is no host[:port].
struct ServerLookup {
  bool ok = false;
  std::string host;
  std::uint16_t port = 0;
  PendingLookup pending;
};

ServerLookup start_server_lookup(std::string_view entry) {
  ServerLookup s;
  s.ok = split_entry(entry, s.host, s.port);
  if (s.ok) s.pending = start_lookup(s.host, s.port, AF_INET, SOCK_DGRAM);
  return s;
}

// The address of a started look-up, waiting until `deadline` at most.
Status server_address(const ServerLookup& s, Deadline deadline, std::uint32_t& ip, std::uint16_t& port) {
  if (!s.ok) return Failure{tr_text("bad STUN server entry")};
  Resolved r = wait_lookup(s.pending, deadline);
  if (!r) return Failure{r.why()};
  // The look-up asked for AF_INET only, so the first address is read as sockaddr_in; wait_lookup
  // never returns an empty list.
  ip = reinterpret_cast<const sockaddr_in*>(&(*r)[0].addr)->sin_addr.s_addr;
  // Both ip and port leave here in network byte order, ready for a sockaddr_in.
  port = htons(s.port);
  return {};
}

}  // namespace

Status resolve(std::string_view entry, std::uint32_t& ip, std::uint16_t& port, int timeout_ms) {
  return server_address(start_server_lookup(entry), Deadline(Clock::now(), std::chrono::milliseconds(timeout_ms)), ip,
                        port);
}

std::vector<std::string> configured_servers() {
  const char* env = std::getenv("QVN_STUN");
  std::string v = env != nullptr ? env : "";
  // An unset or empty variable gives the defaults, while 0, none or off give an empty list, which
  // query_blocking answers with its failure at once.
  if (v.empty()) return {kDefaultServers[0], kDefaultServers[1]};
  if (v == "0" || v == "none" || v == "off") return {};
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= v.size()) {
    std::size_t comma = v.find(',', start);
    if (comma == std::string::npos) comma = v.size();
    // Empty pieces are skipped, so "a,,b," gives a and b. The loop ends once start passes the end.
    if (comma > start) out.push_back(v.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// readable is true only when poll reports data within ms; a time-out or an error gives false.
QueryClock system_query_clock() {
  return {now_ms, [](int fd, int ms) {
            pollfd p{fd, POLLIN, 0};  // poll: any descriptor number, also above FD_SETSIZE
            return poll(&p, 1, ms) > 0;
          }};
}

bool query_one(int fd, std::uint32_t server_ip, std::uint16_t server_port, int timeout_ms,
               std::uint32_t* ip_out, std::uint16_t* port_out, const QueryClock& clock) {
  TxId id = new_txid();
  auto request = encode_binding_request(id);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = server_ip;
  to.sin_port = server_port;

  // Requests go out at the start and then after gaps that double from 250 ms. With a timeout of
  // 2000 they leave at 0, 250, 750 and 1750 ms.
  const std::int64_t start = clock.now_ms(), deadline = start + timeout_ms;
  std::int64_t next_send = start, gap = 250;
  for (std::int64_t now = start; now < deadline; now = clock.now_ms()) {
    if (now >= next_send) {
      sendto(fd, request.data(), request.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      next_send += gap;
      gap *= 2;
    }
    // Waits until the next send or the deadline, whichever comes first, but at least 1 ms, so poll
    // is never called with a zero time-out.
    std::int64_t wait = std::max<std::int64_t>(1, std::min(deadline, next_send) - clock.now_ms());
    if (!clock.readable(fd, static_cast<int>(wait))) continue;
    std::uint8_t buf[1500];
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // The read never blocks, so the loop's timing holds even if no datagram is there; n <= 0 just
    // loops on.
    ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n <= 0) continue;
    // Only the server itself may answer: anything else on this socket is dropped.
    if (from.sin_family != AF_INET || from.sin_addr.s_addr != server_ip || from.sin_port != server_port) continue;
    const Decoded r = decode_binding_response(buf, static_cast<std::size_t>(n), id, ip_out, port_out);
    if (r == Decoded::kMapped) return true;
    // A reply that is not STUN, or that belongs to another transaction, keeps the wait going; an
    // unusable answer from the server ends it at once.
    if (r == Decoded::kUnusable) return false;
  }
  return false;
}

Result<Mapping> query_blocking(const std::vector<std::string>& servers, int timeout_ms, std::uint16_t local_port,
                               bool check_same) {
  const Failure no_answer{tr_text("no STUN server answered (UDP blocked?)")};
  if (servers.empty()) return no_answer;
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return no_answer;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // One socket bound to local_port (0 lets the system pick) serves every query, so all servers see
  // the same source port and their mappings can be compared.
  local.sin_port = htons(local_port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return no_answer;
  }
  // Every name is looked up side by side, all within one time-out: a resolver that does not
  // answer costs the time-out once, not once per name and nameserver.
  const Deadline lookups_until(Clock::now(), std::chrono::milliseconds(timeout_ms));
  std::vector<ServerLookup> lookups;
  for (const std::string& entry : servers) lookups.push_back(start_server_lookup(entry));
  std::vector<std::uint32_t> ips(servers.size(), 0);
  std::vector<std::uint16_t> ports(servers.size(), 0);
  std::vector<bool> found(servers.size(), false);
  std::size_t resolved = 0;
  std::string first_unresolved;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    // Every wait shares one deadline, so look-ups that finished meanwhile return at once and a
    // silent resolver costs the time-out only once.
    const Status address = server_address(lookups[i], lookups_until, ips[i], ports[i]);
    found[i] = address.ok();
    if (found[i]) ++resolved;
    else if (first_unresolved.empty()) first_unresolved = address.error();
  }

  Mapping m;
  // servers.size() means none answered; otherwise this is the index of the first server that
  // answered in list order.
  std::size_t answered = servers.size();
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (found[i] && query_one(fd, ips[i], ports[i], timeout_ms, &m.ip, &m.port)) {
      answered = i;
      break;
    }
  }
  if (answered < servers.size()) {
    m.server = servers[answered];
    if (check_same) {
      // Every other server in list order, those before the one that answered included.
      for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i == answered) continue;
        std::uint32_t other_ip = 0;
        std::uint16_t other_port = 0;
        if (found[i] && query_one(fd, ips[i], ports[i], timeout_ms, &other_ip, &other_port)) {
          // The first other server to answer decides. If none does, m.same keeps its initial
          // value.
          m.same = other_ip == m.ip && other_port == m.port ? SameMapping::kSame : SameMapping::kDiffers;
          break;
        }
      }
    }
  }
  ::close(fd);
  if (answered < servers.size()) return m;
  // No server's name could be looked up: that is the reason, not the silence.
  if (resolved == 0 && !first_unresolved.empty()) return Failure{first_unresolved};
  return no_answer;
}

std::string ip_str(std::uint32_t ip) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&ip);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// ip is in network order, and in_net converts it before masking. The address 0 counts as well.
bool is_private_or_loopback(std::uint32_t ip) {
  return ip == 0 || in_net(ip, 0x0A000000, 8) || in_net(ip, 0x7F000000, 8) || in_net(ip, 0xAC100000, 12) ||
         in_net(ip, 0xA9FE0000, 16) || in_net(ip, 0xC0A80000, 16) || in_net(ip, 0x64400000, 10);
}

// A narrower test than is_private_or_loopback: three of its ranges, without 0 and its other
// ranges.
bool is_rfc1918(std::uint32_t ip) {
  return in_net(ip, 0x0A000000, 8) || in_net(ip, 0xAC100000, 12) || in_net(ip, 0xC0A80000, 16);
}

// connect on a UDP socket sends nothing; it only makes the system pick a route and a local
// address, which getsockname then reads. The result is in network order, or 0 when a call fails.
std::uint32_t default_route_ip() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  inet_pton(AF_INET, kRouteProbeAddress, &to.sin_addr);
  sockaddr_in local{};
  socklen_t len = sizeof local;
  std::uint32_t ip = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0)
    ip = local.sin_addr.s_addr;
  ::close(fd);
  return ip;
}

}  // namespace qvn::net::stun
