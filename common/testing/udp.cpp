/*
 * Binds loopback sockets to port 0 so the kernel picks a port, then reads that port back;
 * LoopbackUdp keeps one datagram socket for its lifetime, while free_port closes its socket at
 * once and returns only the number.
 */
#include "common/testing/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qvn::test {

namespace {

// A socket of `type` bound to 127.0.0.1 at a kernel-chosen port; -1 on failure.
int bind_loopback(int type, std::uint16_t* port) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

}  // namespace

LoopbackUdp::LoopbackUdp() {
  fd_ = bind_loopback(SOCK_DGRAM, &port_);
  if (fd_ < 0) {
    std::fprintf(stderr, "test: cannot bind a UDP socket on 127.0.0.1: %s\n", std::strerror(errno));
    std::abort();
  }
}

LoopbackUdp::~LoopbackUdp() { ::close(fd_); }

bool LoopbackUdp::send_to(std::uint16_t port, const void* data, std::size_t size) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  return ::sendto(fd_, data, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == static_cast<ssize_t>(size);
}

std::vector<std::uint8_t> LoopbackUdp::receive(int ms, std::uint16_t* from_port) const {
  pollfd p{fd_, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both give an empty vector, as an empty datagram also does.
  if (::poll(&p, 1, ms) <= 0) return {};
  // 65536 bytes holds any UDP payload, so recvfrom never cuts a datagram short.
  std::vector<std::uint8_t> buffer(65536);
  sockaddr_in from{};
  socklen_t n = sizeof from;
  const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &n);
  if (got < 0) return {};
  // from_port is written only when a datagram arrived; on timeout or error it keeps its old value.
  if (from_port) *from_port = ntohs(from.sin_port);
  buffer.resize(static_cast<std::size_t>(got));
  return buffer;
}

int free_port(bool udp) {
  std::uint16_t port = 0;
  const int fd = bind_loopback(udp ? SOCK_DGRAM : SOCK_STREAM, &port);
  if (fd < 0) return -1;
  ::close(fd);
  // Another process may take the port between this close and the caller's own bind.
  return port;
}

}  // namespace qvn::test
