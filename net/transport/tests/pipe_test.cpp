// vantorell-carrier-pipe as two real processes on loopback.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/peer.h"
#include "net/transport/tests/carrier_fixture.h"
#include "net/transport/tests/turn_server.h"

namespace qvn::net {
namespace {

// Path of the tool binary, used both as the execv path and as argv[0].
const std::string kPipe = QVN_CARRIER_PIPE;

// `pid` stays -1 until `start` fills it. `out` and `err` are paths of files the child writes,
// which tests read back with `slurp`.
struct Proc {
  int pid = -1;
  std::string out, err;
};

// Starts the pipe tool in its own process group, standard input from `in_fd` (or the file
// `in_path`), standard output and error into files.
Proc start(const std::vector<std::string>& args, const std::string& dir, const std::string& tag,
           const std::string& in_path, int in_fd = -1) {
  Proc p;
  p.out = dir + "/" + tag + ".out";
  p.err = dir + "/" + tag + ".err";
  // The child calls `setpgid(0, 0)` to lead a new group whose id is its own pid. That lets
  // `wait_exit` kill the tool and anything it starts with one `kill(-pid)`.
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int in = in_fd >= 0 ? in_fd : open(in_path.c_str(), O_RDONLY);
    const int out = open(p.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(p.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Exit 126 marks a redirect that could not be opened and 127 a failed execv. A test that sees
    // either code knows the tool never ran.
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // execv wants a null-terminated `char*` array. The strings outlive the call because execv
    // replaces the process image or falls through to `_exit`.
    std::vector<char*> argv{const_cast<char*>(kPipe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kPipe.c_str(), argv.data());
    _exit(127);
  }
  p.pid = pid;
  return p;
}

// The exit code within `limit`, or -1 after killing the process group.
int wait_exit(Proc& p, std::chrono::seconds limit) {
  // Polls with WNOHANG every 5 ms. A signal death reports 128 plus the signal number, so a SIGTERM
  // gives 143. On timeout the group is killed and the child reaped before -1 is returned, so no
  // zombie is left.
  const auto end = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(p.pid, &status, WNOHANG);
    if (r == p.pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > end) {
      kill(-p.pid, SIGKILL);
      waitpid(p.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int free_port() { return test::free_port(true); }

// Writes `size` bytes of seeded 64-bit words in 64 KiB blocks, cutting the last block short. For
// example, 3 << 20 bytes makes 48 full blocks. The same seed always gives the same file.
void write_random(const std::string& path, std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<std::uint64_t> block(8192);
  std::ofstream f(path, std::ios::binary);
  for (std::size_t done = 0; done < size;) {
    for (auto& w : block) w = rng();
    const std::size_t n = std::min(size - done, block.size() * 8);
    f.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

// Reads both files 1 MiB at a time. Unequal counts mean the lengths differ, and two zero counts
// mean both ended together. A file that cannot be opened reads as empty.
bool same_file(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount()) return false;
    if (fa.gcount() == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) return false;
  }
}

// Arguments for one side: its local port and its peer on loopback, followed by any extra options.
std::vector<std::string> side(int port, int peer, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--port", std::to_string(port), "--peer", "127.0.0.1:" + std::to_string(peer)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(PipeToolTest, ThroughARelayWithItsAddressPrintedForThePeer) {
  test::TempFolder dir("pipe-relay");
  test::TurnServer server(dir, "turn", "127.0.0.1", free_port(), {"-a", "-u", "alice:pw-sekrit", "-r", "lab",
                                                                  "--allow-loopback-peers"});
  ASSERT_TRUE(server.ready()) << server.peer.log_text();
  write_random(dir.file("a.in"), 3 << 20, 5);
  write_random(dir.file("b.in"), 1 << 20, 6);
  const int pa = free_port(), pb = free_port();
  // The password reaches the tool through its environment only.
  setenv("QVN_RELAY_PASSWORD", "pw-sekrit", 1);
  Proc a = start(side(pa, pb, {"--stun", server.entry(), "--relay", server.entry(), "--relay-user", "alice",
                               "--relay-private"}),
                 dir.path(), "a", dir.file("a.in"));
  unsetenv("QVN_RELAY_PASSWORD");
  // Waits until a's stderr prints its relayed address. `m[1]` captures that port, and b connects
  // to it instead of to `pa`, so the data crosses the relay.
  std::smatch m;
  std::string err;
  ASSERT_TRUE(test::eventually([&] {
    err = test::slurp(a.err);
    return std::regex_search(err, m, std::regex(R"(relayed address 127\.0\.0\.1:(\d+)\n)"));
  })) << err;
  // The STUN server is on loopback, so the endpoint it reports is a's own port.
  EXPECT_NE(err.find("vantorell-carrier-pipe: public endpoint 127.0.0.1:" + std::to_string(pa) + "\n"),
            std::string::npos) << err;
  Proc b = start({"--port", std::to_string(pb), "--peer", "127.0.0.1:" + m[1].str()}, dir.path(), "b",
                 dir.file("b.in"));
  EXPECT_EQ(wait_exit(a, std::chrono::seconds(60)), 0) << test::slurp(a.err);
  EXPECT_EQ(wait_exit(b, std::chrono::seconds(60)), 0) << test::slurp(b.err);
  // Each side's output must equal the other side's input, proving both directions completed.
  EXPECT_TRUE(same_file(dir.file("a.in"), b.out));
  EXPECT_TRUE(same_file(dir.file("b.in"), a.out));
  // The password must not be echoed in the tool's stderr.
  EXPECT_EQ(test::slurp(a.err).find("sekrit"), std::string::npos);
  // Without a password in the environment the relay is not tried.
  Proc c = start(side(free_port(), pb, {"--relay", server.entry(), "--relay-user", "alice"}), dir.path(), "c",
                 dir.file("b.in"));
  EXPECT_EQ(wait_exit(c, std::chrono::seconds(10)), 1);
  EXPECT_NE(test::slurp(c.err).find("--relay needs $QVN_RELAY_PASSWORD or $QVN_RELAY_SECRET"), std::string::npos);
}

TEST(PipeToolTest, HelpAndBadCommandLines) {
  test::TempFolder dir("pipe-args");
  const std::string empty = dir.file("empty");
  test::write_file(empty, "");
  Proc help = start({"--help"}, dir.path(), "help", empty);
  // Help exits 0 with usage on stdout. Every bad command line below exits 2 instead.
  EXPECT_EQ(wait_exit(help, std::chrono::seconds(10)), 0);
  const std::string text = test::slurp(help.out);
  EXPECT_NE(text.find("usage: vantorell-carrier-pipe --port LOCAL --peer HOST:PORT"), std::string::npos);
  EXPECT_NE(text.find("--loss PERCENT"), std::string::npos);
  EXPECT_NE(text.find("--relay HOST[:PORT]"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--peer", "127.0.0.1:5"}, "--port is missing"},
      {{"--port", "0"}, "--peer is missing"},
      {{"--port", "70000", "--peer", "127.0.0.1:5"}, "--port wants a port"},
      {{"--port", "0", "--peer", "127.0.0.1"}, "--peer wants HOST:PORT"},
      {{"--port", "0", "--peer", "127.0.0.1:0"}, "--peer wants HOST:PORT"},
      {{"--port", "0", "--peer", "127.0.0.1:5", "--chunk", "0"}, "--chunk wants"},
      {{"--port", "0", "--peer", "127.0.0.1:5", "--chunk", "4194305"}, "--chunk wants"},
      {{"--port", "0", "--peer", "127.0.0.1:5", "--loss", "101"}, "--loss wants"},
      {{"--port", "0", "--peer", "127.0.0.1:5", "--loss", "5x"}, "--loss wants"},
      {{"--port", "0", "--peer", "127.0.0.1:5", "--drop-every", "-1"}, "--drop-every wants"},
      {{"--port", "0", "--peer", "127.0.0.1:5", "--frobnicate"}, "unknown option --frobnicate"},
  };
  // The counter gives each case its own output files.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Proc p = start(c.args, dir.path(), "bad" + std::to_string(n++), empty);
    EXPECT_EQ(wait_exit(p, std::chrono::seconds(10)), 2);
    const std::string err = test::slurp(p.err);
    // `rfind(..., 0) == 0` checks that stderr starts with the tool's prefix followed by the
    // expected error.
    EXPECT_EQ(err.rfind(std::string("vantorell-carrier-pipe: ") + c.error, 0), 0u) << err;
    EXPECT_NE(err.find("usage:"), std::string::npos);
  }
  // A port that is taken: exit 1 with the reason.
  test::RawSocket taken;
  Proc busy = start({"--port", std::to_string(ntohs(taken.port())), "--peer", "127.0.0.1:5"}, dir.path(), "busy", empty);
  EXPECT_EQ(wait_exit(busy, std::chrono::seconds(10)), 1);
  EXPECT_NE(test::slurp(busy.err).find("cannot open UDP port"), std::string::npos);
}

// Two processes, data both ways in small messages, each side losing every 2nd or 3rd datagram.
TEST(PipeToolTest, BothWaysInTwoProcessesUnderDropEvery) {
  test::TempFolder dir("pipe-both");
  write_random(dir.file("a.in"), 1 << 20, 1);
  write_random(dir.file("b.in"), 512 << 10, 2);
  const int pa = free_port(), pb = free_port();
  Proc a = start(side(pa, pb, {"--drop-every", "2", "--chunk", "1000"}), dir.path(), "a", dir.file("a.in"));
  Proc b = start(side(pb, pa, {"--drop-every", "3", "--chunk", "5000", "--stats"}), dir.path(), "b", dir.file("b.in"));
  // a gets the longer limit because it sends 1 MiB in 1000-byte chunks while losing every 2nd
  // datagram.
  EXPECT_EQ(wait_exit(a, std::chrono::seconds(90)), 0) << test::slurp(a.err);
  EXPECT_EQ(wait_exit(b, std::chrono::seconds(30)), 0) << test::slurp(b.err);
  EXPECT_TRUE(same_file(dir.file("a.in"), b.out));
  EXPECT_TRUE(same_file(dir.file("b.in"), a.out));
  // b's `--stats` line counts 512 KiB sent (524288) and 1 MiB received (1048576).
  const std::string stats = test::slurp(b.err);
  EXPECT_NE(stats.find("vantorell-carrier-pipe: sent 524288 bytes, received 1048576 bytes in "), std::string::npos)
      << stats;
  EXPECT_NE(stats.find(" fragments sent, "), std::string::npos) << stats;  // the connection's line
}

TEST(PipeToolTest, SixtyFourMebibytesAtFivePercentLossArriveByteForByte) {
  test::TempFolder dir("pipe-64");
  write_random(dir.file("a.in"), 64u << 20, 3);
  test::write_file(dir.file("empty"), "");
  const int pa = free_port(), pb = free_port();
  Proc a = start(side(pa, pb, {"--loss", "5"}), dir.path(), "a", dir.file("a.in"));
  // b reads an empty file, so a's output must stay empty.
  Proc b = start(side(pb, pa, {"--loss", "5"}), dir.path(), "b", dir.file("empty"));
  EXPECT_EQ(wait_exit(a, std::chrono::seconds(240)), 0) << test::slurp(a.err);
  EXPECT_EQ(wait_exit(b, std::chrono::seconds(30)), 0) << test::slurp(b.err);
  struct stat st {};
  ASSERT_EQ(stat(b.out.c_str(), &st), 0);
  // 64 << 20 is 67108864 bytes; the exact size is checked before the contents.
  EXPECT_EQ(st.st_size, 64 << 20);
  EXPECT_TRUE(same_file(dir.file("a.in"), b.out));
  EXPECT_EQ(test::slurp(a.out), "");
}

// A side stopped by SIGTERM closes the connection; the other side ends with 1 and the reason.
TEST(PipeToolTest, InterruptedPeerEndsTheOtherSideWithItsReason) {
  test::TempFolder dir("pipe-stop");
  test::write_file(dir.file("empty"), "");
  // a's stdin is a pipe, so its input never ends on its own and it keeps running until signalled.
  // The parent closes the read end it no longer needs.
  int feed[2];
  ASSERT_EQ(pipe(feed), 0);
  const int pa = free_port(), pb = free_port();
  Proc a = start(side(pa, pb), dir.path(), "a", "", feed[0]);
  close(feed[0]);
  Proc b = start(side(pb, pa), dir.path(), "b", dir.file("empty"));
  const std::string hello(1000, 'h');
  ASSERT_EQ(write(feed[1], hello.data(), hello.size()), static_cast<ssize_t>(hello.size()));
  // --chunk is 64 KiB: the 1000 bytes leave when the chunk is full or the input pauses.
  ASSERT_TRUE(test::eventually([&] { return test::slurp(b.out).size() == hello.size(); }, 15000));
  // Only a's pid is signalled, not its group. a reports the interruption and b reports the peer's
  // close, and both exit 1.
  kill(a.pid, SIGTERM);
  EXPECT_EQ(wait_exit(a, std::chrono::seconds(10)), 1);
  EXPECT_NE(test::slurp(a.err).find("vantorell-carrier-pipe: interrupted"), std::string::npos) << test::slurp(a.err);
  EXPECT_EQ(wait_exit(b, std::chrono::seconds(15)), 1);
  EXPECT_NE(test::slurp(b.err).find("vantorell-carrier-pipe: the connection closed by the peer"), std::string::npos)
      << test::slurp(b.err);
  // The write end stays open until here so a never sees end of input during the test.
  close(feed[1]);
}

}  // namespace
}  // namespace qvn::net
