#include "net/tcp.h"

#include "common/i18n.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace qvn::net {
namespace {

// Milliseconds to wait now: `per_wait_ms`, or what is left until `deadline` when that is less
// (at least 1, so that an address still gets its try).
int wait_ms(Deadline deadline, int per_wait_ms) {
  return std::clamp(deadline.left_ms(Clock::now()), 1, std::max(per_wait_ms, 1));
}

// A connected socket to `a` within `timeout_ms`, or -1.
int connect_one(const Address& a, int timeout_ms) {
  const int fd = ::socket(a.family, a.socktype | SOCK_CLOEXEC, a.protocol);
  if (fd < 0) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int pr;
    do pr = ::poll(&p, 1, timeout_ms);
    while (pr < 0 && errno == EINTR);
    int err = 0;
    socklen_t len = sizeof err;
    if (pr == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) r = 0;
  }
  if (r != 0) {
    ::close(fd);
    return -1;
  }
  // Blocking again: the callers bound every wait themselves (poll, receive time-outs, the TLS
  // session's limits).
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

Result<int> tcp_connect(const std::string& host, std::uint16_t port, Deadline deadline, int per_wait_ms,
                        const Lookup& lookup) {
  const Deadline lookup_until(Clock::now(), std::chrono::milliseconds(wait_ms(deadline, per_wait_ms)));
  Resolved found = resolve_within(host, port, AF_UNSPEC, SOCK_STREAM, std::min(deadline, lookup_until), lookup);
  if (!found) return Failure{found.why()};
  std::vector<const Address*> order;
  for (const Address& a : *found) order.push_back(&a);
  std::stable_partition(order.begin(), order.end(), [](const Address* a) { return a->family == AF_INET; });
  for (const Address* a : order) {
    const int fd = connect_one(*a, wait_ms(deadline, per_wait_ms));
    if (fd >= 0) return fd;
  }
  return Failure{tr_text("cannot connect to %s:%u", host, unsigned{port})};
}

}  // namespace qvn::net
