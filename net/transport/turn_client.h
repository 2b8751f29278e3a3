// A TURN client for one allocation over UDP (RFC 8656), driven by its owner's socket and clock.
//
// The owner (the UDP carrier) hands it every datagram that comes from the relay server and
// calls step() on every pass; the client answers with datagrams for the server through the
// `Out` function it is given. It allocates with long-term credentials (the 401 realm/nonce round
// and 438 stale nonces), refreshes the allocation before its lifetime ends, installs permissions
// and channels towards peers and refreshes them, and wraps the owner's datagrams for a peer as
// ChannelData (or a Send indication until the channel is bound).
//
// Bounds: every request is resent at 0, 250, 750, 1750 ... ms until its deadline; at most
// kMaxPeers peers; answers are parsed in time and memory bounded by their size. Credentials are
// kept only in memory and never written anywhere. Not thread-safe: the owner's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/transport/turn.h"

namespace qvn::net {

// Where an allocation on the relay stands.
enum class RelayState {
  kIdle,     // none asked for
  kRunning,  // being made
  kDone,     // made: the relayed address is known
  kFailed,   // refused or not answered: error() says why
};

class TurnClient {
 public:
  using Out = std::function<void(const std::uint8_t* data, std::size_t size)>;
  static constexpr std::size_t kMaxPeers = 64;
  // Refresh an allocation this long before its lifetime ends (at least half of it is used).
  static constexpr double kRefreshMarginMs = 60000;
  static constexpr double kPermissionRefreshMs = 240000;  // permissions last 300 s, channels 600 s

  // Starts allocating from the server at ip:port (network order). `allow_private`: accept a
  // relayed address in a private or loopback range (a relay on a LAN, tests).
  void start(std::uint32_t ip, std::uint16_t port, turn::Credentials credentials, bool allow_private,
             int timeout_ms, double now, const Out& out);
  // Frees the allocation (a Refresh with lifetime 0, sent once) and goes back to idle.
  void stop(const Out& out);
  // Fails a run that could not start (for example the server's name did not resolve).
  void fail(std::string error);

  RelayState state() const { return state_; }
  const std::string& error() const { return error_; }
  std::uint32_t relayed_ip() const { return relayed_ip_; }
  std::uint16_t relayed_port() const { return relayed_port_; }
  bool is_server(std::uint32_t ip, std::uint16_t port) const {
    return state_ != RelayState::kIdle && ip == server_ip_ && port == server_port_;
  }

  enum class Received { NotMine, Consumed, PeerData };
  struct PeerData {
    std::uint32_t ip = 0;
    std::uint16_t port = 0;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
  };
  // A datagram from the server: an answer to one of the client's requests (Consumed), a peer's
  // datagram as ChannelData or a Data indication (PeerData, `peer` filled, pointing into `data`),
  // or something else (NotMine: for example a STUN Binding answer of another user of the socket).
  Received receive(const std::uint8_t* data, std::size_t size, double now, const Out& out, PeerData* peer);
  // Resends, refreshes and deadlines.
  void step(double now, const Out& out);
  // Opens the way to a peer: a permission for its address and a channel for its endpoint.
  void add_peer(std::uint32_t ip, std::uint16_t port, double now, const Out& out);
  // The datagram for a peer as the server wants it (ChannelData once the channel is bound, a
  // Send indication before), into `out_bytes`; empty when there is no allocation or no room
  // for another peer.
  void wrap(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size, double now,
            const Out& out, std::vector<std::uint8_t>* out_bytes);

 private:
  enum class Kind { Allocate, Refresh, Permission, ChannelBind, Free };
  struct Tx {
    Kind kind;
    stun::TxId id;
    std::vector<std::uint8_t> bytes;
    std::uint32_t ip = 0;  // the peer for Permission and ChannelBind
    std::uint16_t port = 0;
    double first = 0, next = 0, interval = 250;
    int rounds = 0;  // authentication rounds (401, 438)
  };
  struct Peer {
    std::uint16_t channel = 0;
    bool bound = false;
    double refresh_at = 0;
  };
  using Endpoint = std::pair<std::uint32_t, std::uint16_t>;

  void send_request(Kind kind, std::uint32_t ip, std::uint16_t port, double now, const Out& out, int rounds = 0);
  std::vector<std::uint8_t> build(Kind kind, const stun::TxId& id, std::uint32_t ip, std::uint16_t port) const;
  void answer(Tx tx, const turn::Message& m, const std::uint8_t* data, double now, const Out& out);
  void set_failed(std::string error);
  void free_allocation(const Out& out);  // a Refresh with lifetime 0, sent once
  std::uint16_t channel_of(std::uint32_t ip, std::uint16_t port) const;

  RelayState state_ = RelayState::kIdle;
  std::string error_;
  std::uint32_t server_ip_ = 0;
  std::uint16_t server_port_ = 0;
  turn::Credentials credentials_;
  bool allow_private_ = false;
  double timeout_ms_ = 5000;
  bool authenticated_ = false;  // realm and nonce known, key made
  turn::Auth auth_;
  std::vector<Tx> pending_;
  std::map<Endpoint, Peer> peers_;
  std::uint16_t next_channel_ = turn::kFirstChannel;
  std::uint32_t relayed_ip_ = 0;
  std::uint16_t relayed_port_ = 0;
  double refresh_at_ = 0;
};

}  // namespace qvn::net
