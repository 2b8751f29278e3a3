// The process-wide carrier registry: factory, port-map hook and the peer address book.
#include "net/transport/net.h"

#include <map>
#include <mutex>
#include <utility>

#include "net/transport/udp_carrier.h"

namespace qvn::net {
namespace {

// One mutex guards all four fields.
struct Registry {
  std::mutex mutex;
  CarrierFactory factory;
  PortMapHook hook;
  std::map<std::uint16_t, PeerAddr> peers;  // public endpoints
  std::map<std::uint16_t, Alt> alts;        // public and LAN endpoint pairs
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

const char* close_reason_text(CloseReason reason) {
  switch (reason) {
    case CloseReason::ClosedHere: return "closed here";
    case CloseReason::ClosedByPeer: return "closed by the peer";
    case CloseReason::TimedOut: return "timed out";
    case CloseReason::Reset: return "reset";
    case CloseReason::Failed: return "failed";
    case CloseReason::NotPrivate: return "refused: the peer does not encrypt";
  }
  return "failed";
}

void set_carrier_factory(CarrierFactory factory) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.factory = std::move(factory);
}

// The factory is copied under the lock and called outside it, so a factory may call back into the
// registry without a deadlock, since std::mutex is not recursive. With no factory set, a UDP
// carrier is made on local_port.
std::unique_ptr<Carrier> make_carrier(std::uint16_t local_port, CarrierSink* sink) {
  Registry& r = registry();
  CarrierFactory factory;
  {
    std::lock_guard lock(r.mutex);
    factory = r.factory;
  }
  if (factory) return factory(local_port, sink);
  UdpCarrierOptions options;
  options.port = local_port;
  return make_udp_carrier(std::move(options), sink);
}

void set_port_map_hook(PortMapHook hook) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.hook = std::move(hook);
}

void run_port_map_hook(std::uint16_t port, bool on) {
  Registry& r = registry();
  PortMapHook hook;
  {
    std::lock_guard lock(r.mutex);
    hook = r.hook;
  }
  // Port 0 never reaches the hook.
  if (port != 0 && hook) hook(port, on);
}

void set_peer_address(std::uint16_t key, std::uint32_t ip, std::uint16_t port) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A later call for the same key replaces the earlier endpoint.
  r.peers[key] = PeerAddr{ip, port};
}

bool get_peer_address(std::uint16_t key, std::uint32_t* ip, std::uint16_t* port) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.peers.find(key);
  if (it == r.peers.end()) return false;
  if (ip) *ip = it->second.ip;
  if (port) *port = it->second.port;
  return true;
}

void set_peer_alt(std::uint16_t key, std::uint32_t ip, std::uint16_t port, std::uint32_t alt_ip,
                  std::uint16_t alt_port) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // Alt's fields run in the order public IP, LAN IP, public port, LAN port.
  r.alts[key] = Alt{ip, alt_ip, port, alt_port};
}

// Searches by public endpoint, not by key, in a linear scan. If two keys share an endpoint, the
// lowest key wins.
bool get_alt_address(std::uint32_t ip, std::uint16_t port, std::uint32_t* alt_ip, std::uint16_t* alt_port) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto& [key, alt] : r.alts) {
    if (alt.ip != ip || alt.port != port) continue;
    if (alt_ip) *alt_ip = alt.alt_ip;
    if (alt_port) *alt_port = alt.alt_port;
    return true;
  }
  return false;
}

// Clears the key from both maps; a key that is absent does nothing.
void clear_peer_address(std::uint16_t key) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.peers.erase(key);
  r.alts.erase(key);
}

void clear_peer_addresses() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.peers.clear();
  r.alts.clear();
}

}  // namespace qvn::net
