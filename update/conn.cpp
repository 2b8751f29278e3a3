#include "update/conn.h"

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

namespace qvn::net::http {

namespace {

using Clock = std::chrono::steady_clock;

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
  for (const addrinfo* a : order)
    if ((fd_ = connect_one(a, timeout_ms_)) >= 0) break;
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

Conn::Wait Conn::wait_readable() {
  if (tls_ && tls_has_pending()) return Wait::kReady;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    if (cancelled()) return Wait::kCancelled;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::kTimeout;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, int(std::min<long long>(left, kCancelSliceMs)));
    if (r > 0) return Wait::kReady;
    if (r < 0 && errno != EINTR) return Wait::kError;
  }
}

bool Conn::fill() {
  if (eof_ || failed_) return false;
  if (pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  switch (wait_readable()) {
    case Wait::kReady: break;
    case Wait::kTimeout:
      // A TLS session reports a receive time-out as the end of its stream; a plain socket as
      // an error. Both read the same here.
      (tls_ ? eof_ : failed_) = true;
      return false;
    case Wait::kCancelled:
    case Wait::kError: failed_ = true; return false;
  }
  std::size_t old = buf_.size();
  buf_.resize(old + kReadStep);
  long n;
  if (tls_) {
    n = tls_recv(buf_.data() + old, kReadStep);
  } else {
    do n = ::recv(fd_, buf_.data() + old, kReadStep, 0);
    while (n < 0 && errno == EINTR);
  }
  buf_.resize(old + std::size_t(std::max(n, 0L)));
  if (n == 0) eof_ = true;
  if (n < 0) failed_ = true;
  return n > 0;
}

LineRead Conn::read_line(std::string& line) {
  std::size_t scanned = pos_;
  for (;;) {
    std::size_t nl = buf_.find('\n', scanned);
    if (nl != std::string::npos && nl - pos_ > kReadStep) return LineRead::kTooLong;
    if (nl != std::string::npos) {
      std::size_t end = nl;
      if (end > pos_ && buf_[end - 1] == '\r') --end;
      line.assign(buf_, pos_, end - pos_);
      pos_ = nl + 1;
      return LineRead::kOk;
    }
    if (available() > kReadStep) return LineRead::kTooLong;
    scanned = buf_.size() - pos_;  // offset kept across the compaction in fill()
    if (!fill()) return LineRead::kEnd;
    scanned += pos_;
  }
}

}  // namespace qvn::net::http
