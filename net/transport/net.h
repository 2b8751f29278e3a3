// Peer transport: the carrier interfaces and the process-wide registry around them.
//
// A carrier opens connections to peers and moves messages over them; its user hears about
// connections, messages and closes through a CarrierSink, called from the carrier's own worker
// thread and never while the carrier holds its lock (so a sink may call back into the carrier).
//
// The registry holds a replaceable carrier factory (by default the UDP carrier of
// udp_carrier.h), a replaceable port-mapping hook (the UPnP code installs one), and an address
// book mapping a 16-bit peer key to the peer's public endpoint and optionally a LAN endpoint.
// Every registry function may be called from any thread; one mutex guards it all, and the
// factory and the hook run outside that mutex, so they may call back into the registry.
//
// Addresses and ports are IPv4 values in network byte order, as they lie in a sockaddr_in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvn::net {

struct PeerAddr {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
};

// NotPrivate: the peer does not encrypt and this side requires it.
enum class CloseReason : int { ClosedHere = 0, ClosedByPeer = 1, TimedOut = 2, Reset = 3, Failed = 4, NotPrivate = 5 };

// "closed here", "closed by the peer", "timed out", "reset", "failed",
// "refused: the peer does not encrypt".
const char* close_reason_text(CloseReason reason);

// A connection's state, as state() reports it.
enum class ConnState {
  kConnecting,
  kConnected,
  kClosed,  // also: an unknown id
};

// Where a carrier's STUN question stands, as stun_result() reports it.
enum class StunState {
  kIdle,     // not asked
  kRunning,  // the servers are being asked
  kDone,     // a server answered: the public address is known
  kFailed,   // no server to ask, or none answered
};

class Carrier {
 public:
  virtual ~Carrier() = default;  // shuts the carrier down
  // Starts a connection towards `peer` on `channel`; its id, or -1.
  virtual int connect(const PeerAddr& peer, std::uint16_t channel) = 0;
  // Queues one reliable message; false for an unknown or closed connection or a too large one.
  virtual bool send(int id, const std::uint8_t* data, std::size_t size) = 0;
  // Sends one unreliable datagram on a connected connection.
  virtual bool send_side(int id, const std::uint8_t* data, std::size_t size) = 0;
  // Bytes accepted by send() and not yet acknowledged by the peer.
  virtual std::size_t queued_bytes(int id) = 0;
  // kClosed also for an unknown id.
  virtual ConnState state(int id) = 0;
  // Closes and forgets a connection; the sink hears nothing more about it.
  virtual void disconnect(int id) = 0;
  virtual std::uint16_t local_port() const = 0;
  // Learns the public endpoint of the carrier's own socket from these STUN server entries.
  virtual void start_stun(const std::vector<std::string>& servers) = 0;
  // kDone fills the outputs (each may be null).
  virtual StunState stun_result(std::uint32_t* ip, std::uint16_t* port) = 0;
  // Opens the local NAT towards an endpoint.
  virtual void punch(std::uint32_t ip, std::uint16_t port) = 0;
};

class CarrierSink {
 public:
  virtual ~CarrierSink() = default;
  virtual void on_connected(int id) = 0;
  virtual void on_message(int id, const std::uint8_t* data, std::size_t size) = 0;
  virtual void on_closed(int id, CloseReason reason) = 0;
  virtual void on_side(int id, const std::uint8_t* data, std::size_t size) = 0;
};

using CarrierFactory = std::function<std::unique_ptr<Carrier>(std::uint16_t local_port, CarrierSink* sink)>;
using PortMapHook = std::function<void(std::uint16_t port, bool on)>;

// Replaces the factory; an empty function brings back the default.
void set_carrier_factory(CarrierFactory factory);
// The factory's carrier, or with none set the UDP carrier with default options bound to
// `local_port`. Null when the carrier could not be made (for example the port is taken).
std::unique_ptr<Carrier> make_carrier(std::uint16_t local_port, CarrierSink* sink);

void set_port_map_hook(PortMapHook hook);
// Calls the hook when one is set and `port` is not 0.
void run_port_map_hook(std::uint16_t port, bool on);

// A peer's public endpoint and its LAN endpoint.
struct Alt {
  std::uint32_t ip = 0;
  std::uint32_t alt_ip = 0;
  std::uint16_t port = 0;
  std::uint16_t alt_port = 0;
};

void set_peer_address(std::uint16_t key, std::uint32_t ip, std::uint16_t port);
// False when the key is unknown; each out pointer may be null.
bool get_peer_address(std::uint16_t key, std::uint32_t* ip, std::uint16_t* port);
void set_peer_alt(std::uint16_t key, std::uint32_t ip, std::uint16_t port, std::uint32_t alt_ip,
                  std::uint16_t alt_port);
// The LAN endpoint filed with the public endpoint (ip, port), from the lowest key that has it;
// false when none. Each out pointer may be null.
bool get_alt_address(std::uint32_t ip, std::uint16_t port, std::uint32_t* alt_ip, std::uint16_t* alt_port);
// Removes the key from both the public and the LAN book.
void clear_peer_address(std::uint16_t key);
void clear_peer_addresses();

}  // namespace qvn::net
