// The console modes against a resolver that never answers: a network namespace of the test's
// own whose resolv.conf names three nameservers on its loopback, where a UDP socket takes every
// query and answers none, with two search domains. The system's resolver would wait about a
// minute per name there; the release check and the connection test end within their bounds
// and say which name did not resolve.
#include "net/tests/peer.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Takes every DNS query on the namespace's loopback and answers none.
constexpr const char* kSwallower = R"(
import socket
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 53))
print("LISTEN", flush=True)
while True:
    s.recvfrom(4096)
)";

class SilentResolver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "making a network namespace needs root";
    dir = std::make_unique<net::test::TempFolder>("silent_dns");
    name = "qvn-dns-" + std::to_string(::getpid());
    if (net::test::run_command({"ip", "netns", "add", name}, dir->file("netns.log"), 20s) != 0)
      GTEST_SKIP() << "cannot make a network namespace here: " << net::test::slurp(dir->file("netns.log"));
    made = true;
    ASSERT_EQ(net::test::run_command({"ip", "-n", name, "link", "set", "lo", "up"}, dir->file("lo.log"), 20s), 0);
    // `ip netns exec` puts this file over /etc/resolv.conf for the programs it starts.
    fs::create_directories("/etc/netns/" + name);
    std::ofstream("/etc/netns/" + name + "/resolv.conf")
        << "nameserver 127.0.0.1\nnameserver 127.0.0.2\nnameserver 127.0.0.3\nsearch corp.example lan.example\n";
    swallower = net::test::Peer({"ip", "netns", "exec", name, "/usr/bin/python3", "-c", kSwallower},
                                dir->file("swallower.log"));
    ASSERT_TRUE(swallower.wait_line("LISTEN", nullptr, 20s)) << swallower.log_text();
  }
  void TearDown() override {
    swallower.stop();
    if (!made) return;
    net::test::run_command({"ip", "netns", "del", name}, dir->file("del.log"), 20s);
    std::error_code ec;
    fs::remove_all("/etc/netns/" + name, ec);
  }
  // Runs the launcher in the namespace; its output, exit code and time taken.
  struct Run {
    int code = -1;
    std::string out;
    Clock::duration took{};
  };
  Run run_inside(const std::string& tag, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env) {
    std::vector<std::string> argv = {"ip", "netns", "exec", name, launcher_bin()};
    argv.insert(argv.end(), args.begin(), args.end());
    Run r;
    const auto t0 = Clock::now();
    r.code = net::test::run_command(argv, dir->file(tag + ".out"), 120s, env, dir->file(tag + ".err"));
    r.took = Clock::now() - t0;
    r.out = net::test::slurp(dir->file(tag + ".out"));
    return r;
  }

  std::unique_ptr<net::test::TempFolder> dir;
  std::string name;
  bool made = false;
  net::test::Peer swallower;
};

// Both console modes at once (each takes its whole bound), with the bounds the test variables
// set (the production ones are the look-ups' own virtual-clock cases): the release check looks
// up the release host within its wait bound; the connection test gives the lobby's name the
// lobby step's bound and the three STUN names, looked up side by side, the STUN step's together.
TEST_F(SilentResolver, ConsoleModesEndWithinTheirBounds) {
  const std::string user_check = dir->file("user-check"), user_test = dir->file("user-test");
  fs::create_directories(user_check);
  fs::create_directories(user_test);
  std::ofstream(user_test + "/launcher.ini") << "lobby = wss://lobby.vantorell.example/lobby\nupnp = false\n";
  constexpr auto kCheckBound = 1500ms, kLobbyBound = 1000ms, kStunBound = 600ms;
  constexpr auto kRoom = 2s;  // a process start and a busy machine
  Run check, conn;
  std::thread t([&] {
    check = run_inside("check", {"--update-check"},
                       {{"QVN_USER_DIR", user_check},
                        {"DISPLAY", ""},
                        {"QVN_UPDATE_CHECK_MS", std::to_string(kCheckBound.count())}});
  });
  conn = run_inside("conn", {"--connection-test"},
                    {{"QVN_USER_DIR", user_test},
                     {"DISPLAY", ""},
                     {"QVN_CONNTEST_LOBBY_MS", std::to_string(kLobbyBound.count())},
                     {"QVN_CONNTEST_STUN_MS", std::to_string(kStunBound.count())},
                     {"QVN_STUN", "stun1.vantorell.example,stun2.vantorell.example:3478,stun3.vantorell.example"}});
  t.join();

  EXPECT_EQ(check.code, 1) << check.out << net::test::slurp(dir->file("check.err"));
  EXPECT_EQ(check.out, "update check failed: cannot resolve api.github.com (no answer within 1.5 s)\n");
  EXPECT_GE(check.took, kCheckBound);
  EXPECT_LT(check.took, kCheckBound + kRoom);

  EXPECT_EQ(conn.code, 2) << conn.out << net::test::slurp(dir->file("conn.err"));
  EXPECT_EQ(conn.out.substr(0, conn.out.find(" (")),
            "Lobby: cannot connect: cannot resolve lobby.vantorell.example")
      << conn.out;
  EXPECT_NE(conn.out.find("cannot resolve lobby.vantorell.example (no answer within 1 s) ("), std::string::npos)
      << conn.out;
  EXPECT_NE(conn.out.find("\nPublic UDP endpoint: cannot resolve stun1.vantorell.example (no answer within 0.6 s)\n"),
            std::string::npos)
      << conn.out;
  EXPECT_GE(conn.took, kLobbyBound + kStunBound);
  EXPECT_LT(conn.took, kLobbyBound + kStunBound + kRoom);
  EXPECT_TRUE(fs::is_empty(user_check));
}

}  // namespace
}  // namespace qvn::test
