// Real peers for the network tests: server processes on loopback started and stopped by the
// tests. Their folders, the processes themselves and the test certificate authority come from
// common/testing.
#pragma once

#include "common/testing/spawn.h"
#include "common/testing/temp_folder.h"
#include "common/testing/test_ca.h"
#include "common/testing/text_file.h"
#include "common/testing/udp.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace qvn::net::test {

using namespace std::chrono_literals;

using qvn::test::free_port;
using qvn::test::TempFolder;
using qvn::test::TestCa;

inline std::string slurp(const std::string& path) { return qvn::test::read_text(path); }
inline void write_file(const std::string& path, const std::string& text) { (void)qvn::test::write_text(path, text); }

// One server process in its own process group, standard output and error into `log`.
// Stopped (SIGTERM, then SIGKILL after a bound) on destruction.
class Peer {
 public:
  Peer() = default;
  Peer(const std::vector<std::string>& argv, const std::string& log,
       const std::map<std::string, std::string>& env = {});
  ~Peer();
  Peer(Peer&& o) noexcept;
  Peer& operator=(Peer&& o) noexcept;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Polls the log until a line containing `needle` appears (the whole line into `line`),
  // within `limit`. False when it does not, or the process ended first.
  bool wait_line(const std::string& needle, std::string* line = nullptr,
                 std::chrono::milliseconds limit = 10s);
  std::string log_text() const { return slurp(log_); }
  void stop();

 private:
  int pid_ = -1;
  std::string log_;
};

// Runs a command to its end (bounded by `limit`) with the environment changed by `env` (an
// empty value removes a variable); its exit code, -1 when it had to be killed. Standard output
// goes to `log`, standard error too unless `err_log` names another file.
inline int run_command(const std::vector<std::string>& argv, const std::string& log,
                       std::chrono::milliseconds limit = 60s, const std::map<std::string, std::string>& env = {},
                       const std::string& err_log = "") {
  return qvn::test::run_command(argv, {log, err_log}, limit, env);
}

// The test lobby (lobby.py, on /usr/bin/python3 with python3-websockets) on a free loopback
// port, with `args` (--behave MODE, --tls CERT KEY, ...). `port` is 0 when it did not start.
struct Lobby {
  Peer peer;
  int port = 0;
  bool tls = false;
  Lobby(const std::string& log, const std::vector<std::string>& args = {},
        const std::map<std::string, std::string>& env = {});
  std::string url(const std::string& path = "/lobby") const;
};

// A TCP connection to 127.0.0.1:port with send and receive time-outs and no Nagle delay; -1 on
// failure.
int tcp_connect(int port, int timeout_ms = 5000);

}  // namespace qvn::net::test
