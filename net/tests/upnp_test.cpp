// UPnP port mapping against a real miniupnpd, in a home network of network namespaces the test
// builds (upnp_lab.sh); the client side runs upnp_tool inside a client namespace, another client
// maps ports with miniupnpc's own upnpc tool.
#include "net/tests/lab.h"
#include "net/tests/peer.h"
#include "net/upnp.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace qvn::net {
namespace {

using namespace test;

TEST(Upnp, SwitchedOffOnlyByItsWords) {
  struct Case {
    const char* value;  // null: unset
    bool on;
  };
  const Case cases[] = {{nullptr, true}, {"", true},      {"1", true},     {"no", true},  {"on", true},
                        {"0", false},    {"off", false},  {"OFF", false},  {"False", false}, {"false", false},
                        {"00", true}};
  for (const Case& c : cases) {
    if (c.value != nullptr) setenv("QVN_UPNP", c.value, 1);
    else unsetenv("QVN_UPNP");
    EXPECT_EQ(upnp::enabled(), c.on) << (c.value ? c.value : "(unset)");
  }
  unsetenv("QVN_UPNP");
}

TEST(Upnp, MappedMessage) {
  upnp::Igd igd;
  std::snprintf(igd.wan_addr, sizeof igd.wan_addr, "11.0.0.2");
  std::snprintf(igd.lan_addr, sizeof igd.lan_addr, "192.168.77.10");
  EXPECT_EQ(upnp::mapped_message(igd, 3659, 3658).english(), "mapped 11.0.0.2:3659 -> 192.168.77.10:3658");
  igd.private_wan = true;
  EXPECT_EQ(upnp::mapped_message(igd, 3658, 3658).english(),
            "mapped 11.0.0.2:3658 -> 192.168.77.10:3658 (router WAN address is private: double NAT/CGNAT)");
}

TEST(Upnp, HookSwitchedOffByTheEnvironment) {
  TempFolder dir("upnp-off");
  int rc = run_command({"env", "QVN_UPNP=False", QVN_UPNP_TOOL, "hook", "3658"}, dir.file("tool.log"), 30s);
  EXPECT_EQ(rc, 0);
  // Written once, and the hook never ran.
  EXPECT_EQ(slurp(dir.file("tool.log")), "UPNP disabled ($QVN_UPNP)\nstate=0 ext=:0 msg=\nstate=0 ext=:0 msg=\n");
}

// A gateway of the test's own (fake_igd.py) on loopback, for answers miniupnpd never gives.
TEST(UpnpGateway, RefusedLeasesPrivateWanAndNotConnected) {
  TempFolder dir("upnp-fake");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> gateway_lines;
  };
  const Case cases[] = {
      {{"--permanent-only"},
       "state=2 ext=11.0.0.2:3658 msg=mapped 11.0.0.2:3658 -> 127.0.0.1:3658\n",
       {"ADD 3658 127.0.0.1:3658 lease 60 -> 725", "ADD 3658 127.0.0.1:3658 lease 0 -> ok", "DELETE 3658 -> ok"}},
      {{"--external-ip", "100.64.1.2"},
       "state=2 ext=100.64.1.2:3658 msg=mapped 100.64.1.2:3658 -> 127.0.0.1:3658 (router WAN address is private: "
       "double NAT/CGNAT)\n",
       {"ADD 3658 127.0.0.1:3658 lease 60 -> ok", "DELETE 3658 -> ok"}},
      {{"--not-connected"}, "state=3 ext=:0 msg=the gateway reports it is not connected\n", {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::string> argv = {"/usr/bin/python3", QVN_FAKE_IGD};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Peer gw(argv, dir.file("igd" + std::to_string(++n) + ".log"));
    std::string line;
    ASSERT_TRUE(gw.wait_line("LISTEN ", &line)) << gw.log_text();
    const std::string url = "http://127.0.0.1:" + line.substr(7) + "/rootDesc.xml";
    const std::string out = dir.file("tool" + std::to_string(n) + ".log");
    EXPECT_EQ(run_command({QVN_UPNP_TOOL, "probe-at", url, "3658", "60", "1"}, out, 30s), 0);
    EXPECT_EQ(slurp(out), c.out) << c.args[0];
    std::string expected = line + "\n";
    for (const std::string& l : c.gateway_lines) expected += l + "\n";
    EXPECT_EQ(gw.log_text(), expected) << c.args[0];
  }
}

// The namespaces and the daemon, shared by the tests below.
class UpnpLabTest : public ::testing::Test {
 protected:
  static inline UpnpLab* lab = nullptr;
  static void SetUpTestSuite() { lab = new UpnpLab; }
  static void TearDownTestSuite() {
    delete lab;
    lab = nullptr;
  }
  void SetUp() override {
    if (!lab->skip.empty()) GTEST_SKIP() << lab->skip;
  }
  static std::string in(const std::string& ns, const std::vector<std::string>& argv) { return lab->run(ns, argv); }
  // The test tool in namespace `ns`. Its discovery waits kShortDiscovery, which a gateway on the
  // lab's bridge answers well within; `production_discovery` keeps the launcher's own wait.
  static std::string tool(const std::string& ns, std::vector<std::string> args, bool production_discovery = false) {
    args.insert(args.begin(), QVN_UPNP_TOOL);
    if (!production_discovery)
      args.insert(args.begin(), {"env", "QVN_UPNP_DISCOVERY_MS=" + std::to_string(kShortDiscovery.count())});
    return lab->run(ns, args);
  }
  static constexpr std::chrono::milliseconds kShortDiscovery{800};
  static std::string listing() { return lab->listing(); }
  static bool listed(const std::string& port) { return lab->listed(port); }
  static inline const std::string kRoot = UpnpLab::kRoot;
};

TEST_F(UpnpLabTest, ProbeWithDiscoveryMapsAndRemoves) {
  std::string out = tool("a", {"probe", "3658", "60", "1"});
  EXPECT_EQ(out, "state=2 ext=11.0.0.2:3658 msg=mapped 11.0.0.2:3658 -> 192.168.77.10:3658\n");
  EXPECT_FALSE(listed("3658")) << listing();
  // Without removal the router keeps it, under our description, for this client.
  out = tool("a", {"probe-at", kRoot, "3668", "60", "0"});
  EXPECT_EQ(out, "state=2 ext=11.0.0.2:3668 msg=mapped 11.0.0.2:3668 -> 192.168.77.10:3668\n");
  std::string l = listing();
  EXPECT_NE(l.find("UDP  3668->192.168.77.10:3668  'Vantorell'"), std::string::npos) << l;
  // The same client asking again refreshes it; removal takes it away.
  out = tool("a", {"probe-at", kRoot, "3668", "60", "1"});
  EXPECT_EQ(out, "state=2 ext=11.0.0.2:3668 msg=mapped 11.0.0.2:3668 -> 192.168.77.10:3668\n");
  EXPECT_FALSE(listed("3668")) << listing();
}

// The launcher's own discovery wait, once: the other tests here wait a shorter one.
TEST_F(UpnpLabTest, NoDeviceOnTheNetwork) {
  auto t0 = std::chrono::steady_clock::now();
  std::string out = tool("w", {"probe", "3658", "60", "1"}, true);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(out, "state=3 ext=:0 msg=no UPnP device answered (router has UPnP off or none on this network)\n");
  EXPECT_GE(took, std::chrono::milliseconds(upnp::kDiscoveryMs) - 100ms);
  EXPECT_LT(took, 5s) << "one discovery wait, not one per device type";
}

TEST_F(UpnpLabTest, PortsHeldByAnotherClient) {
  // Client b holds 3700: a lands on 3701.
  in("b", {"upnpc", "-u", kRoot, "-a", "192.168.77.11", "3700", "3700", "UDP", "120"});
  ASSERT_TRUE(listed("3700")) << listing();
  std::string out = tool("a", {"probe-at", kRoot, "3700", "60", "1"});
  EXPECT_EQ(out, "state=2 ext=11.0.0.2:3701 msg=mapped 11.0.0.2:3701 -> 192.168.77.10:3700\n");
  EXPECT_TRUE(listed("3700"));
  EXPECT_FALSE(listed("3701"));

  // All five ports held: the last refusal is the message.
  for (int p = 3710; p < 3715; ++p)
    in("b", {"upnpc", "-u", kRoot, "-a", "192.168.77.11", std::to_string(p), std::to_string(p), "UDP", "120"});
  out = tool("a", {"probe-at", kRoot, "3710", "60", "1"});
  EXPECT_EQ(out, "state=3 ext=:0 msg=UDP 3714 already mapped to 192.168.77.11:3714\n");
}

TEST_F(UpnpLabTest, RouterRefusesThePort) {
  // The router's rules allow ports from 1024 only.
  std::string out = tool("a", {"probe-at", kRoot, "100", "60", "1"});
  EXPECT_TRUE(out.starts_with("state=3 ext=:0 msg=AddPortMapping failed: ")) << out;
}

TEST_F(UpnpLabTest, HookMapsInTheBackgroundAndRemovesAtTheEnd) {
  std::string out = tool("a", {"hook", "3720"});
  EXPECT_EQ(out,
            "state=1 ext=:0 msg=discovering\n"
            "UPNP UDP 3720: mapped 11.0.0.2:3720 -> 192.168.77.10:3720\n"
            "state=2 ext=11.0.0.2:3720 msg=mapped 11.0.0.2:3720 -> 192.168.77.10:3720\n"
            "UPNP removed UDP 3720 -> 3720\n");
  EXPECT_FALSE(listed("3720")) << listing();

  // Switched off by the game side: removed at once, the last state stays.
  out = tool("a", {"hook", "3730", "off"});
  EXPECT_EQ(out,
            "state=1 ext=:0 msg=discovering\n"
            "UPNP UDP 3730: mapped 11.0.0.2:3730 -> 192.168.77.10:3730\n"
            "state=2 ext=11.0.0.2:3730 msg=mapped 11.0.0.2:3730 -> 192.168.77.10:3730\n"
            "UPNP removed UDP 3730 -> 3730\n"
            "state=2 ext=11.0.0.2:3730 msg=mapped 11.0.0.2:3730 -> 192.168.77.10:3730\n");
  EXPECT_FALSE(listed("3730")) << listing();

  // No gateway: the failure is the state and the line.
  out = tool("w", {"hook", "3740"});
  EXPECT_EQ(out,
            "state=1 ext=:0 msg=discovering\n"
            "UPNP UDP 3740: no UPnP device answered (router has UPnP off or none on this network)\n"
            "state=3 ext=:0 msg=no UPnP device answered (router has UPnP off or none on this network)\n");
}

}  // namespace
}  // namespace qvn::net
