// The test-support library on real folders, variables, sockets and processes.
#include "common/testing/env_guard.h"
#include "common/testing/spawn.h"
#include "common/testing/temp_folder.h"
#include "common/testing/text_file.h"
#include "common/testing/udp.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>

namespace qvn::test {
namespace {

TEST(TempFolder, UnderTmpdirAndGoneWithEverythingInIt) {
  const TempFolder base("base");
  std::string path;
  {
    EnvGuard env("TMPDIR", base.path());
    env.unset("QVN_TEST_KEEP");
    const TempFolder t("inner");
    path = t.path();
    EXPECT_EQ(path.rfind(base.path() + "/qvn-inner-", 0), 0u) << path;
    // What a test leaves behind: nested folders, a folder it took the rights away from, a link
    // to a file outside that must not be followed.
    ASSERT_EQ(::mkdir((t / "a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((t / "a/b").c_str(), 0755), 0);
    ASSERT_TRUE(write_text(t / "a/b/file", "x"));
    ASSERT_TRUE(write_text(base / "outside", "keep me"));
    ASSERT_EQ(::symlink((base / "outside").c_str(), (t / "a/link").c_str()), 0);
    ASSERT_EQ(::symlink(base.path().c_str(), (t / "a/dirlink").c_str()), 0);
    ASSERT_EQ(::chmod((t / "a/b").c_str(), 0), 0);
  }
  EXPECT_FALSE(exists(path));
  EXPECT_EQ(read_text(base / "outside"), "keep me");
}

TEST(TempFolder, KeptWhenAsked) {
  std::string path;
  {
    EnvGuard env("QVN_TEST_KEEP", "1");
    const TempFolder t("kept");
    path = t.path();
  }
  EXPECT_TRUE(exists(path));
  EXPECT_TRUE(remove_tree(path));
  EXPECT_FALSE(exists(path));
  EXPECT_TRUE(remove_tree(path));  // nothing there is nothing left
}

TEST(EnvGuard, EveryChangeComesBackAsItWas) {
  ::setenv("QVN_T_SET", "before", 1);
  ::unsetenv("QVN_T_UNSET");
  {
    EnvGuard env("QVN_T_SET", "first");
    env.set("QVN_T_SET", "second");  // changed twice: the state before the first comes back
    env.set("QVN_T_UNSET", "now set");
    env.set("QVN_T_SET", nullptr);
    EXPECT_EQ(std::getenv("QVN_T_SET"), nullptr);
    EXPECT_STREQ(std::getenv("QVN_T_UNSET"), "now set");
  }
  EXPECT_STREQ(std::getenv("QVN_T_SET"), "before");
  EXPECT_EQ(std::getenv("QVN_T_UNSET"), nullptr);
  ::unsetenv("QVN_T_SET");
}

TEST(LoopbackUdp, DatagramsBetweenTwoSockets) {
  const LoopbackUdp a, b;
  ASSERT_NE(a.port(), 0);
  ASSERT_NE(a.port(), b.port());
  ASSERT_TRUE(a.send_to(b.port(), "ping", 4));
  std::uint16_t from = 0;
  const std::vector<std::uint8_t> got = b.receive(5000, &from);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ping");
  EXPECT_EQ(from, a.port());
  EXPECT_TRUE(b.receive(0).empty());  // nothing more
  EXPECT_GT(free_port(true), 0);
  EXPECT_GT(free_port(false), 0);
}

TEST(Spawn, EnvironmentChangesOutputAndBounds) {
  const TempFolder t("spawn");
  EnvGuard env("QVN_T_GONE", "present");
  EXPECT_EQ(run_command({"sh", "-c", "printf '%s|%s' \"$QVN_T_NEW\" \"${QVN_T_GONE-unset}\"; echo oops >&2; exit 3"},
                        {t / "out", t / "err"}, std::chrono::seconds(20), {{"QVN_T_NEW", "new"}, {"QVN_T_GONE", ""}}),
            3);
  EXPECT_EQ(read_text(t / "out"), "new|unset");
  EXPECT_EQ(read_text(t / "err"), "oops\n");
  // Past its bound the whole group is killed: -1, and quickly.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run_command({"sh", "-c", "sleep 30 & sleep 30"}, {}, std::chrono::milliseconds(200)), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(run_command({"/nonexistent/program"}, {}), -1);
  // A server-like child ended by its group's signal.
  const int pid = spawn_process({"sleep", "30"}, {}, {});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(wait_bounded(pid, std::chrono::milliseconds(50)), -1);
  EXPECT_EQ(stop_group(pid), 128 + SIGTERM);
}

}  // namespace
}  // namespace qvn::test
