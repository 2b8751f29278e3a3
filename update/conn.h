// One client connection of the HTTP client: a TCP socket, optionally wrapped in TLS, with a
// receive buffer read line by line or in pieces. Internal to update/.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::net::tls {
struct Session;
}

namespace qvn::net::http {

enum class LineRead { kOk, kEnd, kTooLong };

class Conn {
 public:
  static constexpr std::size_t kReadStep = 16384;

  Conn(const std::atomic<bool>* cancel, int timeout_ms) : cancel_(cancel), timeout_ms_(timeout_ms) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Resolves and connects (IPv4 addresses first), then runs the TLS handshake when `tls`.
  // Empty text on success, else the error.
  std::string open(const std::string& host, std::uint16_t port, bool tls);
  bool send_all(std::string_view bytes);

  // One read of at most kReadStep bytes into the buffer. False when nothing came: the end of
  // the stream (at_end), a failure, a time-out or cancellation.
  bool fill();
  // A line without its line feed and one carriage return before it. kTooLong when more than
  // kReadStep bytes wait without a line feed.
  LineRead read_line(std::string& line);

  const char* data() const { return buf_.data() + pos_; }
  std::size_t available() const { return buf_.size() - pos_; }
  void consume(std::size_t n) { pos_ += n; }
  bool at_end() const { return eof_ && !failed_; }
  bool cancelled() const { return cancel_ && cancel_->load(); }

 private:
  enum class Wait { kReady, kTimeout, kCancelled, kError };
  Wait wait_readable();
  // The TLS half (conn_tls.cpp).
  std::string start_tls(const std::string& host);
  bool tls_send(std::string_view bytes);
  long tls_recv(char* into, std::size_t cap);
  bool tls_has_pending() const;
  void close_tls();

  int fd_ = -1;
  tls::Session* tls_ = nullptr;
  std::string buf_;
  std::size_t pos_ = 0;
  bool eof_ = false;
  bool failed_ = false;
  const std::atomic<bool>* cancel_;
  int timeout_ms_;
};

}  // namespace qvn::net::http
