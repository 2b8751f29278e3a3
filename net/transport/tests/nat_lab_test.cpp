// Every pair of players connects: in the NAT lab (nat_lab.sh) each of {no NAT, cone, symmetric}
// meets each of them, directly by punching where that works and through coturn where it cannot,
// and exchanges 4 MiB and small messages both ways. A relay that dies ends its connection with
// TimedOut. Needs root (network namespaces); skipped elsewhere.
//
// The carriers live in this process: each gets a socket made inside its player's namespace.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "net/transport/tests/carrier_pair.h"
#include "net/transport/tests/turn_server.h"

namespace qvn::net {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kServerIp = "11.0.0.1";
constexpr int kServerPort = 3478;

// A UDP socket bound to any port inside namespace `ns`, or -1.
int socket_in(const std::string& ns) {
  int fd = -1;
  std::thread([&] {
    const int nsfd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsfd < 0) return;
    const bool entered = ::setns(nsfd, CLONE_NEWNET) == 0;
    ::close(nsfd);
    if (!entered) return;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      ::close(fd);
      fd = -1;
    }
  }).join();
  return fd;
}

class NatLab {
 public:
  NatLab() : dir_("nat-lab") {
    if (getuid() != 0) {
      skip = "not root: no network namespaces for the NAT lab";
      return;
    }
    const char* given = std::getenv("QVN_NAT_LAB");
    name_ = given && *given ? given : "qvl" + std::to_string(getpid());
    up_ = true;  // also a half-built lab is taken down again
    if (test::run_command({"sh", QVN_NAT_LAB_SCRIPT, "up", name_}, dir_.file("lab.log"), std::chrono::seconds(30)) != 0) {
      skip = "cannot build the network namespaces here: " + test::slurp(dir_.file("lab.log"));
      return;
    }
    // No relaying to the players' private ranges or loopback; small quotas.
    server_.emplace(dir_, "turn", kServerIp, kServerPort,
                    std::vector<std::string>{"-a", "-u", "alice:pw", "-r", "lab", "--user-quota", "8",
                                             "--total-quota", "16", "--no-multicast-peers",
                                             "--denied-peer-ip=10.0.0.0-10.255.255.255",
                                             "--denied-peer-ip=172.16.0.0-172.31.255.255",
                                             "--denied-peer-ip=192.168.0.0-192.168.255.255",
                                             "--denied-peer-ip=127.0.0.0-127.255.255.255"},
                    std::vector<std::string>{"ip", "netns", "exec", name_ + "-net"});
    if (!server_ready()) skip = "coturn did not answer in the lab: " + server_->peer.log_text();
  }
  ~NatLab() {
    if (server_) server_->peer.stop();
    if (up_) test::run_command({"sh", QVN_NAT_LAB_SCRIPT, "down", name_}, dir_.file("down.log"), std::chrono::seconds(30));
  }
  NatLab(const NatLab&) = delete;
  NatLab& operator=(const NatLab&) = delete;

  std::string ns(const std::string& player) const { return name_ + "-" + player; }
  std::string entry() const { return server_->entry(); }
  void stop_server() { server_->peer.stop(); }
  std::string skip;

 private:
  bool server_ready() {
    const int fd = socket_in(ns("o1"));
    if (fd < 0) return false;
    in_addr a{};
    inet_pton(AF_INET, kServerIp.c_str(), &a);
    bool ok = false;
    for (int i = 0; i < 50 && !ok && server_->peer.running(); ++i)
      ok = stun::query_one(fd, a.s_addr, htons(kServerPort), 200, nullptr, nullptr);
    ::close(fd);
    return ok;
  }

  test::TempFolder dir_;
  std::string name_;
  bool up_ = false;
  std::optional<test::TurnServer> server_;
};

struct Outcome {
  bool connected = false;
  bool relayed = false;
  double ms_to_connected = 0;
};

UdpCarrierOptions lab_options(int fd) {
  UdpCarrierOptions o;
  o.socket = fd;
  o.connect_timeout_ms = 3000;  // the direct try; the caller then turns to the relay
  o.idle_timeout_ms = 3000;
  return o;
}

PeerAddr learn_endpoint(Carrier& c, const std::string& server) {
  c.start_stun({server});
  PeerAddr p;
  test::eventually([&] { return c.stun_result(&p.ip, &p.port) != StunState::kRunning; }, 10000);
  return p;
}

// Connects the pair as a game would: both punch towards each other's STUN endpoint; when that
// fails, A relays and B connects to A's relayed address.
Outcome connect_pair(NatLab& lab, test::Pair& p) {
  Outcome out;
  const auto start = Clock::now();
  const PeerAddr pa = learn_endpoint(*p.a, lab.entry()), pb = learn_endpoint(*p.b, lab.entry());
  EXPECT_NE(pa.ip, 0u);
  EXPECT_NE(pb.ip, 0u);
  p.id_a = p.a->connect(pb, 1);
  p.id_b = p.b->connect(pa, 1);
  const auto settled = [&](test::RecordingSink& s, int id) {
    return s.wait([&] {
      if (std::find(s.connected.begin(), s.connected.end(), id) != s.connected.end()) return true;
      for (const auto& c : s.closed)
        if (c.id == id) return true;
      return false;
    }, 6000);
  };
  settled(p.sink_a, p.id_a);
  settled(p.sink_b, p.id_b);
  if (p.a->state(p.id_a) == ConnState::kConnected && p.b->state(p.id_b) == ConnState::kConnected) {
    out.connected = true;
  } else {
    p.a->disconnect(p.id_a);
    p.b->disconnect(p.id_b);
    EXPECT_TRUE(start_relay(*p.a, {lab.entry(), "alice", "pw", "", 3000, false}));
    PeerAddr relayed;
    Result<RelayState> state = RelayState::kRunning;
    test::eventually([&] { return !(state = relay_result(*p.a, &relayed)) || *state != RelayState::kRunning; });
    EXPECT_EQ(state.value_or(RelayState::kFailed), RelayState::kDone) << state.error();
    out.relayed = true;
    p.id_a = connect_relayed(*p.a, pb, 2);
    p.id_b = p.b->connect(relayed, 2);
    out.connected = test::connected(p);
  }
  out.ms_to_connected = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  return out;
}

std::vector<std::vector<std::uint8_t>> messages(std::uint32_t seed) {
  std::vector<std::vector<std::uint8_t>> m;
  m.push_back(test::random_bytes(4 << 20, seed));
  for (std::uint32_t i = 0; i < 20; ++i) m.push_back(test::random_bytes(1 + i * 37, seed + 1 + i));
  return m;
}

TEST(NatLabTest, EveryPairConnectsDirectlyOrThroughTheRelay) {
  NatLab lab;
  if (!lab.skip.empty()) GTEST_SKIP() << lab.skip;
  struct Kind {
    const char* name;
    const char* slot;  // the first player's namespace; the second is the same kind's slot 2
    bool symmetric;
  } kinds[] = {{"no NAT", "o", false}, {"cone", "c", false}, {"symmetric", "s", true}};
  std::printf("%-10s %-10s %-8s %14s %12s\n", "A", "B", "path", "connected in", "MB/s each");
  for (const Kind& ka : kinds) {
    for (const Kind& kb : kinds) {
      SCOPED_TRACE(std::string(ka.name) + " x " + kb.name);
      const int fa = socket_in(lab.ns(std::string(ka.slot) + "1")), fb = socket_in(lab.ns(std::string(kb.slot) + "2"));
      ASSERT_TRUE(fa >= 0 && fb >= 0);
      auto p = test::make_carriers(lab_options(fa), lab_options(fb));
      ASSERT_TRUE(p);
      const Outcome o = connect_pair(lab, *p);
      ASSERT_TRUE(o.connected);
      // Punching fails only where one side is symmetric and the other filters: cone or symmetric.
      const bool needs_relay = (ka.symmetric && kb.slot[0] != 'o') || (kb.symmetric && ka.slot[0] != 'o');
      EXPECT_EQ(o.relayed, needs_relay);
      const auto start = Clock::now();
      test::exchange_messages(*p, messages(1), messages(2));
      const double s = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("%-10s %-10s %-8s %11.0f ms %12.1f\n", ka.name, kb.name, o.relayed ? "relay" : "direct",
                  o.ms_to_connected, 4.194304 / s);
    }
  }

  // A relay that dies mid-transfer: both ends close with TimedOut, in bounded time.
  const int fa = socket_in(lab.ns("s1")), fb = socket_in(lab.ns("s2"));
  auto p = test::make_carriers(lab_options(fa), lab_options(fb));
  ASSERT_TRUE(p);
  ASSERT_TRUE(connect_pair(lab, *p).relayed);
  const std::vector<std::uint8_t> big = test::random_bytes(4 << 20, 9);
  ASSERT_TRUE(p->a->send(p->id_a, big.data(), big.size()));
  ASSERT_TRUE(test::eventually([&] { return p->a->queued_bytes(p->id_a) < big.size(); }));
  lab.stop_server();
  CloseReason ra = CloseReason::ClosedHere, rb = CloseReason::ClosedHere;
  ASSERT_TRUE(p->sink_a.wait_closed(p->id_a, &ra, 15000));
  ASSERT_TRUE(p->sink_b.wait_closed(p->id_b, &rb, 15000));
  EXPECT_EQ(ra, CloseReason::TimedOut);
  EXPECT_EQ(rb, CloseReason::TimedOut);
}

}  // namespace
}  // namespace qvn::net
