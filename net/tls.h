// TLS 1.2 client sessions on an already connected TCP socket (Mbed TLS 3).
//
// The server certificate and its name are checked against a CA bundle: $SSL_CERT_FILE when set,
// else the system's bundle. QVN_LOBBY_TLS_INSECURE=1 skips the check, but only for the host
// names "127.0.0.1" and "localhost" (a local test server with a self-made certificate).
//
// Every wait for the peer has a bound: each wait lasts at most the session's wait time and ends
// at its deadline, inside a record too (a peer that sends part of a record and then nothing
// cannot hold a read). Sends keep to the same limits: a write waits for room in the socket no
// longer than the wait time and never past the deadline (a peer that never reads). The socket is never
// opened or closed here. A session belongs to one thread at a time; sessions may be opened from
// several threads at once.
#pragma once

#include "common/deadline.h"
#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn::net::tls {

struct Session;

using Clock = std::chrono::steady_clock;

// What bounds the waits of a session: no single wait longer than `wait_ms`, none past
// `deadline` (none by default).
struct Limits {
  int wait_ms = 15000;
  Deadline deadline;
};

// The whole client handshake on `fd` for `host` (used for SNI and the certificate's name),
// within `limits`: the session, or a one-line failure such as "TLS: handshake with h failed:
// ..." (the library's "operation timed out" when a limit ended it) with nothing left allocated;
// the socket stays open for the caller. The session keeps the limits for its reads.
Result<Session*> handshake(int fd, const std::string& host, const Limits& limits);
// The same with the socket's receive time-out (SO_RCVTIMEO, 0 for none) as the wait time.
Result<Session*> handshake(int fd, const std::string& host);

// Replaces the limits of the session's later reads.
void set_limits(Session* s, const Limits& limits);

// Writes every byte within the session's limits; false as soon as a write fails or a wait for
// room reaches a limit.
[[nodiscard]] bool send_all(Session* s, const void* data, std::size_t len);

inline constexpr int kTimedOut = -2;

// > 0: that many decrypted bytes. 0: the peer ended the session (close-notify, or the orderly
// end of its TCP stream). kTimedOut: a wait reached its limit. -1: any other
// failure (a reset, a cut record, a TLS error; TLS errors are also reported on standard error
// as "TLS decrypt failed: ...").
int recv(Session* s, void* buf, std::size_t cap);

// True when decrypted bytes wait in the session, or when the peer has ended it (so that a
// caller polling the socket still calls recv and sees the 0).
bool pending(const Session* s);

// Sends a close-notify unless the peer already ended the session (waiting for room only within
// the limits: after the deadline only what the socket takes at once), frees it. Null does nothing.
void close(Session* s);

// Reads SSL_CERT_FILE and QVN_LOBBY_TLS_INSECURE now, once for the process: call it at start-up,
// before any thread may start a session (the environment is never read again).
void read_environment();

// The CA bundle loaded for verification, or empty when none could be loaded (or none was
// needed yet). Loaded once per process.
std::string ca_bundle_path();

}  // namespace qvn::net::tls
