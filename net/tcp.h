// Opening a TCP connection to a name: the one way the lobby's WebSocket and the update's HTTP
// connect. Runs on the calling thread and blocks for at most the waits given (the look-up, then
// each address in turn); never on the frame thread.
#pragma once

#include "common/result.h"
#include "net/resolve.h"

#include <cstdint>
#include <string>

namespace qvn::net {

// A connected, blocking, close-on-exec TCP socket to `host`:`port` with TCP_NODELAY set. Every
// address the name has is tried in turn, IPv4 ones first, until one accepts; the look-up and each
// attempt wait at most `per_wait_ms` and never past `deadline`. Fails with "cannot connect to
// HOST:PORT" when none accepts, or with the look-up's failure.
[[nodiscard]] Result<int> tcp_connect(const std::string& host, std::uint16_t port, Deadline deadline,
                                      int per_wait_ms, const Lookup& lookup = system_lookup);

}  // namespace qvn::net
