// The https half of a connection: a TLS session on the connected socket.
#include "update/conn.h"

#include "net/tls.h"

namespace qvn::update::http {

Status Conn::start_tls(const std::string& host) {
  // The handshake gets the same per-wait time-out and deadline as the plain socket, so a silent
  // server ends it like any other stalled read.
  const Result<net::tls::Session*> session = net::tls::handshake(fd_, host, {timeout_ms_, deadline_});
  if (!session) return Failure{session.why()};
  tls_ = *session;
  return {};
}

bool Conn::tls_send(std::string_view bytes) { return net::tls::send_all(tls_, bytes.data(), bytes.size()); }

long Conn::tls_recv(char* into, std::size_t cap) { return net::tls::recv(tls_, into, cap); }

bool Conn::tls_has_pending() const { return net::tls::pending(tls_); }

void Conn::tls_limits() {
  // Before the handshake there is no session to update; start_tls hands the limits in force to the
  // handshake itself.
  if (tls_) net::tls::set_limits(tls_, {timeout_ms_, deadline_});
}

void Conn::close_tls() {
  net::tls::close(tls_);
  tls_ = nullptr;
}

}  // namespace qvn::update::http
