// coturn as a TURN server for the relay tests: on loopback, or inside a network namespace of the
// NAT lab (`prefix` "ip netns exec NS"), with the test's own options and no configuration file.
#pragma once

#include <string>
#include <vector>

#include "net/stun.h"
#include "net/tests/peer.h"

namespace qvn::net::test {

struct TurnServer {
  std::string ip;
  int port;
  Peer peer;
  // `options`: the credentials and limits, for example {"-a", "-u", "alice:pw", "-r", "lab"}.
  TurnServer(const TempFolder& dir, const std::string& tag, const std::string& ip_, int port_,
             const std::vector<std::string>& options, const std::vector<std::string>& prefix = {})
      : ip(ip_), port(port_) {
    std::vector<std::string> argv = prefix;
    for (const char* a : {"turnserver", "-n", "--no-cli", "--no-tls", "--no-dtls", "--log-file", "stdout"})
      argv.push_back(a);
    for (const std::string& a : {std::string("-L"), ip, std::string("-E"), ip, std::string("-p"),
                                 std::to_string(port), std::string("--pidfile"), dir.file(tag + ".pid"),
                                 std::string("--db"), dir.file(tag + ".db")})
      argv.push_back(a);
    argv.insert(argv.end(), options.begin(), options.end());
    peer = Peer(argv, dir.file(tag + ".log"));
  }
  std::string entry() const { return ip + ":" + std::to_string(port); }
  // coturn logs no line when it listens: a STUN Binding from the test's own namespace is asked
  // until it answers, within a bound (only where the test can reach the server's address).
  bool ready() {
    for (int i = 0; i < 50 && peer.running(); ++i)
      if (stun::query_blocking({entry()}, 200, 0)) return true;
    return false;
  }
};

}  // namespace qvn::net::test
