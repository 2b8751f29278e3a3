// One client connection of the HTTP client: a TCP socket, optionally wrapped in TLS, read as a
// ByteSource. Every wait is bounded: by the wait time (no byte for that long ends the read)
// and by the connection's deadline, which the caller may move. Internal to update/.
#pragma once

#include "common/deadline.h"
#include "update/http_read.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::net::tls {
struct Session;
}

namespace qvn::update::http {

using Clock = std::chrono::steady_clock;

class Conn : public ByteSource {
 public:
  Conn(const std::atomic<bool>* cancel, int timeout_ms, Deadline deadline)
      : cancel_(cancel), timeout_ms_(timeout_ms), deadline_(deadline) {}
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Resolves (within the next wait's bound: "cannot resolve HOST (no answer within 15 s)") and
  // connects (IPv4 addresses first), then runs the TLS handshake when `tls`.
  Status open(const std::string& host, std::uint16_t port, bool tls);
  // Never blocks: waits for room in the socket as a read waits for bytes (the wait time, the
  // deadline, the cancel flag). False when not every byte went out.
  bool send_all(std::string_view bytes);

  // From now on no wait goes past `deadline`.
  void set_deadline(Deadline deadline);
  bool past_deadline() const { return deadline_.expired(Clock::now()); }
  bool cancelled() const override { return cancel_ && cancel_->load(); }

 protected:
  std::size_t receive(char* into, std::size_t cap, Stop* why) override;

 private:
  // The time the next wait may take, in ms (at least 0), and what ends it when it runs out.
  int wait_ms(Stop* reason) const;
  // The TLS half (conn_tls.cpp).
  Status start_tls(const std::string& host);
  bool tls_send(std::string_view bytes);
  long tls_recv(char* into, std::size_t cap);
  bool tls_has_pending() const;
  void tls_limits();
  void close_tls();

  int fd_ = -1;
  net::tls::Session* tls_ = nullptr;
  const std::atomic<bool>* cancel_;
  int timeout_ms_;
  Deadline deadline_;
};

}  // namespace qvn::update::http
