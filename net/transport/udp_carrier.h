// The UDP carrier: peer-to-peer connections over one UDP socket, for players behind home routers.
//
// There is no listening side: both peers call connect() towards each other (simultaneous open),
// and the SYNs each side keeps sending open the routers' NAT mappings. Each connection carries
// reliable, ordered messages of up to 4 MiB and small unreliable side datagrams. The carrier
// can learn its public endpoint by STUN from its own socket, send hole punches, try a peer's
// LAN endpoint (from the address book of net.h) alongside the public one, and reach peers that
// no punch reaches through a TURN relay (start_relay and connect_relayed below). Two carriers of
// this version make each connection private: keys agreed in the handshake, every later datagram
// sealed (seal.h; the options below say how, link_report() whether).
//
// One worker thread per carrier does all receiving, timing and retransmission, and calls the
// sink; every Carrier operation may be called from any thread, also from inside a sink call.
// Diagnostics are single lines on standard error starting "UDPC conn " or "STUN ".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "net/transport/net.h"
#include "net/transport/reliability.h"
#include "net/transport/turn_client.h"

namespace qvn::net {

struct UdpCarrierOptions {
  std::uint16_t port = 0;  // local UDP port to bind (0 = any)
  int socket = -1;         // an already bound UDP socket to use instead (the carrier closes it)
  // Test aid: when N >= 1, every N-th outgoing datagram is counted but not sent.
  std::uint32_t drop_every = 0;
  // Test aid: called with each outgoing datagram's size; true means it is not sent.
  // Called from the carrier's threads with its lock held: it must not call the carrier.
  std::function<bool(std::size_t)> drop;
  std::uint32_t connect_timeout_ms = 15000;  // connecting longer than this: TimedOut
  std::uint32_t idle_timeout_ms = 10000;     // nothing heard for longer than this: TimedOut
  // How the connections' senders fill the path (Fixed: as the earlier carrier did).
  SendControl send_control = SendControl::kPaced;
  // The capability block in this carrier's SYN and SYN-ACK. A connection uses a feature only when
  // both sides' blocks name it; without a block on either side it keeps the earlier carriers'
  // rules (no ACK ranges, windows of 1024). false: no block, as an earlier carrier.
  bool capability_block = true;
  std::uint32_t features = kFeatureRanges | kFeatureWindow | kFeaturePrivate;  // offered
  std::uint32_t receive_window = kLargeWindow;  // fragments offered, 1024 to 8192
  // Privacy (kFeaturePrivate in `features`, with the capability block): each connection makes an
  // ephemeral X25519 key pair, sends its public half in the block, and when the peer's block
  // names the feature too, derives a key for each direction (HKDF-SHA256) and seals every later
  // datagram with AES-128-GCM. Such a connection is reported connected only after a datagram of
  // the peer verified; datagrams that do not verify are dropped and cost it nothing. With a peer
  // that does not offer it, the connection stays plaintext unless `require_encryption` is set:
  // then it closes with CloseReason::NotPrivate.
  bool require_encryption = false;
  // A secret both players got for this session (from the lobby), mixed into the keys: a relay in
  // the middle that swaps the public keys then gets no connection. Implies require_encryption
  // (a relay could otherwise strip the keys). The carrier keeps it in memory only and wipes it
  // when it ends; it is never logged.
  std::vector<std::uint8_t> session_secret;
};

// What one connection agreed on with its peer, and its sender's counters.
struct LinkReport {
  // Private: the datagrams are sealed; `protection` then names how ("X25519, HKDF-SHA256,
  // AES-128-GCM", with ", session secret" when one was mixed in), else it is empty.
  bool encrypted = false;
  std::string protection;
  bool ranges = false;
  std::uint32_t send_window = 0, receive_window = 0;  // fragments
  std::size_t stored_ahead = 0;  // fragments held beyond the next expected one
  LinkStats stats;
  // The sender's model now.
  std::size_t in_flight = 0, pipe = 0, window = 0;  // fragments
  double bottleneck_rate = 0, pacing_rate = 0;     // fragments per ms
  double srtt = 0, min_rtt = 0, loss_hold = 0;
};

// The report of connection `id` of a carrier made by make_udp_carrier; false for an unknown id
// or another kind of carrier.
bool link_report(Carrier& carrier, int id, LinkReport* out);

// A TURN relay on the carrier's own socket (RFC 8656 over UDP), for peers that cannot be reached
// directly (symmetric NATs, carrier-grade NAT). Connections that do not use it are not touched.
struct RelayOptions {
  std::string server;    // "host" or "host:port" (port 3478 when none)
  std::string user;      // the user; with `secret`, the NAME of the REST user "EXPIRY:NAME"
  std::string password;  // plain long-term password (unused with `secret`)
  std::string secret;    // the shared secret of the REST scheme (coturn's use-auth-secret), or empty
  int timeout_ms = 5000; // each exchange with the server: resent at 0, 250, 750 ... ms until then
  bool allow_private = false;  // accept a relayed address in a private range (a relay on a LAN)
};

// The relay the environment names: $QVN_RELAY ("host[:port]"; empty or unset: none, and
// `server` stays empty), $QVN_RELAY_USER, $QVN_RELAY_PASSWORD or $QVN_RELAY_SECRET (the REST
// scheme's shared secret, which wins), $QVN_RELAY_PRIVATE (on: a private relayed address is
// accepted). Credentials live only in memory: nothing writes or shows them.
RelayOptions relay_options_from_environment();

// Starts an allocation on the relay from the carrier's socket (looking the server's name up on a
// thread of its own); ignored while one is being made. False for another kind of carrier.
bool start_relay(Carrier& carrier, const RelayOptions& options);
// kIdle, kRunning or kDone (`relayed`, when given, filled: the address peers connect to); an
// allocation that failed is a failure with its one-line reason.
Result<RelayState> relay_result(Carrier& carrier, PeerAddr* relayed = nullptr);
// Like Carrier::connect, but the connection's datagrams go through the relay (the peer connects
// to the relayed address with a plain connect). -1 without an allocation. When the relay stops
// answering, its connections close with TimedOut.
int connect_relayed(Carrier& carrier, const PeerAddr& peer, std::uint16_t channel);
// Frees the allocation; the relayed connections close with TimedOut.
void stop_relay(Carrier& carrier);

// Opens (or takes) the socket, makes it non-blocking and starts the worker thread. Null when the
// socket cannot be made or bound. `sink` must outlive the carrier.
std::unique_ptr<Carrier> make_udp_carrier(UdpCarrierOptions options, CarrierSink* sink);

}  // namespace qvn::net
