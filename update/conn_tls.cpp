// The https half of a connection. This build has no TLS sessions yet.
#include "update/conn.h"

namespace qvn::net::http {

std::string Conn::start_tls(const std::string&) { return "https is not available in this build"; }
bool Conn::tls_send(std::string_view) { return false; }
long Conn::tls_recv(char*, std::size_t) { return -1; }
bool Conn::tls_has_pending() const { return false; }
void Conn::close_tls() {}

}  // namespace qvn::net::http
