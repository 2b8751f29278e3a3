// Inside the UDP carrier: its connection table, worker and STUN state. Only the carrier's own
// units include this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/stun.h"
#include "net/transport/datagram_batch.h"
#include "net/transport/reliability.h"
#include "net/transport/seal.h"
#include "net/transport/udp_carrier.h"
#include "net/transport/wire.h"

namespace qvn::net {

struct Conn {
  Conn(int id_, std::uint32_t token_, SendControl control) : id(id_), token(token_), link(id_, control) {}
  int id;
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  std::uint32_t alt_ip = 0;  // LAN candidate, 0 when none
  std::uint16_t alt_port = 0;
  std::uint16_t channel = 0;
  bool relayed = false;  // its datagrams go through the TURN relay
  ConnState state = ConnState::kConnecting;
  std::uint32_t token;
  std::uint32_t peer_token = 0;
  double created = 0, last_received = 0, last_sent = 0, last_syn = 0;  // ms
  Reliability link;
  // Privacy (seal.h). `own_key`: this side's pair while the handshake may still need the private
  // half (dropped once connected); `public_key`: its public half, offered in every SYN and
  // SYN-ACK. `seal`: set once the peer's public key arrived (the connection is private from then
  // on); `peer_key`: that key. All of it goes when the connection closes.
  std::optional<KeyPair> own_key;
  PublicKey public_key{};
  bool offers_private = false;
  std::unique_ptr<LinkSeal> seal;
  PublicKey peer_key{};
  Capabilities peer_caps;  // the block the keys were agreed from
  bool confirm_logged = false;
  double restart_seen = 0;  // ms: a SYN with another token arrived while connected (private)  // "the peer's handshake does not verify" written once
};

struct Event {
  enum Kind { Connected, Message, Closed, Side } kind;
  int id;
  CloseReason reason = CloseReason::ClosedHere;
  std::vector<std::uint8_t> bytes;
};

double now_ms();  // the monotonic clock, in ms with fractions
std::string ip_text(std::uint32_t ip);  // dotted quad of an address in network byte order
std::uint32_t new_token();

class UdpCarrier final : public Carrier {
 public:
  // `secret`: the session secret, taken out of the options (see UdpCarrierOptions).
  UdpCarrier(UdpCarrierOptions options, std::vector<std::uint8_t> secret, CarrierSink* sink, int fd,
             std::uint16_t port);
  ~UdpCarrier() override;

  int connect(const PeerAddr& peer, std::uint16_t channel) override;
  bool send(int id, const std::uint8_t* data, std::size_t size) override;
  bool send_side(int id, const std::uint8_t* data, std::size_t size) override;
  std::size_t queued_bytes(int id) override;
  ConnState state(int id) override;
  void disconnect(int id) override;
  std::uint16_t local_port() const override { return port_; }
  void start_stun(const std::vector<std::string>& servers) override;
  StunState stun_result(std::uint32_t* ip, std::uint16_t* port) override;
  void punch(std::uint32_t ip, std::uint16_t port) override;
  bool report(int id, LinkReport* out);
  // The TURN relay (carrier_relay.cpp); see start_relay() and its neighbours in udp_carrier.h.
  void relay_start(const RelayOptions& options);
  Result<RelayState> relay_state(PeerAddr* relayed);
  int connect_via_relay(const PeerAddr& peer, std::uint16_t channel);
  void relay_stop();

 private:
  friend class ConnIo;
  void run();
  void worker_pass();
  // `via_relay`: the datagram came from a peer through the relay.
  void handle_datagram(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port,
                       double now, bool via_relay = false);
  Conn* find_conn(std::uint32_t ip, std::uint16_t port, std::uint16_t channel, bool relayed);
  // A new connection towards `peer` on `channel` and path (direct or relayed), its SYN not sent
  // yet; null when one is open there already.
  Conn* open_conn(const PeerAddr& peer, std::uint16_t channel, bool relayed, double now);
  // The connection a SYN or SYN-ACK from an unknown endpoint belongs to, or null; `lan`: the
  // endpoint is its LAN candidate (else the peer's router picked another port).
  Conn* rescue(const Datagram& d, std::uint32_t ip, std::uint16_t port, bool relayed, bool* lan);
  void move_peer(Conn& c, std::uint32_t ip, std::uint16_t port, bool lan);
  // `caps`: the peer's capability block, or null when it sent none.
  void become_connected(Conn& c, std::uint32_t peer_token, const Capabilities* caps, double now);
  // A SYN or SYN-ACK on connection `c` from (ip, port), which is the peer's endpoint unless the
  // datagram was rescued (`lan` then says how).
  void handle_handshake(Conn& c, const Datagram& d, const std::uint8_t* data, std::size_t size, std::uint32_t ip,
                        std::uint16_t port, bool rescued, bool lan, double now);
  // A handshake of a peer that offers privacy, on a connection that offers it too.
  void handle_private_handshake(Conn& c, const Datagram& d, const std::uint8_t* data, std::size_t size,
                                std::uint32_t ip, std::uint16_t port, bool rescued, bool lan, double now);
  // The private connection a sealed datagram from an unknown endpoint verifies with, moved
  // there; null when none. `plain` gets the opened datagram.
  Conn* find_moved(const Datagram& d, const std::uint8_t* data, std::size_t size, std::uint32_t ip,
                   std::uint16_t port, bool relayed, std::size_t* plain);
  // A datagram of a connected connection (opened when it is private).
  void handle_body(Conn& c, const Datagram& d, double now);
  void close(Conn& c, CloseReason reason, double now);
  void tick(Conn& c, double now);
  void send_ack(Conn& c, double now);
  void send_control(Conn& c, PacketType type, double now);
  // A SYN or SYN-ACK to (ip, port) on `c`'s path: with the block, the public key and, once the
  // keys are agreed, the key confirmation.
  void send_handshake(Conn& c, PacketType type, std::uint32_t ip, std::uint16_t port, double now);
  // Sends one datagram; `aided` ones pass the drop_every and drop test aids first.
  void send_to(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size, bool aided);
  // True when the test aids drop this outgoing datagram (it counts as sent).
  bool aid_drops(std::size_t size);
  // Sends one of a connection's datagrams (through the aids), directly or through the relay.
  // On a private connection every datagram but SYN and SYN-ACK is sealed first.
  void send_peer(Conn& c, const std::uint8_t* data, std::size_t size);
  void send_peer_to(Conn& c, std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size);
  // The relay (carrier_relay.cpp).
  TurnClient::Out relay_out();
  void relay_step(double now);
  // STUN (carrier_stun.cpp).
  bool handle_stun(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port);
  void stun_step(std::uint64_t now);
  void resolve_servers(std::vector<std::string> entries);

  const UdpCarrierOptions options_;
  std::vector<std::uint8_t> secret_;  // the session secret; wiped by the destructor
  CarrierSink* const sink_;
  const int fd_;
  const std::uint16_t port_;
  std::mutex mutex_;
  std::map<int, Conn> conns_;
  int next_id_ = 1;
  std::uint64_t datagram_count_ = 0;
  std::vector<Event> events_;
  SendBatch out_;     // every datagram leaves through it; held while a pass or a send() runs
  ReceiveBatch in_;
  std::vector<std::uint8_t> sealed_;  // a datagram being sealed
  std::vector<std::uint8_t> opened_;  // a datagram being opened
  int wait_ms_ = 5;  // the next pass's wait for the socket: shorter while a paced sender waits
  std::atomic<bool> stop_{false};
  std::thread worker_;

  // STUN.
  std::mutex stun_start_mutex_;  // one start_stun at a time
  std::thread stun_thread_;
  StunState stun_state_ = StunState::kIdle;
  bool servers_resolved_ = false;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> stun_servers_;
  std::vector<std::string> stun_entries_;
  std::size_t stun_index_ = 0;
  bool stun_asked_ = false;  // a request went to the current server
  stun::TxId stun_tx_{};
  std::uint64_t stun_first_ = 0, stun_next_ = 0, stun_interval_ = 250;
  std::uint32_t public_ip_ = 0;
  std::uint16_t public_port_ = 0;

  // TURN relay.
  std::mutex relay_start_mutex_;  // one relay_start at a time
  std::thread relay_thread_;      // looks the server's name up
  bool relay_resolving_ = false;
  TurnClient relay_;
  std::uint32_t relay_server_ip_ = 0;  // the server relay_ was started with
  std::uint16_t relay_server_port_ = 0;
  std::vector<std::uint8_t> relay_buffer_;
};

}  // namespace qvn::net
