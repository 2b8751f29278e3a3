#include "net/ws.h"

#include "common/i18n.h"
#include "net/tcp.h"
#include "net/tls.h"

#include <mbedtls/sha1.h>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <random>

namespace qvn::net::ws {

namespace {

// The fixed GUID that RFC 6455 appends to the client's key before hashing; both sides must use the
// same value for accept keys to match.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kMaxHandshakeAnswer = 8191;

std::once_flag g_startup_once;
std::mutex g_rng_mutex;

// Handshake keys and frame masks: one generator for the process, seeded on first use.
void random_bytes(std::uint8_t* out, std::size_t n) {
  std::lock_guard lock(g_rng_mutex);
  // The generator is created once, on the first call, from the steady clock; the mutex also
  // serializes every draw, because mt19937 is not thread-safe.
  static std::mt19937 rng(static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(rng() & 0xFF);
}

// Base64 with '=' padding: 16 nonce bytes give 24 characters (five full groups, then one byte
// padded with "=="), and a 20-byte SHA-1 digest gives 28.
std::string base64(const std::uint8_t* data, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < n; i += 3) {
    std::uint32_t v = std::uint32_t{data[i]} << 16;
    if (i + 1 < n) v |= std::uint32_t{data[i + 1]} << 8;
    if (i + 2 < n) v |= data[i + 2];
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

std::string accept_key(std::string_view key) {
  std::string input = std::string(key) + std::string(kGuid);
  std::uint8_t digest[20];
  mbedtls_sha1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base64(digest, sizeof digest);
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The value of header `name` (any case) in an HTTP message; empty when missing.
std::string header(std::string_view message, std::string_view name) {
  // The search runs on a lowercased copy for "\n" + name + ":", so only a name at the start of a
  // line matches; lowercasing keeps the length, so offsets in hay are valid in message.
  std::string hay = lower(message), needle = "\n" + lower(name) + ":";
  std::size_t at = hay.find(needle);
  if (at == std::string::npos) return {};
  std::size_t start = at + needle.size();
  std::size_t end = message.find('\n', start);
  std::string value(message.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  std::size_t lead = value.find_first_not_of(' ');
  return lead == std::string::npos ? std::string() : value.substr(lead);
}

using Clock = std::chrono::steady_clock;

// Writes every byte before `deadline`, waiting in poll while the peer's window is full. False
// when a write fails or the deadline passes first (a peer that never reads, or reads slowly).
bool plain_send(int fd, std::string_view bytes, Deadline deadline) {
  while (!bytes.empty()) {
    // MSG_DONTWAIT stops a send from blocking, so the wait happens in the poll below, bounded by
    // the deadline; MSG_NOSIGNAL makes a closed peer an error return.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
    const int left = deadline.left_ms(Clock::now());
    // When left_ms gives 0 the wait is over; otherwise poll waits up to that long for room in the
    // send buffer, and the loop then tries the send again.
    if (left == 0) return false;
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, left) < 0 && errno != EINTR) return false;
  }
  return true;
}

// A TLS session's writes keep to the deadline of its limits.
bool raw_send(int fd, tls::Session* s, std::string_view bytes, Deadline deadline) {
  if (s != nullptr) return tls::send_all(s, bytes.data(), bytes.size());
  return plain_send(fd, bytes, deadline);
}

int raw_recv(int fd, tls::Session* s, void* buf, std::size_t cap) {
  if (s != nullptr) return tls::recv(s, buf, cap);
  return static_cast<int>(::recv(fd, buf, cap, 0));
}

// Reads the server's answer to the opening handshake in blocks until its empty line, at most
// kMaxHandshakeAnswer bytes, all before `deadline`. Bytes after the empty line (frames the
// server sent at once) go to `early`. False when the connection ended, failed or timed out
// first (`answer` then holds what came).
bool read_handshake_answer(int fd, tls::Session* s, Deadline deadline, std::string& answer,
                           std::string& early) {
  char block[2048];
  for (;;) {
    // The check runs before each read, so frame bytes that arrived in the same block as the blank
    // line are split off into early.
    if (std::size_t end = answer.find("\r\n\r\n"); end != std::string::npos) {
      early = answer.substr(end + 4);
      answer.resize(end + 4);
      return true;
    }
    if (answer.size() > kMaxHandshakeAnswer) return false;
    int n;
    if (s != nullptr) {
      n = tls::recv(s, block, sizeof block);  // bounded by the session's limits
    } else {
      pollfd p{fd, POLLIN, 0};
      int left = deadline.left_ms(Clock::now());
      // A poll time-out, error or interruption counts as a failure; open_link then uses the
      // deadline to tell a time-out from a closed connection.
      if (left == 0 || ::poll(&p, 1, left) != 1) return false;
      n = static_cast<int>(::recv(fd, block, sizeof block, 0));
    }
    if (n <= 0) return false;
    answer.append(block, static_cast<std::size_t>(n));
  }
}

// fd_out and tls_out are written only on success; on every failure the session and socket opened
// here are closed before returning.
Status open_link(const std::string& host, std::uint16_t port, const std::string& path, bool use_tls, int timeout_ms,
                 int& fd_out, tls::Session*& tls_out, std::string& early) {
  startup();
  // One deadline for the whole opening: connect, TLS handshake and the server's answer.
  const Deadline deadline(Clock::now(), std::chrono::milliseconds(timeout_ms));
  const Result<int> connected = tcp_connect(host, port, deadline, timeout_ms);
  if (!connected) return Failure{connected.why()};
  const int fd = *connected;
  tls::Session* s = nullptr;
  if (use_tls) {
    const Result<tls::Session*> session = tls::handshake(fd, host, {timeout_ms, deadline});
    if (!session) {
      ::close(fd);
      return Failure{session.why()};
    }
    s = *session;
  }
  std::uint8_t nonce[16];
  random_bytes(nonce, sizeof nonce);
  std::string key = base64(nonce, sizeof nonce);
  std::string request = handshake_request(host, port, path, use_tls, key);
  // Every failure after this point goes through fail, which ends the session before it closes the
  // socket under it.
  auto fail = [&](Text text) -> Status {
    tls::close(s);
    ::close(fd);
    return Failure{std::move(text)};
  };
  if (!raw_send(fd, s, request, deadline)) return fail(tr_text("handshake send failed"));

  std::string answer;
  bool complete = read_handshake_answer(fd, s, deadline, answer, early);
  if (complete && handshake_accepted(answer, key)) {
    fd_out = fd;
    tls_out = s;
    return {};
  }
  // A time-out is reported first, then a close with nothing received; otherwise the message quotes
  // the first line of whatever came, e.g. "HTTP/1.1 403 Forbidden".
  if (!complete && deadline.expired(Clock::now()))
    return fail(tr_text("no complete answer to the handshake within %d ms", timeout_ms));
  if (answer.empty()) return fail(tr_text("no answer to the handshake (connection closed)"));
  // TRANSLATORS: %s is the server's status line ("HTTP/1.1 403 Forbidden").
  return fail(tr_text("handshake rejected: %s", answer.substr(0, answer.find('\r'))));
}

}  // namespace

void startup() {
  std::call_once(g_startup_once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

Result<int> client_connect(const std::string& host, std::uint16_t port, const std::string& path, int timeout_ms) {
  int fd = -1;
  tls::Session* s = nullptr;
  std::string early;
  // use_tls is false here, so s stays null, and the caller owns the returned descriptor.
  if (const Status opened = open_link(host, port, path, false, timeout_ms, fd, s, early); !opened)
    return Failure{opened.why()};
  return fd;
}

bool handshake_accepted(std::string_view answer, std::string_view key) {
  // 12 is the length of "HTTP/1.1 101"; any other status, or a missing or wrong
  // Sec-WebSocket-Accept, refuses the handshake.
  return answer.size() >= 12 && answer.starts_with("HTTP/1.1 101") &&
         header(answer, "Sec-WebSocket-Accept") == accept_key(key);
}

Status Conn::open(std::string_view url, int timeout_ms) {
  // Closing first means a reopened Conn never reads leftover early bytes or uses an old session.
  close();
  std::string host, path;
  std::uint16_t port = 0;
  bool use_tls = false;
  if (!parse_url(url, host, port, path, use_tls))
    return Failure{tr_text("bad lobby URL (need ws:// or wss://host[:port]/path): %s", url)};
  // Later send_all calls keep to the end of the opening until set_deadline replaces this deadline.
  send_deadline = Deadline(Clock::now(), std::chrono::milliseconds(timeout_ms));
  return open_link(host, port, path, use_tls, timeout_ms, fd, tls, early);
}

void Conn::close() {
  tls::close(tls);
  tls = nullptr;
  if (fd >= 0) ::close(fd);
  fd = -1;
  early.clear();
}

void Conn::set_deadline(Deadline deadline) {
  send_deadline = deadline;
  // A TLS session enforces its own limits, so the new deadline is passed to it as well; plain
  // sends read send_deadline on each call.
  if (tls != nullptr) tls::set_limits(tls, {deadline.left_ms(Clock::now()), deadline});
}

bool Conn::send_all(std::string_view bytes) {
  if (fd < 0) return false;
  return raw_send(fd, tls, bytes, send_deadline);
}

int Conn::recv(void* buf, std::size_t cap) {
  if (fd < 0) return -1;
  if (!early.empty()) {
    std::size_t n = std::min(cap, early.size());
    std::memcpy(buf, early.data(), n);
    early.erase(0, n);
    return static_cast<int>(n);
  }
  return raw_recv(fd, tls, buf, cap);
}

bool Conn::readable(int timeout_ms) {
  if (fd < 0) return false;
  // TLS may already hold decrypted bytes that no longer show on the socket, and poll alone would
  // miss them.
  if (!early.empty() || (tls != nullptr && tls::pending(tls))) return true;
  // poll, not select: a descriptor above FD_SETSIZE would overrun an fd_set.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

// For a 300-byte masked Text payload the frame is 0x81, then 0x80|126, then 0x01 0x2C, then four
// key bytes, then the payload XORed with key[i % 4]; the 14 reserved bytes cover the longest
// header (2 + 8 + 4).
std::string encode_frame(Opcode op, std::string_view payload, bool mask) {
  std::string f;
  f.reserve(payload.size() + 14);
  f += static_cast<char>(0x80 | static_cast<std::uint8_t>(op));
  const std::uint8_t mask_bit = mask ? 0x80 : 0;
  const std::uint64_t n = payload.size();
  if (n <= 125) {
    f += static_cast<char>(mask_bit | n);
  } else if (n <= 0xFFFF) {
    f += static_cast<char>(mask_bit | 126);
    f += static_cast<char>(n >> 8);
    f += static_cast<char>(n);
  } else {
    f += static_cast<char>(mask_bit | 127);
    for (int s = 56; s >= 0; s -= 8) f += static_cast<char>(n >> s);
  }
  if (!mask) return f.append(payload);
  std::uint8_t key[4];
  random_bytes(key, 4);
  f.append(reinterpret_cast<const char*>(key), 4);
  std::size_t at = f.size();
  f.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) f[at + i] = static_cast<char>(f[at + i] ^ key[i % 4]);
  return f;
}

// Each pass either takes one whole frame out of buf or returns false to wait for more bytes; once
// bad is set, every later call returns false.
bool Reader::next(Opcode& op, std::string& payload) {
  while (!bad) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(buf.data());
    if (buf.size() < 2) return false;
    const bool fin = b[0] & 0x80;
    const std::uint8_t code = b[0] & 0x0F;
    const bool masked = b[1] & 0x80;
    // A length of 126 or 127 means a 16-bit or a 64-bit big-endian length follows, so the header
    // is 2, 4 or 10 bytes, plus 4 when masked.
    std::uint64_t len = b[1] & 0x7F;
    std::size_t head = 2;
    if (len == 126) {
      if (buf.size() < 4) return false;
      len = std::uint64_t{b[2]} << 8 | b[3];
      head = 4;
    } else if (len == 127) {
      if (buf.size() < 10) return false;
      len = 0;
      for (int i = 2; i < 10; ++i) len = len << 8 | b[i];
      head = 10;
    }
    // The check comes before waiting for the payload, so an oversized announced length fails at
    // once instead of being buffered.
    if (len > max_len) {
      bad = true;
      return false;
    }
    const std::size_t key_at = head;
    if (masked) head += 4;
    if (buf.size() < head || buf.size() - head < len) return false;
    std::string data = buf.substr(head, static_cast<std::size_t>(len));
    if (masked)
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ b[key_at + i % 4]);
    buf.erase(0, head + static_cast<std::size_t>(len));

    // Opcodes with bit 3 set (Close, Ping, Pong) are control frames: they are returned alone, and
    // a partly built data message in msg is left as it is.
    if (code & 0x08) {
      op = static_cast<Opcode>(code);
      payload = std::move(data);
      return true;
    }
    // A nonzero data opcode starts a new message and drops any unfinished one; continuation frames
    // (code 0) append to the current one.
    if (code != 0) {
      msg_op = static_cast<Opcode>(code);
      msg.clear();
    }
    msg += data;
    if (msg.size() > max_len) {
      bad = true;
      return false;
    }
    // Example: a Text frame without FIN carrying "ab", then a Ping, then a final continuation
    // carrying "c" give the Ping first and then Text "abc".
    if (fin) {
      op = msg_op;
      payload = std::move(msg);
      msg.clear();
      return true;
    }
  }
  return false;
}

std::string handshake_request(std::string_view host, std::uint16_t port, std::string_view path, bool tls,
                              std::string_view key) {
  std::string host_line(host);
  // The port is added to Host only when it differs from the scheme's default: wss on 443 gives
  // "h", and ws on 8080 gives "h:8080".
  if (port != (tls ? 443 : 80)) host_line += ":" + std::to_string(port);
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + host_line +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(key) +
         "\r\nSec-WebSocket-Version: 13\r\nUser-Agent: qvn-lobby-client/1\r\n\r\n";
}

std::string server_handshake_response(std::string_view request) {
  std::string key = header(request, "Sec-WebSocket-Key");
  // Upgrade is compared ignoring case; a missing key or a different upgrade gives an empty answer.
  if (lower(header(request, "Upgrade")) != "websocket" || key.empty()) return {};
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
         accept_key(key) + "\r\n\r\n";
}

}  // namespace qvn::net::ws
