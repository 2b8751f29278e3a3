// The UDP carrier: socket, connection table, handshake, worker pass.
#include "net/transport/udp_carrier.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mbedtls/platform_util.h>

#include "net/transport/carrier_impl.h"

namespace qvn::net {

using enum ConnState;

namespace {

// Datagrams read in one pass at most, so that a flood cannot hold the lock and starve the timers.
constexpr int kMaxReadsPerPass = 4096;
constexpr int kSocketBuffer = 4 << 20;
// A private connection that got the SYN of a restarted peer (which cannot be verified) ends when
// nothing of the old peer verified for this long after it: a live peer sends a keepalive at
// least every second.
constexpr double kRestartGraceMs = 1500;

}  // namespace

// Milliseconds from the steady clock, with fractions: it never goes back when the wall clock is
// set, so every timer of the carrier compares differences of these values and never their absolute
// size.
double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

std::string ip_text(std::uint32_t ip) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&ip);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Mixes the low 32 bits of the clock ticks, the process id and a per-process counter, then folds
// the 64-bit result down to 32 bits; the counter makes two calls within one clock tick still
// differ.
std::uint32_t new_token() {
  static std::atomic<std::uint32_t> counter{0};
  const auto ticks = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::uint64_t x = (ticks & 0xFFFFFFFFu) * 0x9E3779B97F4A7C15ull;
  x ^= static_cast<std::uint64_t>(getpid()) * 0xC2B2AE3D27D4EB4Full;
  x ^= static_cast<std::uint64_t>(counter.fetch_add(1) + 1) * 0x165667B19E3779F9ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  const auto token = static_cast<std::uint32_t>(x);
  // Zero is never returned: a result of 0 becomes 1.
  return token == 0 ? 1 : token;
}

// The reliability engine's view of one connection during a call.
class ConnIo final : public LinkIo {
 public:
  // Holds `now` for the whole call, so every fragment sent through this view carries the same send
  // time.
  ConnIo(UdpCarrier& carrier, Conn& conn, double now) : carrier_(carrier), conn_(conn), now_(now) {}
  void send_fragment(const Frag& frag) override {
    std::uint8_t out[kMaxDatagram];
    // The sequence number goes out as 32 bits; the fragment's payload follows the data header.
    const std::size_t n = write_data(out, conn_.channel, conn_.token, static_cast<std::uint32_t>(frag.seq),
                                     frag.last, frag.payload.data(), frag.payload.size());
    carrier_.send_peer(conn_, out, n);
    // Any sent fragment counts as traffic, so tick() holds back its keepalive for another second.
    conn_.last_sent = now_;
  }
  void deliver(std::vector<std::uint8_t> message) override {
    // Only queued here: the worker hands the events to the sink after it releases the lock.
    carrier_.events_.push_back({Event::Message, conn_.id, CloseReason::ClosedHere, std::move(message)});
  }
  void diag(const std::string& line) override { std::fputs(line.c_str(), stderr); }

 private:
  UdpCarrier& carrier_;
  Conn& conn_;
  double now_;
};

// A negative `options.socket` means the carrier makes its own IPv4 socket, bound to every local
// address on `options.port`; a socket that is passed in is used as it stands.
std::unique_ptr<Carrier> make_udp_carrier(UdpCarrierOptions options, CarrierSink* sink) {
  int fd = options.socket;
  if (fd < 0) {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(options.port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      // Null for the caller; the socket made here is closed first.
      return nullptr;
    }
  }
  // Room for a whole flight of fragments from every peer; the system may grant less.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  // 4 MiB asked for each direction; the result of both calls is ignored, so a smaller grant still
  // works.
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  const int flags = fcntl(fd, F_GETFL, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  // The socket must become non-blocking and be IPv4; getsockname also learns the port actually
  // bound, for example the one the system chose for port 0. Any failure closes the socket, also
  // one passed in through the options.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET) {
    ::close(fd);
    return nullptr;
  }
  // The session secret lives in the carrier alone, which wipes it when it ends.
  std::vector<std::uint8_t> secret = std::move(options.session_secret);
  // The moved-from vector is cleared, so the options handed to the carrier hold no copy of the
  // secret.
  options.session_secret.clear();
  // A secret forces encryption, so a peer that offers no keys is refused rather than connected in
  // plaintext.
  if (!secret.empty()) options.require_encryption = true;
  return std::make_unique<UdpCarrier>(std::move(options), std::move(secret), sink, fd, ntohs(bound.sin_port));
}

// `sealed_` and `opened_` are fixed buffers reused for every datagram; `opened_` (65536 bytes)
// receives each opened body, so a body parsed from it is only valid until the next datagram is
// opened.
UdpCarrier::UdpCarrier(UdpCarrierOptions options, std::vector<std::uint8_t> secret, CarrierSink* sink, int fd,
                       std::uint16_t port)
    : options_(std::move(options)),
      secret_(std::move(secret)),
      sink_(sink),
      fd_(fd),
      port_(port),
      out_(fd),
      sealed_(kMaxSealedDatagram),
      opened_(65536) {
  // The thread starts in the body, after every member above is initialized, so run() never sees a
  // half-built carrier.
  worker_ = std::thread([this] { run(); });
}

UdpCarrier::~UdpCarrier() {
  // The worker is stopped and joined first: after that only this thread touches the connections,
  // the relay and the socket.
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  {
    // Each helper thread is joined while the mutex that guards its start is held.
    std::lock_guard guard(stun_start_mutex_);
    if (stun_thread_.joinable()) stun_thread_.join();
  }
  {
    std::lock_guard guard(relay_start_mutex_);
    if (relay_thread_.joinable()) relay_thread_.join();
  }
  // Everything below still sends, so it runs before the socket is closed.
  std::lock_guard lock(mutex_);
  const double now = now_ms();
  // Also connections still in their handshake: the peer may already count them connected.
  for (auto& [id, c] : conns_)
    if (c.state != kClosed) send_control(c, PacketType::Fin, now);
  // The relay's free request is sent now, while the socket is still open.
  relay_.stop(relay_out());
  ::close(fd_);
  conns_.clear();  // destroys every connection's keys
  // The session secret is overwritten before its memory is freed.
  if (!secret_.empty()) mbedtls_platform_zeroize(secret_.data(), secret_.size());
}

void UdpCarrier::send_to(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                         bool aided) {
  // Only aided sends go through the test drops; punches pass false and are neither counted nor
  // dropped.
  if (aided && aid_drops(size)) return;
  out_.send(ip, port, data, size);
}

bool UdpCarrier::aid_drops(std::size_t size) {
  // Every aided datagram is counted, also the dropped ones: with drop_every 3 the 3rd, 6th, 9th
  // ... are dropped.
  ++datagram_count_;
  if (options_.drop_every >= 1 && datagram_count_ % options_.drop_every == 0) return true;
  // The callback is asked only when the count did not drop the datagram already.
  return options_.drop && options_.drop(size);
}

void UdpCarrier::send_control(Conn& c, PacketType type, double now) {
  // A SYN goes to both the public endpoint and the LAN candidate when one is known; a SYN-ACK only
  // answers the current endpoint.
  if (type == PacketType::Syn || type == PacketType::SynAck) {
    send_handshake(c, type, c.ip, c.port, now);
    if (type == PacketType::Syn && c.alt_ip != 0) send_handshake(c, type, c.alt_ip, c.alt_port, now);
    return;
  }
  // Every other control datagram is a bare header: type, channel and the connection's own token.
  std::uint8_t out[kHeaderSize];
  const std::size_t n = write_header(out, type, c.channel, c.token);
  send_peer(c, out, n);
  c.last_sent = now;
}

void UdpCarrier::send_handshake(Conn& c, PacketType type, std::uint32_t ip, std::uint16_t port, double now) {
  std::uint8_t out[kMaxHandshake];
  std::size_t n = write_header(out, type, c.channel, c.token);
  // With the capability block the handshake is rewritten from the start with the offer;
  // kFeaturePrivate is removed when this connection has no key pair.
  if (options_.capability_block) {
    Capabilities offer{options_.features, options_.receive_window};
    if (c.offers_private) {
      offer.has_key = true;
      offer.key = c.public_key;
    } else {
      offer.features &= ~kFeaturePrivate;
    }
    n = write_syn(out, type, c.channel, c.token, &offer);
  }
  if (c.seal) {
    // The key confirmation: nothing sealed, the whole datagram authenticated.
    std::uint8_t confirmed[kMaxHandshake];
    // Header size and total size are both `n`, so the whole handshake is authenticated as the
    // header and nothing is encrypted.
    const std::size_t sealed = c.seal->seal(out, n, n, confirmed);
    // When sealing fails nothing is sent, and `last_sent` keeps its old value.
    if (sealed == 0) return;
    std::memcpy(out, confirmed, sealed);
    n = sealed;
  }
  send_peer_to(c, ip, port, out, n);
  c.last_sent = now;
}

void UdpCarrier::send_ack(Conn& c, double now) {
  std::uint32_t cumulative = 0, bitmap = 0;
  AckRange ranges[kMaxAckRanges];
  // Takes what the receiver owes, at most kMaxAckRanges ranges besides the cumulative point and
  // bitmap.
  const std::size_t count = c.link.take_ack(&cumulative, &bitmap, ranges);
  std::uint8_t out[kMaxAckSize];
  const std::size_t n = write_ack(out, c.channel, c.token, cumulative, bitmap, ranges, count);
  send_peer(c, out, n);
  c.last_sent = now;
}

// Null when a live connection already has the same endpoint, channel and route; a closed one does
// not block a new open, because find_conn skips closed connections.
Conn* UdpCarrier::open_conn(const PeerAddr& peer, std::uint16_t channel, bool relayed, double now) {
  if (find_conn(peer.ip, peer.port, channel, relayed) != nullptr) return nullptr;
  // Ids only grow, so an id is never given to a second connection of this carrier.
  const int id = next_id_++;
  Conn& c = conns_.emplace(id, Conn(id, new_token(), options_.send_control)).first->second;
  if (options_.capability_block && (options_.features & kFeaturePrivate) != 0) {
    // When no key pair can be made the connection still opens, only without offering privacy: it
    // ends plaintext, or closed with NotPrivate when encryption is required.
    if (Result<KeyPair> key = KeyPair::generate()) {
      c.own_key = std::move(*key);
      c.public_key = c.own_key->public_key();
      c.offers_private = true;
    } else {
      std::fprintf(stderr, "UDPC conn %d: no key for a private connection: %s\n", id, key.error().c_str());
    }
  }
  c.ip = peer.ip;
  c.port = peer.port;
  c.channel = channel;
  c.relayed = relayed;
  // The connect timeout, the SYN resend timer and the idle timer all start at the moment of
  // opening.
  c.created = c.last_syn = c.last_received = now;
  return &c;
}

int UdpCarrier::connect(const PeerAddr& peer, std::uint16_t channel) {
  std::lock_guard lock(mutex_);
  const double now = now_ms();
  Conn* opened = open_conn(peer, channel, false, now);
  // -1 for a second live connection to the same peer and channel.
  if (opened == nullptr) return -1;
  Conn& c = *opened;
  const int id = c.id;
  std::uint32_t alt_ip = 0;
  std::uint16_t alt_port = 0;
  // An alternative address of 0 means no LAN candidate; a known one is sent SYNs too until one of
  // the two endpoints answers.
  if (get_alt_address(peer.ip, peer.port, &alt_ip, &alt_port) && alt_ip != 0) {
    c.alt_ip = alt_ip;
    c.alt_port = alt_port;
    std::fprintf(stderr, "UDPC conn %d: also trying the LAN candidate %s:%u\n", id, ip_text(alt_ip).c_str(),
                 ntohs(alt_port));
  }
  // The first SYN leaves at once; tick() resends it about every 100 ms until connected or timed
  // out.
  send_control(c, PacketType::Syn, now);
  return id;
}

bool UdpCarrier::send(int id, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.state == kClosed) return false;
  Conn& c = it->second;
  // False when the reliability queue refuses the message.
  if (!c.link.queue_message(data, size)) return false;
  // While connecting the message only waits in the queue: become_connected() pumps it once the
  // handshake ends.
  if (c.state == kConnected) {
    const double now = now_ms();
    // The fragments the pump releases leave as one batch when this scope ends.
    SendBatch::Hold batch(out_);
    ConnIo io(*this, c, now);
    c.link.pump(now, io);
  }
  return true;
}

bool UdpCarrier::send_side(int id, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  // Side datagrams exist only on a connected connection and fit in one datagram of at most
  // kMaxSide bytes; nothing resends a lost one.
  if (it == conns_.end() || it->second.state != kConnected || size > kMaxSide) return false;
  Conn& c = it->second;
  std::uint8_t out[kHeaderSize + kMaxSide];
  write_header(out, PacketType::Side, c.channel, c.token);
  if (size > 0) std::memcpy(out + kHeaderSize, data, size);
  send_peer(c, out, kHeaderSize + size);
  c.last_sent = now_ms();
  return true;
}

std::size_t UdpCarrier::queued_bytes(int id) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  // Zero for an unknown id as well as for an empty queue.
  return it == conns_.end() ? 0 : it->second.link.queued_bytes();
}

ConnState UdpCarrier::state(int id) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  // An erased connection reads the same as a closed one.
  return it == conns_.end() ? kClosed : it->second.state;
}

void UdpCarrier::disconnect(int id) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  const double now = now_ms();
  // The peer is told with a FIN unless the connection had already closed.
  if (c.state != kClosed) send_control(c, PacketType::Fin, now);
  if (c.state != kClosed) std::fputs(c.link.stats_line(now, CloseReason::ClosedHere).c_str(), stderr);
  // The entry goes at once, without a Closed event, so the sink hears nothing of a connection it
  // ended itself.
  conns_.erase(it);
}

void UdpCarrier::punch(std::uint32_t ip, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  // Three copies, so one lost datagram does not leave the peer's router without the mapping.
  for (int i = 0; i < 3; ++i) send_to(ip, port, kPunch, sizeof kPunch, false);
}

// A linear scan over all connections; closed connections never match.
Conn* UdpCarrier::find_conn(std::uint32_t ip, std::uint16_t port, std::uint16_t channel, bool relayed) {
  for (auto& [id, c] : conns_)
    if (c.state != kClosed && c.relayed == relayed && c.ip == ip && c.port == port && c.channel == channel)
      return &c;
  return nullptr;
}

// A SYN or SYN-ACK from an endpoint no connection has: the peer's LAN address answering, or the
// peer's router having picked another public port (seen from a SYN, or from a SYN-ACK whose key
// confirmation will be checked).
Conn* UdpCarrier::rescue(const Datagram& d, std::uint32_t ip, std::uint16_t port, bool relayed, bool* lan) {
  // First the LAN candidate answering a connection that is still connecting, whatever the
  // datagram's type.
  for (auto& [id, c] : conns_) {
    if (c.relayed != relayed) continue;
    if (c.state == kConnecting && c.alt_ip == ip && c.alt_port == port && c.alt_ip != 0 && c.channel == d.channel) {
      *lan = true;
      return &c;
    }
  }
  *lan = false;
  // Otherwise only a SYN, or a datagram carrying a key confirmation, may move a connection to a
  // new port.
  if (d.type != static_cast<std::uint8_t>(PacketType::Syn) && !d.has_confirm) return nullptr;
  Conn* match = nullptr;
  for (auto& [id, c] : conns_) {
    if (c.relayed != relayed || c.state != kConnecting || c.ip != ip || c.channel != d.channel || c.port == port)
      continue;
    if (match != nullptr) return nullptr;  // more than one: no way to tell which
    match = &c;
  }
  // A SYN-ACK moves only a connection that offers privacy, where its confirmation is checked
  // before the endpoint really changes.
  if (match != nullptr && d.type != static_cast<std::uint8_t>(PacketType::Syn) && !match->offers_private) return nullptr;
  return match;
}

void UdpCarrier::move_peer(Conn& c, std::uint32_t ip, std::uint16_t port, bool lan) {
  if (lan) {
    std::fprintf(stderr, "UDPC conn %d: peer reached on its LAN address %s:%u\n", c.id, ip_text(ip).c_str(),
                 ntohs(port));
    // The peer answered on its LAN address: SYNs stop going to two endpoints.
    c.alt_ip = 0;
    c.alt_port = 0;
  } else if (c.ip == ip) {
    std::fprintf(stderr, "UDPC conn %d: peer port %u -> %u (seen from its %s)\n", c.id, ntohs(c.port), ntohs(port),
                 c.seal ? "verified datagram" : "SYN");
  } else {
    std::fprintf(stderr, "UDPC conn %d: peer moved to %s:%u (seen from its verified datagram)\n", c.id,
                 ip_text(ip).c_str(), ntohs(port));
  }
  c.ip = ip;
  c.port = port;
}

// `peer_token` is the token every later datagram of the peer must carry; the private key half is
// dropped here since the seal, if any, is already made.
void UdpCarrier::become_connected(Conn& c, std::uint32_t peer_token, const Capabilities* caps, double now) {
  c.state = kConnected;
  c.peer_token = peer_token;
  c.own_key.reset();  // the agreement is done: the private half goes
  if (options_.capability_block && caps != nullptr) {
    // Only the features both sides named are used; without the window feature both directions keep
    // kReceiveWindow.
    const std::uint32_t agreed = options_.features & caps->features;
    const bool window = (agreed & kFeatureWindow) != 0;
    c.link.negotiate((agreed & kFeatureRanges) != 0, window ? caps->window : kReceiveWindow,
                     window ? options_.receive_window : kReceiveWindow);
  }
  events_.push_back({Event::Connected, c.id, CloseReason::ClosedHere, {}});
  ConnIo io(*this, c, now);
  // Sends whatever send() queued while the connection was still connecting.
  c.link.pump(now, io);
}

// Closing twice does nothing; the entry stays in the table, reading kClosed, until disconnect()
// erases it.
void UdpCarrier::close(Conn& c, CloseReason reason, double now) {
  if (c.state == kClosed) return;
  std::fputs(c.link.stats_line(now, reason).c_str(), stderr);
  c.state = kClosed;
  // Queued and unacknowledged messages are dropped and the keys destroyed, so nothing more is sent
  // or opened on it.
  c.link.drop_all();
  c.own_key.reset();
  c.seal.reset();
  events_.push_back({Event::Closed, c.id, reason, {}});
}

void UdpCarrier::handle_datagram(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port,
                                 double now, bool via_relay) {
  if (!via_relay) {
    // Datagrams from the relay server go to the TURN client first; a peer's datagram it unwraps
    // comes back in here marked as relayed and then matches only relayed connections.
    if (relay_.is_server(ip, port)) {
      TurnClient::PeerData peer;
      switch (relay_.receive(data, size, now, relay_out(), &peer)) {
        case TurnClient::Received::PeerData:
          handle_datagram(peer.data, peer.size, peer.ip, peer.port, now, true);
          return;
        case TurnClient::Received::Consumed:
          return;
        case TurnClient::Received::NotMine:
          break;
      }
    }
    // Otherwise STUN answers are taken before the carrier's own parsing.
    if (handle_stun(data, size, ip, port)) return;
  }
  const std::optional<Datagram> header = parse_header(data, size);
  if (!header) return;
  const auto type = static_cast<PacketType>(header->type);
  if (type == PacketType::Syn || type == PacketType::SynAck) {
    const std::optional<Datagram> parsed = parse_datagram(data, size);
    if (!parsed) return;
    // Handshakes need the full parse, for the token, the capability block and the confirmation.
    Conn* c = find_conn(ip, port, parsed->channel, via_relay);
    bool lan = false;
    const bool rescued = c == nullptr;
    if (rescued) c = rescue(*parsed, ip, port, via_relay, &lan);
    if (c != nullptr) handle_handshake(*c, *parsed, data, size, ip, port, rescued, lan, now);
    return;
  }
  Conn* c = find_conn(ip, port, header->channel, via_relay);
  if (c == nullptr) {
    std::size_t plain = 0;
    // No connection has this endpoint: only a datagram that a connection's keys open may move it,
    // and its body is then read from `opened_`.
    c = find_moved(*header, data, size, ip, port, via_relay, &plain);
    if (c == nullptr) return;
    if (const auto d = parse_datagram(opened_.data(), plain)) handle_body(*c, *d, now);
    return;
  }
  // A datagram without the peer's token belongs to another session and is dropped.
  if (header->token != c->peer_token) return;
  if (c->seal) {
    const std::optional<std::size_t> plain = c->seal->open(data, kHeaderSize, size, opened_.data());
    if (!plain) return;  // does not verify, or a replay: dropped, and it costs the connection nothing
    if (const auto d = parse_datagram(opened_.data(), *plain)) handle_body(*c, *d, now);
    return;
  }
  if (const auto d = parse_datagram(data, size)) handle_body(*c, *d, now);
}

Conn* UdpCarrier::find_moved(const Datagram& d, const std::uint8_t* data, std::size_t size, std::uint32_t ip,
                             std::uint16_t port, bool relayed, std::size_t* plain) {
  for (auto& [id, c] : conns_) {
    if (!c.seal || c.state == kClosed || c.relayed != relayed || c.channel != d.channel || c.peer_token != d.token)
      continue;
    const std::optional<std::size_t> opened = c.seal->open(data, kHeaderSize, size, opened_.data());
    if (!opened) continue;
    move_peer(c, ip, port, c.state == kConnecting && c.alt_ip == ip && c.alt_port == port);
    *plain = *opened;
    return &c;
  }
  return nullptr;
}

void UdpCarrier::handle_handshake(Conn& c, const Datagram& d, const std::uint8_t* data, std::size_t size,
                                  std::uint32_t ip, std::uint16_t port, bool rescued, bool lan, double now) {
  // The peer counts as private only with the block, a key in it and the private feature named.
  const bool peer_private = options_.capability_block && d.has_caps && d.caps.has_key &&
                            (d.caps.features & kFeaturePrivate) != 0;
  if (c.offers_private && peer_private) {
    handle_private_handshake(c, d, data, size, ip, port, rescued, lan, now);
    return;
  }
  // A plaintext handshake on a connection that agreed on keys: not the peer it agreed with.
  if (c.seal) return;
  if (rescued) move_peer(c, ip, port, lan);
  const auto type = static_cast<PacketType>(d.type);
  if (c.state == kConnecting && options_.require_encryption) {
    // The peer may count the connection connected already: tell it.
    c.peer_token = d.token;
    send_control(c, PacketType::Fin, now);
    close(c, CloseReason::NotPrivate, now);
    return;
  }
  if (type == PacketType::Syn) {
    c.last_received = now;
    // A SYN connects a connecting side with the peer's token and capabilities; on a connected side
    // a SYN with another token means a new peer session, and the connection resets.
    if (c.state == kConnecting) {
      become_connected(c, d.token, d.has_caps ? &d.caps : nullptr, now);
    } else if (c.peer_token != d.token) {
      close(c, CloseReason::Reset, now);
      return;
    }
    // Every SYN that did not reset is answered, also repeated ones, since the peer keeps resending
    // until it hears a SYN-ACK.
    send_control(c, PacketType::SynAck, now);
    return;
  }
  c.last_received = now;
  // From the first SYN: at most the round trip (more when that SYN was lost), a safe first timer.
  // When both sides connected at once the peer's SYN connected this side a round trip earlier;
  // the answer to its own SYN still times the path, as on a private connection.
  c.link.seed_rtt(now - c.created);
  if (c.state == kConnecting) become_connected(c, d.token, d.has_caps ? &d.caps : nullptr, now);
}

void UdpCarrier::handle_private_handshake(Conn& c, const Datagram& d, const std::uint8_t* data, std::size_t size,
                                          std::uint32_t ip, std::uint16_t port, bool rescued, bool lan,
                                          double now) {
  const auto type = static_cast<PacketType>(d.type);
  // No seal yet, or another key or token: this datagram starts a new agreement.
  if (!c.seal || d.caps.key != c.peer_key || d.token != c.peer_token) {
    // A key this connection has not agreed on. While connecting the latest wins. Once connected
    // it may be the peer restarted, or someone forging a reset: the connection ends only when
    // nothing of the peer verified for a while after it (tick()); the peer's keepalives would.
    if (c.state == kConnected && d.token != c.peer_token && c.restart_seen == 0) c.restart_seen = now;
    // Only a connection still connecting and holding its key pair may agree, so a new key while
    // connecting replaces the seal made earlier.
    if (c.state != kConnecting || !c.own_key) return;
    // The session secret goes into the derivation, so two sides with different secrets get keys
    // that do not verify each other.
    Result<std::unique_ptr<LinkSeal>> seal = LinkSeal::agree(*c.own_key, d.caps.key, secret_, Cipher::kAesGcm);
    if (!seal) {
      std::fprintf(stderr, "UDPC conn %d: the peer's key is refused: %s\n", c.id, seal.error().c_str());
      return;
    }
    c.seal = std::move(*seal);
    c.peer_caps = d.caps;
    c.peer_key = d.caps.key;
    c.peer_token = d.token;
    // A failing confirmation is logged once for each agreed key.
    c.confirm_logged = false;
  }
  bool verified = false;
  if (d.has_confirm) {
    // The confirmation covers the whole handshake, so `d.handshake_size` is given as the header.
    verified = c.seal->open(data, d.handshake_size, size, opened_.data()).has_value();
    if (!verified && !c.confirm_logged) {
      c.confirm_logged = true;
      std::fprintf(stderr,
                   "UDPC conn %d: the peer's key confirmation does not verify (another session secret, or "
                   "someone in the middle)\n",
                   c.id);
    }
  }
  // A new endpoint counts only once something from it verified.
  if (rescued) {
    // An unverified datagram from a new endpoint moves nothing; a SYN there is answered from this
    // side, with its confirmation.
    if (!verified) {
      // Let the peer verify this side there; the endpoint changes when it answers.
      if (type == PacketType::Syn) send_handshake(c, PacketType::SynAck, ip, port, now);
      return;
    }
    move_peer(c, ip, port, lan);
  }
  if (verified) c.last_received = now;
  bool connected_now = false;
  // A typical trace: A's first SYN has no confirmation, so B only agrees and answers a SYN-ACK; A
  // verifies that, connects and answers a SYN-ACK of its own, which connects B.
  if (verified && type == PacketType::SynAck) c.link.seed_rtt(now - c.created);  // as in plaintext
  if (verified && c.state == kConnecting) {
    become_connected(c, c.peer_token, &c.peer_caps, now);
    connected_now = true;
  }
  if (type == PacketType::Syn) {
    // Every SYN is answered, as on the plaintext path.
    send_control(c, PacketType::SynAck, now);
  } else if (connected_now) {
    // The peer may still wait for a datagram of this side that verifies.
    send_control(c, PacketType::SynAck, now);
  }
}

void UdpCarrier::handle_body(Conn& c, const Datagram& d, double now) {
  const auto type = static_cast<PacketType>(d.type);
  // While connecting only a sealed connection gets past here, and the body's verification connects
  // it.
  if (c.state == kConnecting) {
    // Only a private connection gets here while connecting: a verified datagram of a peer that
    // is connected already.
    if (!c.seal) return;
    become_connected(c, c.peer_token, &c.peer_caps, now);
  }
  if (c.state != kConnected) return;
  c.last_received = now;
  // Anything of the peer that got through cancels a pending restart grace.
  c.restart_seen = 0;
  ConnIo io(*this, c, now);
  // Every arrival other than an ACK may let the reliability engine probe the path.
  if (type != PacketType::Ack) c.link.probe(now, io);
  switch (type) {
    case PacketType::Ack:
    {
      AckRange ranges[255];
      // The parsed ranges are copied out before the engine reads them.
      for (std::size_t i = 0; i < d.range_count; ++i) ranges[i] = ack_range(d, i);
      c.link.on_ack(now, d.cumulative, d.bitmap, io, ranges, d.range_count);
      break;
    }
    case PacketType::Data:
      // A data failure closes the connection; otherwise an ACK leaves now only when one is due.
      if (c.link.on_data(now, d.seq, d.last, d.payload, d.payload_size, io) == LinkStatus::kFailed)
        close(c, CloseReason::Failed, now);
      else if (c.link.ack_due())
        send_ack(c, now);
      break;
    case PacketType::Fin:
      close(c, CloseReason::ClosedByPeer, now);
      break;
    case PacketType::Side:
      events_.push_back({Event::Side, c.id, CloseReason::ClosedHere,
                         std::vector<std::uint8_t>(d.payload, d.payload + d.payload_size)});
      break;
    // A keepalive lands here: it only refreshed `last_received` above.
    default:
      break;
  }
}

void UdpCarrier::tick(Conn& c, double now) {
  if (c.state == kConnecting) {
    // The connect timeout counts from opening, not from the last SYN.
    if (now - c.created > options_.connect_timeout_ms) {
      close(c, CloseReason::TimedOut, now);
    } else if (now - c.last_syn > 99) {
      c.last_syn = now;
      send_control(c, PacketType::Syn, now);
    }
    return;
  }
  if (c.state != kConnected) return;
  if (now - c.last_received > options_.idle_timeout_ms) {
    close(c, CloseReason::TimedOut, now);
    return;
  }
  // Nothing verified within 1500 ms of a foreign handshake: the peer is taken to have restarted.
  if (c.restart_seen != 0 && now - c.restart_seen > kRestartGraceMs) {
    close(c, CloseReason::Reset, now);
    return;
  }
  ConnIo io(*this, c, now);
  // The engine's retransmission timers; it may also decide the peer is gone.
  if (c.link.timers(now, now - c.last_received, io) == LinkStatus::kTimedOut) {
    close(c, CloseReason::TimedOut, now);
    return;
  }
  if (c.link.ack_owed()) send_ack(c, now);
  // More than 999 ms without sending: a keepalive goes out, so a live peer hears something at
  // least every second.
  if (now - c.last_sent > 999) send_control(c, PacketType::Keepalive, now);
}

void UdpCarrier::worker_pass() {
  pollfd waiting{fd_, POLLIN, 0};
  int wait_ms = 5;
  {
    std::lock_guard lock(mutex_);
    wait_ms = wait_ms_;
  }
  (void)::poll(&waiting, 1, wait_ms);
  std::vector<Event> events;
  {
    std::lock_guard lock(mutex_);
    SendBatch::Hold batch(out_);  // datagrams leave in batches: after each read, and when the pass ends
    double now = now_ms();
    // The read limit counts datagrams, so timers still run during a flood.
    for (int reads = 0; reads < kMaxReadsPerPass;) {
      const std::size_t read = in_.read(fd_);
      if (read == 0) break;
      for (std::size_t i = 0; i < in_.kept(); ++i)
        handle_datagram(in_.data(i), in_.size(i), in_.ip(i), in_.port(i), now);
      out_.flush();  // the answers to what was read (ACKs, fragments the ACKs let go) leave now
      reads += static_cast<int>(read);
      now = now_ms();
    }
    now = now_ms();
    // ACKs still owed after all reading leave before the timers run.
    for (auto& [id, c] : conns_)
      if (c.state == kConnected && c.link.ack_owed()) send_ack(c, now);
    stun_step(static_cast<std::uint64_t>(now));
    relay_step(now);
    wait_ms_ = 5;
    for (auto& [id, c] : conns_) {
      tick(c, now);
      // A connection waiting on pacing shortens the next poll to 1 ms.
      if (c.state == kConnected && c.link.pacing_wait(now)) wait_ms_ = 1;
    }
    // Events are taken out under the lock and given to the sink after it, so a sink call may call
    // back into the carrier.
    events.swap(events_);
  }
  for (Event& e : events) {
    switch (e.kind) {
      case Event::Connected: sink_->on_connected(e.id); break;
      case Event::Message: sink_->on_message(e.id, e.bytes.data(), e.bytes.size()); break;
      case Event::Closed: sink_->on_closed(e.id, e.reason); break;
      case Event::Side: sink_->on_side(e.id, e.bytes.data(), e.bytes.size()); break;
    }
  }
}

bool link_report(Carrier& carrier, int id, LinkReport* out) {
  // Any other kind of carrier gives false.
  auto* udp = dynamic_cast<UdpCarrier*>(&carrier);
  return udp != nullptr && udp->report(id, out);
}

bool UdpCarrier::report(int id, LinkReport* out) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return false;
  const Conn& c = it->second;
  const Reliability& link = c.link;
  // Counted as encrypted only once connected with a seal, so a connection still agreeing reads
  // plaintext.
  out->encrypted = c.seal != nullptr && c.state == kConnected;
  out->protection.clear();
  if (out->encrypted) {
    out->protection = std::string("X25519, HKDF-SHA256, ") + c.seal->cipher_name();
    if (!secret_.empty()) out->protection += ", session secret";
  }
  out->ranges = link.ranges();
  out->send_window = link.send_window();
  out->receive_window = link.receive_window();
  out->stored_ahead = link.stored_ahead();
  out->stats = link.stats();
  out->in_flight = link.in_flight();
  out->pipe = link.pipe();
  out->window = link.window();
  out->bottleneck_rate = link.bottleneck_rate();
  out->pacing_rate = link.pacing_rate();
  out->srtt = link.srtt();
  out->min_rtt = link.min_rtt();
  out->loss_hold = link.loss_hold();
  return true;
}

void UdpCarrier::run() {
  while (!stop_) worker_pass();
}

}  // namespace qvn::net
