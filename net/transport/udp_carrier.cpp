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

#include "net/transport/carrier_impl.h"

namespace qvn::net {
namespace {

// Datagrams read in one pass at most, so that a flood cannot hold the lock and starve the timers.
constexpr int kMaxReadsPerPass = 4096;
constexpr int kSocketBuffer = 4 << 20;

}  // namespace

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
  return token == 0 ? 1 : token;
}

// The reliability engine's view of one connection during a call.
class ConnIo final : public LinkIo {
 public:
  ConnIo(UdpCarrier& carrier, Conn& conn, double now) : carrier_(carrier), conn_(conn), now_(now) {}
  void send_fragment(const Frag& frag) override {
    std::uint8_t out[kMaxDatagram];
    const std::size_t n = write_data(out, conn_.channel, conn_.token, static_cast<std::uint32_t>(frag.seq),
                                     frag.last, frag.payload.data(), frag.payload.size());
    carrier_.send_peer(conn_, out, n);
    conn_.last_sent = now_;
  }
  void deliver(std::vector<std::uint8_t> message) override {
    carrier_.events_.push_back({Event::Message, conn_.id, CloseReason::ClosedHere, std::move(message)});
  }
  void diag(const std::string& line) override { std::fputs(line.c_str(), stderr); }

 private:
  UdpCarrier& carrier_;
  Conn& conn_;
  double now_;
};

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
      return nullptr;
    }
  }
  // Room for a whole flight of fragments from every peer; the system may grant less.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  const int flags = fcntl(fd, F_GETFL, 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.sin_family != AF_INET) {
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<UdpCarrier>(std::move(options), sink, fd, ntohs(bound.sin_port));
}

UdpCarrier::UdpCarrier(UdpCarrierOptions options, CarrierSink* sink, int fd, std::uint16_t port)
    : options_(std::move(options)), sink_(sink), fd_(fd), port_(port), buffer_(65536) {
  worker_ = std::thread([this] { run(); });
}

UdpCarrier::~UdpCarrier() {
  stop_ = true;
  if (worker_.joinable()) worker_.join();
  {
    std::lock_guard guard(stun_start_mutex_);
    if (stun_thread_.joinable()) stun_thread_.join();
  }
  {
    std::lock_guard guard(relay_start_mutex_);
    if (relay_thread_.joinable()) relay_thread_.join();
  }
  std::lock_guard lock(mutex_);
  const double now = now_ms();
  for (auto& [id, c] : conns_)
    if (c.state == kConnected) send_control(c, PacketType::Fin, now);
  relay_.stop(relay_out());
  ::close(fd_);
}

void UdpCarrier::send_to(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size,
                         bool aided) {
  if (aided && aid_drops(size)) return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = port;
  // Errors are left to the retransmission timers.
  (void)::sendto(fd_, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool UdpCarrier::aid_drops(std::size_t size) {
  ++datagram_count_;
  if (options_.drop_every >= 1 && datagram_count_ % options_.drop_every == 0) return true;
  return options_.drop && options_.drop(size);
}

void UdpCarrier::send_control(Conn& c, PacketType type, double now) {
  std::uint8_t out[kHeaderSize + kCapsSize];
  std::size_t n = write_header(out, type, c.channel, c.token);
  if ((type == PacketType::Syn || type == PacketType::SynAck) && options_.capability_block) {
    const Capabilities offer{options_.features, options_.receive_window};
    n = write_syn(out, type, c.channel, c.token, &offer);
  }
  send_peer(c, out, n);
  if (type == PacketType::Syn && c.alt_ip != 0) send_to(c.alt_ip, c.alt_port, out, n, true);
  c.last_sent = now;
}

void UdpCarrier::send_ack(Conn& c, double now) {
  std::uint32_t cumulative = 0, bitmap = 0;
  AckRange ranges[kMaxAckRanges];
  const std::size_t count = c.link.take_ack(&cumulative, &bitmap, ranges);
  std::uint8_t out[kMaxAckSize];
  const std::size_t n = write_ack(out, c.channel, c.token, cumulative, bitmap, ranges, count);
  send_peer(c, out, n);
  c.last_sent = now;
}

Conn* UdpCarrier::open_conn(const PeerAddr& peer, std::uint16_t channel, bool relayed, double now) {
  if (find_conn(peer.ip, peer.port, channel, relayed) != nullptr) return nullptr;
  const int id = next_id_++;
  Conn& c = conns_.emplace(id, Conn(id, new_token(), options_.send_control)).first->second;
  c.ip = peer.ip;
  c.port = peer.port;
  c.channel = channel;
  c.relayed = relayed;
  c.created = c.last_syn = c.last_received = now;
  return &c;
}

int UdpCarrier::connect(const PeerAddr& peer, std::uint16_t channel) {
  std::lock_guard lock(mutex_);
  const double now = now_ms();
  Conn* opened = open_conn(peer, channel, false, now);
  if (opened == nullptr) return -1;
  Conn& c = *opened;
  const int id = c.id;
  std::uint32_t alt_ip = 0;
  std::uint16_t alt_port = 0;
  if (get_alt_address(peer.ip, peer.port, &alt_ip, &alt_port) && alt_ip != 0) {
    c.alt_ip = alt_ip;
    c.alt_port = alt_port;
    std::fprintf(stderr, "UDPC conn %d: also trying the LAN candidate %s:%u\n", id, ip_text(alt_ip).c_str(),
                 ntohs(alt_port));
  }
  send_control(c, PacketType::Syn, now);
  return id;
}

bool UdpCarrier::send(int id, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  if (it == conns_.end() || it->second.state == kClosed) return false;
  Conn& c = it->second;
  if (!c.link.queue_message(data, size)) return false;
  if (c.state == kConnected) {
    const double now = now_ms();
    ConnIo io(*this, c, now);
    c.link.pump(now, io);
  }
  return true;
}

bool UdpCarrier::send_side(int id, const std::uint8_t* data, std::size_t size) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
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
  return it == conns_.end() ? 0 : it->second.link.queued_bytes();
}

int UdpCarrier::state(int id) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  return it == conns_.end() ? kClosed : it->second.state;
}

void UdpCarrier::disconnect(int id) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  Conn& c = it->second;
  const double now = now_ms();
  if (c.state == kConnected) send_control(c, PacketType::Fin, now);
  if (c.state != kClosed) std::fputs(c.link.stats_line(now, CloseReason::ClosedHere).c_str(), stderr);
  conns_.erase(it);
}

void UdpCarrier::punch(std::uint32_t ip, std::uint16_t port) {
  std::lock_guard lock(mutex_);
  for (int i = 0; i < 3; ++i) send_to(ip, port, kPunch, sizeof kPunch, false);
}

Conn* UdpCarrier::find_conn(std::uint32_t ip, std::uint16_t port, std::uint16_t channel, bool relayed) {
  for (auto& [id, c] : conns_)
    if (c.state != kClosed && c.relayed == relayed && c.ip == ip && c.port == port && c.channel == channel)
      return &c;
  return nullptr;
}

// A SYN or SYN-ACK from an endpoint no connection has: the peer's LAN address answering, or the
// peer's router having picked another public port.
Conn* UdpCarrier::rescue(const Datagram& d, std::uint32_t ip, std::uint16_t port, bool relayed) {
  for (auto& [id, c] : conns_) {
    if (c.relayed != relayed) continue;
    if (c.state == kConnecting && c.alt_ip == ip && c.alt_port == port && c.alt_ip != 0 && c.channel == d.channel) {
      c.ip = ip;
      c.port = port;
      c.alt_ip = 0;
      c.alt_port = 0;
      std::fprintf(stderr, "UDPC conn %d: peer reached on its LAN address %s:%u\n", id, ip_text(ip).c_str(),
                   ntohs(port));
      return &c;
    }
  }
  if (d.type != static_cast<std::uint8_t>(PacketType::Syn)) return nullptr;
  Conn* match = nullptr;
  for (auto& [id, c] : conns_) {
    if (c.relayed != relayed || c.state != kConnecting || c.ip != ip || c.channel != d.channel || c.port == port)
      continue;
    if (match != nullptr) return nullptr;  // more than one: no way to tell which
    match = &c;
  }
  if (match != nullptr) {
    std::fprintf(stderr, "UDPC conn %d: peer port %u -> %u (seen from its SYN)\n", match->id, ntohs(match->port),
                 ntohs(port));
    match->port = port;
  }
  return match;
}

void UdpCarrier::become_connected(Conn& c, const Datagram& d, double now) {
  c.state = kConnected;
  c.peer_token = d.token;
  if (options_.capability_block && d.has_caps) {
    const std::uint32_t agreed = options_.features & d.caps.features;
    const bool window = (agreed & kFeatureWindow) != 0;
    c.link.negotiate((agreed & kFeatureRanges) != 0, window ? d.caps.window : kReceiveWindow,
                     window ? options_.receive_window : kReceiveWindow);
  }
  events_.push_back({Event::Connected, c.id, CloseReason::ClosedHere, {}});
  ConnIo io(*this, c, now);
  c.link.pump(now, io);
}

void UdpCarrier::close(Conn& c, CloseReason reason, double now) {
  if (c.state == kClosed) return;
  std::fputs(c.link.stats_line(now, reason).c_str(), stderr);
  c.state = kClosed;
  c.link.drop_all();
  events_.push_back({Event::Closed, c.id, reason, {}});
}

void UdpCarrier::handle_datagram(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port,
                                 double now, bool via_relay) {
  if (!via_relay) {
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
    if (handle_stun(data, size, ip, port)) return;
  }
  const std::optional<Datagram> parsed = parse_datagram(data, size);
  if (!parsed) return;
  const Datagram& d = *parsed;
  const auto type = static_cast<PacketType>(d.type);
  Conn* c = find_conn(ip, port, d.channel, via_relay);
  if (c == nullptr) {
    if (type != PacketType::Syn && type != PacketType::SynAck) return;
    c = rescue(d, ip, port, via_relay);
    if (c == nullptr) return;
  }
  if (type == PacketType::Syn) {
    c->last_received = now;
    if (c->state == kConnecting) {
      become_connected(*c, d, now);
    } else if (c->peer_token != d.token) {
      close(*c, CloseReason::Reset, now);
      return;
    }
    send_control(*c, PacketType::SynAck, now);
    return;
  }
  if (type == PacketType::SynAck) {
    c->last_received = now;
    if (c->state == kConnecting) {
      // From the first SYN: at most the round trip (more when that SYN was lost), a safe first timer.
      c->link.seed_rtt(now - c->created);
      become_connected(*c, d, now);
    }
    return;
  }
  if (c->state != kConnected || d.token != c->peer_token) return;
  c->last_received = now;
  ConnIo io(*this, *c, now);
  if (type != PacketType::Ack) c->link.probe(now, io);
  switch (type) {
    case PacketType::Ack:
    {
      AckRange ranges[255];
      for (std::size_t i = 0; i < d.range_count; ++i) ranges[i] = ack_range(d, i);
      c->link.on_ack(now, d.cumulative, d.bitmap, io, ranges, d.range_count);
      break;
    }
    case PacketType::Data:
      if (c->link.on_data(now, d.seq, d.last, d.payload, d.payload_size, io) == LinkStatus::kFailed)
        close(*c, CloseReason::Failed, now);
      else if (c->link.ack_due())
        send_ack(*c, now);
      break;
    case PacketType::Fin:
      close(*c, CloseReason::ClosedByPeer, now);
      break;
    case PacketType::Side:
      events_.push_back({Event::Side, c->id, CloseReason::ClosedHere,
                         std::vector<std::uint8_t>(d.payload, d.payload + d.payload_size)});
      break;
    default:
      break;
  }
}

void UdpCarrier::tick(Conn& c, double now) {
  if (c.state == kConnecting) {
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
  ConnIo io(*this, c, now);
  if (c.link.timers(now, now - c.last_received, io) == LinkStatus::kTimedOut) {
    close(c, CloseReason::TimedOut, now);
    return;
  }
  if (c.link.ack_owed()) send_ack(c, now);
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
    double now = now_ms();
    for (int reads = 0; reads < kMaxReadsPerPass; ++reads) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n = ::recvfrom(fd_, buffer_.data(), buffer_.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // EAGAIN, or an error the socket reports for an earlier send
      }
      if (length < sizeof from || from.sin_family != AF_INET) continue;
      if ((reads & 63) == 63) now = now_ms();
      handle_datagram(buffer_.data(), static_cast<std::size_t>(n), from.sin_addr.s_addr, from.sin_port, now);
    }
    now = now_ms();
    for (auto& [id, c] : conns_)
      if (c.state == kConnected && c.link.ack_owed()) send_ack(c, now);
    stun_step(static_cast<std::uint64_t>(now));
    relay_step(now);
    wait_ms_ = 5;
    for (auto& [id, c] : conns_) {
      tick(c, now);
      if (c.state == kConnected && c.link.pacing_wait(now)) wait_ms_ = 1;
    }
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
  auto* udp = dynamic_cast<UdpCarrier*>(&carrier);
  return udp != nullptr && udp->report(id, out);
}

bool UdpCarrier::report(int id, LinkReport* out) {
  std::lock_guard lock(mutex_);
  auto it = conns_.find(id);
  if (it == conns_.end()) return false;
  const Reliability& link = it->second.link;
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
