// TLS 1.2 client sessions on an already connected TCP socket (Mbed TLS 3).
//
// The server certificate and its name are checked against a CA bundle: $SSL_CERT_FILE when set,
// else the system's bundle. QVN_LOBBY_TLS_INSECURE=1 skips the check, but only for the host
// names "127.0.0.1" and "localhost" (a local test server with a self-made certificate).
//
// The socket's own send and receive time-outs bound every blocking step, the handshake
// included. The socket is never opened or closed here. A session belongs to one thread at a
// time; sessions may be opened from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn::net::tls {

struct Session;

// The whole client handshake on `fd` for `host` (used for SNI and the certificate's name).
// Null on failure, with a one-line text in `err` such as "TLS: handshake with h failed: ..."
// and nothing left allocated; the socket stays open for the caller.
Session* handshake(int fd, const std::string& host, std::string& err);

// Writes every byte; false as soon as a write fails.
bool send_all(Session* s, const void* data, std::size_t len);

// > 0: that many decrypted bytes. 0: the session is over (close-notify, end of stream, or a
// failed socket read, which includes the receive time-out). -1: another TLS error, also
// reported on standard error as "TLS decrypt failed: ...".
int recv(Session* s, void* buf, std::size_t cap);

// True when decrypted bytes wait in the session, or when the peer has ended it (so that a
// caller polling the socket still calls recv and sees the 0).
bool pending(const Session* s);

// Sends a close-notify unless the peer already ended the session, frees it. Null does nothing.
void close(Session* s);

// The CA bundle loaded for verification, or empty when none could be loaded (or none was
// needed yet). Loaded once per process.
std::string ca_bundle_path();

}  // namespace qvn::net::tls
