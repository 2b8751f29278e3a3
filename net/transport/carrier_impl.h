// Inside the UDP carrier: its connection table, worker and STUN state. Only the carrier's own
// units include this.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/stun.h"
#include "net/transport/reliability.h"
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
  int state = kConnecting;
  std::uint32_t token;
  std::uint32_t peer_token = 0;
  double created = 0, last_received = 0, last_sent = 0, last_syn = 0;  // ms
  Reliability link;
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
  UdpCarrier(UdpCarrierOptions options, CarrierSink* sink, int fd, std::uint16_t port);
  ~UdpCarrier() override;

  int connect(const PeerAddr& peer, std::uint16_t channel) override;
  bool send(int id, const std::uint8_t* data, std::size_t size) override;
  bool send_side(int id, const std::uint8_t* data, std::size_t size) override;
  std::size_t queued_bytes(int id) override;
  int state(int id) override;
  void disconnect(int id) override;
  std::uint16_t local_port() const override { return port_; }
  void start_stun(const std::vector<std::string>& servers) override;
  int stun_result(std::uint32_t* ip, std::uint16_t* port) override;
  void punch(std::uint32_t ip, std::uint16_t port) override;
  bool report(int id, LinkReport* out);

 private:
  friend class ConnIo;
  void run();
  void worker_pass();
  void handle_datagram(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port,
                       double now);
  Conn* find_conn(std::uint32_t ip, std::uint16_t port, std::uint16_t channel);
  Conn* rescue(const Datagram& d, std::uint32_t ip, std::uint16_t port);
  void become_connected(Conn& c, const Datagram& d, double now);
  void close(Conn& c, CloseReason reason, double now);
  void tick(Conn& c, double now);
  void send_ack(Conn& c, double now);
  void send_control(Conn& c, PacketType type, double now);
  // Sends one datagram; `aided` ones pass the drop_every and drop test aids first.
  void send_to(std::uint32_t ip, std::uint16_t port, const std::uint8_t* data, std::size_t size, bool aided);
  // STUN (carrier_stun.cpp).
  bool handle_stun(const std::uint8_t* data, std::size_t size, std::uint32_t ip, std::uint16_t port);
  void stun_step(std::uint64_t now);
  void resolve_servers(std::vector<std::string> entries);

  const UdpCarrierOptions options_;
  CarrierSink* const sink_;
  const int fd_;
  const std::uint16_t port_;
  std::mutex mutex_;
  std::map<int, Conn> conns_;
  int next_id_ = 1;
  std::uint64_t datagram_count_ = 0;
  std::vector<Event> events_;
  std::vector<std::uint8_t> buffer_;
  int wait_ms_ = 5;  // the next pass's wait for the socket: shorter while a paced sender waits
  std::atomic<bool> stop_{false};
  std::thread worker_;

  // STUN.
  std::mutex stun_start_mutex_;  // one start_stun at a time
  std::thread stun_thread_;
  int stun_state_ = kStunIdle;
  bool servers_resolved_ = false;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> stun_servers_;
  std::vector<std::string> stun_entries_;
  std::size_t stun_index_ = 0;
  bool stun_asked_ = false;  // a request went to the current server
  stun::TxId stun_tx_{};
  std::uint64_t stun_first_ = 0, stun_next_ = 0, stun_interval_ = 250;
  std::uint32_t public_ip_ = 0;
  std::uint16_t public_port_ = 0;
};

}  // namespace qvn::net
