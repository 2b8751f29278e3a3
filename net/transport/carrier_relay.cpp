// The carrier's TURN relay: an allocation on its own socket, and connections through it.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/settings.h"
#include "net/transport/carrier_impl.h"

namespace qvn::net {
namespace {

// Added to the current Unix time in relay_start to give the expiry of derived REST credentials, so
// such a user stays valid for a day after the start.
constexpr std::int64_t kRestValidity = 24 * 3600;  // seconds a derived REST user stays valid

// An unset variable yields an empty string, the same as a variable set to nothing.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

}  // namespace

// When QVN_RELAY_SECRET is set, no password is read, because relay_start then derives REST
// credentials from the secret and user instead.
RelayOptions relay_options_from_environment() {
  RelayOptions o;
  o.server = env_text("QVN_RELAY");
  o.user = env_text("QVN_RELAY_USER");
  o.secret = env_text("QVN_RELAY_SECRET");
  if (o.secret.empty()) o.password = env_text("QVN_RELAY_PASSWORD");
  o.allow_private = env_on("QVN_RELAY_PRIVATE");
  return o;
}

// These free functions reach the relay only through a UdpCarrier; any other Carrier gets false,
// kIdle, -1 or no effect.
bool start_relay(Carrier& carrier, const RelayOptions& options) {
  auto* udp = dynamic_cast<UdpCarrier*>(&carrier);
  if (udp == nullptr) return false;
  udp->relay_start(options);
  return true;
}

Result<RelayState> relay_result(Carrier& carrier, PeerAddr* relayed) {
  auto* udp = dynamic_cast<UdpCarrier*>(&carrier);
  if (udp == nullptr) return RelayState::kIdle;
  return udp->relay_state(relayed);
}

int connect_relayed(Carrier& carrier, const PeerAddr& peer, std::uint16_t channel) {
  auto* udp = dynamic_cast<UdpCarrier*>(&carrier);
  return udp == nullptr ? -1 : udp->connect_via_relay(peer, channel);
}

void stop_relay(Carrier& carrier) {
  if (auto* udp = dynamic_cast<UdpCarrier*>(&carrier)) udp->relay_stop();
}

// The closure reads relay_server_ip_ and relay_server_port_ when it runs, not when it is built,
// and sends without the test aids.
TurnClient::Out UdpCarrier::relay_out() {
  return [this](const std::uint8_t* data, std::size_t size) {
    // The server is the one the client was started with; is_server() holds for it.
    send_to(relay_server_ip_, relay_server_port_, data, size, false);
  };
}

// relay_start_mutex_ keeps starts and stops from overlapping; a call returns at once while a
// lookup is pending or the allocation is running.
void UdpCarrier::relay_start(const RelayOptions& options) {
  std::lock_guard start(relay_start_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (relay_resolving_ || relay_.state() == RelayState::kRunning) return;
  }
  // Joined outside mutex_ because the resolver thread takes mutex_ before it finishes.
  if (relay_thread_.joinable()) relay_thread_.join();
  {
    std::lock_guard lock(mutex_);
    relay_.stop(relay_out());
    // Set before the thread exists, so relay_state reports kRunning for the whole lookup.
    relay_resolving_ = true;
  }
  turn::Credentials credentials{options.user, options.password};
  // With a secret, the user and password are replaced by REST credentials expiring kRestValidity
  // seconds from now.
  if (!options.secret.empty())
    credentials = turn::rest_credentials(options.secret, options.user,
                                         static_cast<std::int64_t>(std::time(nullptr)) + kRestValidity);
  relay_thread_ = std::thread([this, options, credentials = std::move(credentials)]() mutable {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    // The name lookup runs without mutex_, so the worker is not held up by it; a carrier that is
    // stopping fails without looking up.
    const Status resolved = stop_ ? Status(Failure{}) : stun::resolve(options.server, ip, port);
    std::lock_guard lock(mutex_);
    relay_resolving_ = false;
    if (!resolved) {
      // An empty lookup error becomes "relay not started", so the failure always carries a
      // message.
      relay_.fail(resolved.error().empty() ? "relay not started" : resolved.error());
      std::fprintf(stderr, "UDPC relay failed: %s\n", relay_.error().c_str());
      return;
    }
    relay_server_ip_ = ip;
    relay_server_port_ = port;
    relay_.start(ip, port, std::move(credentials), options.allow_private, options.timeout_ms, now_ms(),
                 relay_out());
  });
}

// The relayed address is written only once the allocation is done; a failed client turns into a
// Failure with its error.
Result<RelayState> UdpCarrier::relay_state(PeerAddr* relayed) {
  std::lock_guard lock(mutex_);
  if (relay_resolving_) return RelayState::kRunning;
  if (relay_.state() == RelayState::kDone && relayed != nullptr)
    *relayed = {relay_.relayed_ip(), relay_.relayed_port()};
  if (relay_.state() == RelayState::kFailed) return Failure{relay_.error()};
  return relay_.state();
}

// Returns -1 without an allocation, or when open_conn finds a relayed connection to that peer and
// channel already; the peer is added to the client before the first SYN leaves.
int UdpCarrier::connect_via_relay(const PeerAddr& peer, std::uint16_t channel) {
  std::lock_guard lock(mutex_);
  if (relay_.state() != RelayState::kDone) return -1;
  const double now = now_ms();
  Conn* opened = open_conn(peer, channel, true, now);
  if (opened == nullptr) return -1;
  Conn& c = *opened;
  const int id = c.id;
  relay_.add_peer(peer.ip, peer.port, now, relay_out());
  std::fprintf(stderr, "UDPC conn %d: through the relay to %s:%u (relayed address %s:%u)\n", id,
               ip_text(peer.ip).c_str(), ntohs(peer.port), ip_text(relay_.relayed_ip()).c_str(),
               ntohs(relay_.relayed_port()));
  send_control(c, PacketType::Syn, now);
  return id;
}

// Joining first lets a pending lookup finish, so its start cannot land after this stop; every
// relayed connection then closes as TimedOut.
void UdpCarrier::relay_stop() {
  std::lock_guard start(relay_start_mutex_);
  if (relay_thread_.joinable()) relay_thread_.join();
  std::lock_guard lock(mutex_);
  relay_.stop(relay_out());
  const double now = now_ms();
  for (auto& [id, c] : conns_)
    if (c.relayed) close(c, CloseReason::TimedOut, now);
}

void UdpCarrier::send_peer(Conn& c, const std::uint8_t* data, std::size_t size) {
  send_peer_to(c, c.ip, c.port, data, size);
}

void UdpCarrier::send_peer_to(Conn& c, std::uint32_t ip, std::uint16_t port, const std::uint8_t* data,
                              std::size_t size) {
  // The packet type is the header's byte at offset 3.
  const auto type = static_cast<PacketType>(data[3]);
  // SYN and SYN-ACK stay unsealed since they carry the public key the peer needs before it can
  // open anything.
  if (c.seal && type != PacketType::Syn && type != PacketType::SynAck) {
    // Sealed straight into the outgoing batch when one is held and the datagram leaves directly.
    std::uint8_t* slot = c.relayed ? nullptr : out_.next_slot();
    // Sealing straight into a free batch slot saves a copy, but only for direct datagrams whose
    // sealed size fits kSlotSize; the rest go to sealed_.
    std::uint8_t* target = slot != nullptr && size + kSealOverhead <= SendBatch::kSlotSize ? slot : sealed_.data();
    const std::size_t sealed = c.seal->seal(data, kHeaderSize, size, target);
    if (sealed == 0) return;  // the crypto library failed: as if lost
    data = target;
    size = sealed;
  }
  if (!c.relayed) {
    send_to(ip, port, data, size, true);
    return;
  }
  // Relayed datagrams face the aids here once, then are wrapped and sent to the server unaided.
  if (aid_drops(size)) return;
  relay_.wrap(ip, port, data, size, now_ms(), relay_out(), &relay_buffer_);
  if (!relay_buffer_.empty()) send_to(relay_server_ip_, relay_server_port_, relay_buffer_.data(), relay_buffer_.size(), false);
}

// Failure is logged only on the change into kFailed, so it prints once; any state but kDone closes
// each relayed connection still open.
void UdpCarrier::relay_step(double now) {
  const RelayState before = relay_.state();
  relay_.step(now, relay_out());
  if (relay_.state() == RelayState::kFailed && before != RelayState::kFailed)
    std::fprintf(stderr, "UDPC relay failed: %s\n", relay_.error().c_str());
  if (relay_.state() == RelayState::kDone) return;
  // Without an allocation the relayed connections have no way to their peers.
  for (auto& [id, c] : conns_)
    if (c.relayed && c.state != ConnState::kClosed) close(c, CloseReason::TimedOut, now);
}

}  // namespace qvn::net
