#include "update/conn.h"

#include "net/tls.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace qvn::update::http {

namespace {

// How often a wait for data looks at the cancel flag.
constexpr int kCancelSliceMs = 100;

int connect_one(const addrinfo* ai, int timeout_ms) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return -1;
  int fl = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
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
  ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Conn::~Conn() {
  close_tls();
  if (fd_ >= 0) ::close(fd_);
}

std::string Conn::open(const std::string& host, std::uint16_t port, bool tls) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    if (list) ::freeaddrinfo(list);
    return "cannot resolve " + host;
  }
  std::vector<const addrinfo*> order;
  for (const addrinfo* a = list; a; a = a->ai_next) order.push_back(a);
  std::stable_partition(order.begin(), order.end(), [](const addrinfo* a) { return a->ai_family == AF_INET; });
  for (const addrinfo* a : order) {
    Stop reason;
    if ((fd_ = connect_one(a, std::max(wait_ms(&reason), 1))) >= 0) break;
  }
  ::freeaddrinfo(list);
  if (fd_ < 0) return "cannot connect to " + host + ":" + service;

  timeval tv{timeout_ms_ / 1000, (timeout_ms_ % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (tls) return start_tls(host);
  return {};
}

bool Conn::send_all(std::string_view bytes) {
  if (tls_) return tls_send(bytes);
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

void Conn::set_deadline(Clock::time_point deadline) {
  deadline_ = deadline;
  tls_limits();
}

int Conn::wait_ms(Stop* reason) const {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
  if (left < timeout_ms_) {
    *reason = Stop::kDeadline;
    return int(std::max<long long>(left, 0));
  }
  *reason = Stop::kStalled;
  return timeout_ms_;
}

std::size_t Conn::receive(char* into, std::size_t cap, Stop* why) {
  // Wait for the socket in slices, looking at the cancel flag between them. A TLS session may
  // hold decrypted bytes already.
  if (!(tls_ && tls_has_pending())) {
    Stop reason;
    const auto until = Clock::now() + std::chrono::milliseconds(wait_ms(&reason));
    for (;;) {
      if (cancelled()) {
        *why = Stop::kCancelled;
        return 0;
      }
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) {
        *why = reason;
        return 0;
      }
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, int(std::min<long long>(left, kCancelSliceMs)));
      if (r > 0) break;
      if (r < 0 && errno != EINTR) {
        *why = Stop::kFailed;
        return 0;
      }
    }
  }
  long n;
  if (tls_) {
    n = tls_recv(into, cap);  // bounded inside a record by the session's limits
    if (n == net::tls::kTimedOut) {
      *why = past_deadline() ? Stop::kDeadline : Stop::kStalled;
      return 0;
    }
  } else {
    do n = ::recv(fd_, into, cap, 0);
    while (n < 0 && errno == EINTR);
  }
  if (n > 0) return std::size_t(n);
  *why = n == 0 ? Stop::kEnd : Stop::kFailed;
  return 0;
}

}  // namespace qvn::update::http
