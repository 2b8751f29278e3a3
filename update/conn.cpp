#include "update/conn.h"

#include "common/i18n.h"
#include "net/tcp.h"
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

}  // namespace

Conn::~Conn() {
  close_tls();
  if (fd_ >= 0) ::close(fd_);
}

Status Conn::open(const std::string& host, std::uint16_t port, bool tls) {
  // The look-up and each address's attempt are bounded like every other wait: the system's
  // resolver may take a minute.
  const Result<int> connected = net::tcp_connect(host, port, deadline_, timeout_ms_);
  if (!connected) return Failure{connected.why()};
  fd_ = *connected;

  timeval tv{timeout_ms_ / 1000, (timeout_ms_ % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (tls) return start_tls(host);
  return {};
}

bool Conn::send_all(std::string_view bytes) {
  if (tls_) return tls_send(bytes);
  // Never a blocking write: while the server's window is full, wait for room as a read waits
  // for data, within the wait time and the deadline.
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    Stop reason;
    const int wait = wait_ms(&reason);
    if (wait == 0 || cancelled()) return false;
    pollfd p{fd_, POLLOUT, 0};
    int r = ::poll(&p, 1, std::min(wait, kCancelSliceMs));
    if (r < 0 && errno != EINTR) return false;
    if (r == 0 && wait <= kCancelSliceMs) return false;
  }
  return true;
}

void Conn::set_deadline(Deadline deadline) {
  deadline_ = deadline;
  tls_limits();
}

int Conn::wait_ms(Stop* reason) const {
  const int left = deadline_.left_ms(Clock::now());
  if (left < timeout_ms_) {
    *reason = Stop::kDeadline;
    return left;
  }
  *reason = Stop::kStalled;
  return timeout_ms_;
}

std::size_t Conn::receive(char* into, std::size_t cap, Stop* why) {
  // Wait for the socket in slices, looking at the cancel flag between them. A TLS session may
  // hold decrypted bytes already.
  if (!(tls_ && tls_has_pending())) {
    Stop reason;
    const Deadline until(Clock::now(), std::chrono::milliseconds(wait_ms(&reason)));
    for (;;) {
      if (cancelled()) {
        *why = Stop::kCancelled;
        return 0;
      }
      const int left = until.left_ms(Clock::now());
      if (left == 0) {
        *why = reason;
        return 0;
      }
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, std::min(left, kCancelSliceMs));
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
