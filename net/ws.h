// A small WebSocket (RFC 6455) client for the lobby: ws:// over TCP, wss:// over a TLS session.
//
// A lobby exchange: Conn::open; send_all(encode_frame(Text, json, true)); a loop of
// readable(50), recv appended to a Reader's buf and Reader::next; send_all of an empty masked
// Close frame; close. A Conn and its Reader belong to one thread at a time. After the opening
// handshake a bare recv blocks without limit: call it only after readable said true.
#pragma once

#include "common/deadline.h"
#include "common/result.h"
#include "net/url.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::net::tls {
struct Session;
}

namespace qvn::net::ws {

enum class Opcode : std::uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

inline constexpr std::uint64_t kLobbyMaxMessage = 0x100000;  // 1 MiB

// Once per process: a write to a closed socket gives an error instead of SIGPIPE.
void startup();

// Opens a plain (never TLS) WebSocket to host:port with the request path within `timeout_ms`
// (the name's look-up included); its socket, or why not.
Result<int> client_connect(const std::string& host, std::uint16_t port, const std::string& path, int timeout_ms);

struct Conn {
  int fd = -1;                  // -1 when closed
  tls::Session* tls = nullptr;  // wss:// only
  std::string early;            // bytes that came with the handshake answer, read first
  // No send waits past it: the end of the opening, then what set_deadline gives.
  Deadline send_deadline = Deadline::at({});

  Conn() = default;
  ~Conn() { close(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Closes what the Conn held, then looks the host up, connects, runs TLS for wss:// and the
  // opening handshake, all of it within `timeout_ms` (the server's answer is read in blocks,
  // whatever its pace). A one-line failure ("cannot resolve h (no answer within 5 s)", "cannot
  // connect to h:p", "handshake rejected: HTTP/1.1 403 Forbidden", a TLS text...) leaves
  // nothing open.
  Status open(std::string_view url, int timeout_ms);
  // Ends the TLS session and closes the socket; harmless when closed.
  void close();
  // False when closed or when not every byte went out before the deadline (a peer that does
  // not read, or reads slowly, holds it no longer).
  [[nodiscard]] bool send_all(std::string_view bytes);
  // No later read or send waits past `deadline`, inside a TLS record too (a peer that sends
  // part of a record and then nothing), nor the close.
  void set_deadline(Deadline deadline);
  // > 0 bytes read; 0 the peer closed; < 0 an error or (TLS) a wait past the deadline; -1 when
  // closed. Call it after readable said true: a plain socket's read has no time-out.
  int recv(void* buf, std::size_t cap);
  // Whether recv has something (or an end) to report within `timeout_ms`.
  bool readable(int timeout_ms);
};

// One final frame; `mask` (always for a client) draws a fresh 4-byte key.
std::string encode_frame(Opcode op, std::string_view payload, bool mask);

// Incremental frame reader. Feed received bytes into `buf`, then call next until it is false.
struct Reader {
  std::string buf;                 // received bytes not yet consumed
  std::string msg;                 // a fragmented data message being assembled
  Opcode msg_op = Opcode::kText;    // its opcode
  std::uint64_t max_len = kLobbyMaxMessage;  // largest frame payload and assembled message
  bool bad = false;                // sticky: a frame or message over max_len was seen

  // The next complete message: control frames (Close, Ping, Pong) at once, even between the
  // fragments of a data message; data messages whole. Nothing is answered automatically.
  bool next(Opcode& op, std::string& payload);
};

// The client's opening handshake request for `path` on host:port with the base64 `key`.
std::string handshake_request(std::string_view host, std::uint16_t port, std::string_view path, bool tls,
                              std::string_view key);
// Whether the server's answer (up to its blank line) accepts the handshake made with `key`.
bool handshake_accepted(std::string_view answer, std::string_view key);

// The server's answer to an opening handshake request; empty when it is not an upgrade.
std::string server_handshake_response(std::string_view request);

}  // namespace qvn::net::ws
