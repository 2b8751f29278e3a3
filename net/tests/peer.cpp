/*
 * Runs test servers as child processes and reaches them over loopback. A `Peer` owns one child's
 * pid, moves but never copies it, and stops the child when it is destroyed or replaced.
 * `wait_line` rereads the child's log file until a wanted line appears or the child exits. `Lobby`
 * starts the Python test lobby and reads its port from the "LISTEN " line in that log.
 * `tcp_connect` opens a plain loopback socket with time-outs.
 */
#include "net/tests/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

namespace qvn::net::test {

Peer::Peer(const std::vector<std::string>& argv, const std::string& log,
           const std::map<std::string, std::string>& env)
    : pid_(qvn::test::spawn_process(argv, env, {log, ""})), log_(log) {}

Peer::~Peer() { stop(); }

// The source's pid becomes -1, so its destructor's `stop()` returns at once and leaves the moved
// process running.
Peer::Peer(Peer&& o) noexcept : pid_(o.pid_), log_(std::move(o.log_)) { o.pid_ = -1; }

Peer& Peer::operator=(Peer&& o) noexcept {
  if (this != &o) {
    // The process held until now is stopped first; otherwise it would be left running with no
    // owner.
    stop();
    pid_ = o.pid_;
    log_ = std::move(o.log_);
    o.pid_ = -1;
  }
  return *this;
}

void Peer::stop() {
  if (pid_ <= 0) return;
  qvn::test::stop_group(pid_, 5s);
  pid_ = -1;
}

bool Peer::wait_line(const std::string& needle, std::string* line, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string text = slurp(log_);
    if (std::size_t at = text.find(needle); at != std::string::npos) {
      // The reported line runs from just after the last line feed before the match, or from the
      // start of the text.
      std::size_t start = text.rfind('\n', at);
      start = start == std::string::npos ? 0 : start + 1;
      std::size_t stop = text.find('\n', at);
      // Without a line feed after the match, the line is still being written. The loop waits for
      // it until the deadline, then takes the text to the end.
      if (stop == std::string::npos) {
        // The line is still being written: wait for its end.
        if (std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(5ms);
          continue;
        }
        stop = text.size();
      }
      if (line != nullptr) *line = text.substr(start, stop - start);
      return true;
    }
    // Once `waitpid` with WNOHANG has reaped the ended child, its pid is cleared so a later
    // `stop()` signals nothing.
    if (pid_ <= 0 || waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
}

Lobby::Lobby(const std::string& log, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {"/usr/bin/python3", QVN_TEST_LOBBY};
  argv.insert(argv.end(), args.begin(), args.end());
  for (const std::string& a : args) tls = tls || a == "--tls";
  peer = Peer(argv, log, env);
  std::string line;
  // substr(7) skips "LISTEN " and `atoi` reads the digits that follow. If the line never appears,
  // `port` stays 0.
  if (peer.wait_line("LISTEN ", &line, 20s)) port = std::atoi(line.substr(7).c_str());
}

std::string Lobby::url(const std::string& path) const {
  return std::string(tls ? "wss" : "ws") + "://" + (tls ? "localhost" : "127.0.0.1") + ":" + std::to_string(port) + path;
}

int tcp_connect(int port, int timeout_ms) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  // Milliseconds are split into seconds and microseconds, for example 1500 into {1, 500000}.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;  // as the WebSocket client does: no Nagle delay between handshake records
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace qvn::net::test
