// A small UDP server inside the test process, and STUN answers built by hand: for what real
// STUN servers never send (malformed answers, another mapping, answers from elsewhere).
#pragma once

#include "common/testing/udp.h"
#include "net/stun.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvn::net::test {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t addr(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a.s_addr;
}

// A STUN answer for `request`'s transaction: the type, then the attributes as given.
inline Bytes answer(const Bytes& request, std::uint16_t type, const Bytes& attrs) {
  Bytes m(20);
  m[0] = static_cast<std::uint8_t>(type >> 8);
  m[1] = static_cast<std::uint8_t>(type);
  m[2] = static_cast<std::uint8_t>(attrs.size() >> 8);
  m[3] = static_cast<std::uint8_t>(attrs.size());
  std::memcpy(&m[4], request.data() + 4, 16);  // cookie and transaction id
  m.insert(m.end(), attrs.begin(), attrs.end());
  return m;
}

// An address attribute: MAPPED-ADDRESS (0x0001) or XOR-MAPPED-ADDRESS (0x0020), IPv4.
inline Bytes addr_attr(std::uint16_t type, const char* ip, std::uint16_t port) {
  Bytes a = {static_cast<std::uint8_t>(type >> 8), static_cast<std::uint8_t>(type), 0, 8, 0, 1};
  std::uint32_t host = ntohl(addr(ip));
  if (type == 0x0020) {
    port ^= 0x2112;
    host ^= stun::kMagicCookie;
  }
  a.push_back(static_cast<std::uint8_t>(port >> 8));
  a.push_back(static_cast<std::uint8_t>(port));
  for (int s = 24; s >= 0; s -= 8) a.push_back(static_cast<std::uint8_t>(host >> s));
  return a;
}

// A UDP server on loopback answering each datagram through `reply` (request, sender) with the
// datagrams to send back, from its own socket or, when `via_other` is set, from a second one.
class FakeUdpServer {
 public:
  using Reply = std::function<std::vector<Bytes>(const Bytes&)>;
  explicit FakeUdpServer(Reply reply, bool via_other = false) : reply_(std::move(reply)) {
    if (via_other) other_ = std::make_unique<qvn::test::LoopbackUdp>();
    fd_ = socket_.fd();
    other_fd_ = other_ ? other_->fd() : -1;
    port_ = socket_.port();
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeUdpServer() {
    stop_ = true;
    thread_.join();
  }
  std::string entry() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::int64_t> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  void serve() {
    while (!stop_) {
      fd_set rd;
      FD_ZERO(&rd);
      FD_SET(fd_, &rd);
      timeval tv{0, 20000};
      if (select(fd_ + 1, &rd, nullptr, nullptr, &tv) <= 0) continue;
      std::uint8_t buf[1500];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      {
        std::lock_guard lock(mutex_);
        arrivals_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
      }
      for (const Bytes& out : reply_(Bytes(buf, buf + n)))
        sendto(other_fd_ >= 0 ? other_fd_ : fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
  Reply reply_;
  qvn::test::LoopbackUdp socket_;
  std::unique_ptr<qvn::test::LoopbackUdp> other_;
  int fd_ = -1, other_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::int64_t> arrivals_;
  std::thread thread_;
};


// A STUN server that answers every request with the mapping `ip`:`port`.
inline FakeUdpServer::Reply stun_reply(const char* ip, std::uint16_t port) {
  return [ip, port](const Bytes& req) { return std::vector<Bytes>{answer(req, 0x0101, addr_attr(0x0020, ip, port))}; };
}

}  // namespace qvn::net::test
