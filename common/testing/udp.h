// A UDP socket bound to 127.0.0.1 at a port the kernel picks: a peer, a stand-in server or a
// port known to be taken, for the network tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qvn::test {

class LoopbackUdp {
 public:
  // Aborts with a message when no socket can be bound: no network test can run without one.
  LoopbackUdp();
  ~LoopbackUdp();
  LoopbackUdp(const LoopbackUdp&) = delete;
  LoopbackUdp& operator=(const LoopbackUdp&) = delete;

  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }  // host byte order
  // Sends one datagram to 127.0.0.1:`port` (host byte order); false when it was not sent.
  bool send_to(std::uint16_t port, const void* data, std::size_t size) const;
  // One datagram within `ms` milliseconds (its sender's port, host order, into `from_port`), or an
  // empty vector.
  std::vector<std::uint8_t> receive(int ms, std::uint16_t* from_port = nullptr) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port for UDP (or TCP when `udp` is false) that was free a moment ago: bound, read
// and closed again. -1 when none could be bound.
int free_port(bool udp);

}  // namespace qvn::test
