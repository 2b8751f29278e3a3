// Test network peers shared by several test programs: coturn as a STUN server on loopback, and
// the UPnP home network in namespaces (upnp_lab.sh) with miniupnpd running in its router.
#pragma once

#include "net/stun.h"
#include "net/tests/peer.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace qvn::net::test {

// coturn as a plain STUN server on one loopback port; `prefix` runs it elsewhere (for example
// "ip netns exec NS").
struct Coturn {
  int port;
  Peer peer;
  Coturn(const TempFolder& dir, const std::string& tag, std::vector<std::string> prefix = {}) : port(free_port(true)) {
    std::vector<std::string> argv = {"turnserver", "-n", "--stun-only", "-L", "127.0.0.1", "-p", std::to_string(port), "--no-cli",
                 "--no-tls", "--no-dtls", "--log-file", "stdout", "--pidfile", dir.file(tag + ".pid"), "--db",
                 dir.file(tag + ".db")};
    argv.insert(argv.begin(), prefix.begin(), prefix.end());
    peer = Peer(argv, dir.file(tag + ".log"));
  }
  std::string entry() const { return "127.0.0.1:" + std::to_string(port); }
  // coturn logs no line when it listens: ask until it answers, within a bound.
  bool ready() {
    for (int i = 0; i < 50 && peer.running(); ++i)
      if (stun::query_blocking({entry()}, 200, 0)) return true;
    return false;
  }
};

// The UPnP lab: namespaces NAME-a, -b, -c (clients 192.168.77.10 to .12), NAME-r (the router,
// WAN address 11.0.0.2, miniupnpd) and NAME-w (the WAN side, no UPnP device). `skip` says why
// when it could not be built.
class UpnpLab {
 public:
  static inline const std::string kRoot = "http://192.168.77.1:5555/rootDesc.xml";

  UpnpLab() : dir_("upnp") {
    if (getuid() != 0) {
      skip = "not root: no network namespaces for the UPnP lab";
      return;
    }
    name_ = "qvn" + std::to_string(getpid());
    up_ = true;  // also a half-built lab is taken down again
    if (run_command({"sh", QVN_UPNP_LAB, "up", name_, dir_.path()}, dir_.file("lab.log"), 30s) != 0) {
      skip = "cannot build the network namespaces here: " + slurp(dir_.file("lab.log"));
      return;
    }
    daemon_ = Peer({"ip", "netns", "exec", name_ + "-r", "miniupnpd", "-d", "-f", dir_.file("miniupnpd.conf"), "-P",
                    dir_.file("miniupnpd.pid")},
                   dir_.file("miniupnpd.log"));
    if (!daemon_.wait_line("HTTP listening on port 5555")) skip = "miniupnpd did not start: " + daemon_.log_text();
  }
  ~UpnpLab() {
    daemon_.stop();
    if (up_) run_command({"sh", QVN_UPNP_LAB, "down", name_}, dir_.file("lab-down.log"), 30s);
  }
  UpnpLab(const UpnpLab&) = delete;
  UpnpLab& operator=(const UpnpLab&) = delete;

  std::string skip;
  const TempFolder& dir() const { return dir_; }
  // The argument list that runs `argv` in namespace `ns` (a, b, c, r or w).
  std::vector<std::string> in_ns(const std::string& ns, std::vector<std::string> argv) const {
    argv.insert(argv.begin(), {"ip", "netns", "exec", name_ + "-" + ns});
    return argv;
  }
  // Runs `argv` in namespace `ns` to its end; its output (and exit code into `code`).
  std::string run(const std::string& ns, const std::vector<std::string>& argv, int* code = nullptr) {
    std::string log = dir_.file("run-" + std::to_string(++runs_) + ".log");
    int rc = run_command(in_ns(ns, argv), log, 60s);
    if (code != nullptr) *code = rc;
    return slurp(log);
  }
  // The router's mappings as miniupnpc's own upnpc lists them from client b.
  std::string listing() { return run("b", {"upnpc", "-u", kRoot, "-l"}); }
  bool listed(const std::string& ext_port) {
    std::string padded = std::string(ext_port.size() < 5 ? 5 - ext_port.size() : 0, ' ') + ext_port;
    return listing().find("UDP " + padded + "->") != std::string::npos;
  }

 private:
  TempFolder dir_;
  std::string name_;
  bool up_ = false;
  Peer daemon_;
  int runs_ = 0;
};

}  // namespace qvn::net::test
