// The real launcher against bad command lines, odd user folders and files that are not what
// they should be: it answers with a line, keeps running where it can, and always finishes.
#include "tests/process.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Files and their sizes and times under `dir`: what a console mode must not change.
std::string snapshot(const std::string& dir) {
  std::string s;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    s += e.path().string() + " " + std::to_string(e.is_regular_file() ? e.file_size() : 0) + " " +
         std::to_string(fs::last_write_time(e.path()).time_since_epoch().count()) + "\n";
  return s;
}

// --report-preview prints what Report a Bug would send, redacted as it would be, from the real
// user folder's log and identity; nothing is sent or written.
TEST(ConsoleModes, ReportPreviewShowsTheRedactedReport) {
  const std::string user = fresh_dir("preview");
  const std::string home = fresh_dir("home") + "/zed";
  const std::string secret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  fs::create_directories(user + "/logs");
  std::ofstream(user + "/identity.ini") << "account_id = 1234567890123456789\nsecret = " << secret << "\n";
  char host_buf[256] = {};
  ::gethostname(host_buf, sizeof host_buf - 1);
  std::string host = host_buf;
  for (char& c : host) c = char(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string line, sent;
  } table[] = {
      {"login with " + secret, "login with <secret>"},
      {"saves in " + home + "/saves", "saves in $HOME/saves"},
      {"user zedzed started", "user <user> started"},
      {"peer [2001:db8::7]:3658 and fe80::1%eth0", "peer [<ip>]:3658 and <ip>"},
      {"peer_203.0.113.5 at203.0.113.6", "peer_<ip> at<ip>"},
      {"lobby 127.0.0.1:8080 v1.2.3", "lobby 127.0.0.1:8080 v1.2.3"},
      {"me 1234567890123456789 them 9876543210987654321", "me 1234567890123456789 them <id>"},
      {"bell \x07 and \xc3\xa9", "bell ? and ??"},
      {"on " + host + " today", host.size() > 2 ? "on <pc> today" : "on " + host + " today"},
  };
  std::string log, sent;
  for (const auto& row : table) {
    log += row.line + "\n";
    sent += row.sent + "\n";
  }
  std::ofstream(user + "/logs/last_run.log", std::ios::binary) << log;
  const std::map<std::string, std::string> env{
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QVN_USER_DIR", user}, {"HOME", home}, {"USER", "zedzed"}};
  const std::string before = snapshot(user);

  Result r = run({"--report-preview", "  it crashed  "}, env, std::chrono::seconds(30));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string kb = std::to_string((sent.size() + 1023) / 1024);
  const std::string head = "Note:\nit crashed\n\nLog (" + kb + " KB, redacted):\nOS: ";
  ASSERT_TRUE(r.out.starts_with(head)) << r.out;
  const std::size_t body = r.out.find("\n\n", head.size());
  ASSERT_NE(body, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(body + 2), sent);
  EXPECT_EQ(snapshot(user), before);

  // Without a note, and without an identity (none is made).
  fs::remove(user + "/identity.ini");
  r = run({"--report-preview"}, env, std::chrono::seconds(30));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("Note:\n\n\nLog (" + kb + " KB, redacted):\nOS: ")) << r.out;
  EXPECT_FALSE(fs::exists(user + "/identity.ini"));

  // A log that cannot be read: one line, exit code 1; a FIFO is not waited on.
  fs::remove(user + "/logs/last_run.log");
  r = run({"--report-preview", "x"}, env, std::chrono::seconds(30));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "report preview: cannot read the game log " + user +
                       "/logs/last_run.log: No such file or directory\n");

  // Only a regular file of the user folder's own is read: a FIFO is not waited on, and a link in
  // the log's place or the folder's (to a key elsewhere) or a second name of such a file is
  // never followed nor printed.
  const std::string elsewhere = fresh_dir("elsewhere");
  std::ofstream(elsewhere + "/id_ed25519") << "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n";
  fs::create_directories(elsewhere + "/logs");
  std::ofstream(elsewhere + "/logs/last_run.log") << "password=hunter2\n";
  const struct {
    const char* name;
    std::function<void()> make;
  } odd[] = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo((user + "/logs/last_run.log").c_str(), 0600), 0); }},
      {"link to a key", [&] { fs::create_symlink(elsewhere + "/id_ed25519", user + "/logs/last_run.log"); }},
      {"linked folder",
       [&] {
         fs::remove_all(user + "/logs");
         fs::create_directory_symlink(elsewhere + "/logs", user + "/logs");
       }},
      {"second name of a key", [&] { fs::create_hard_link(elsewhere + "/id_ed25519", user + "/logs/last_run.log"); }},
  };
  for (const auto& c : odd) {
    SCOPED_TRACE(c.name);
    fs::remove_all(user + "/logs");
    fs::create_directories(user + "/logs");
    c.make();
    r = run({"--report-preview", "x"}, env, std::chrono::seconds(30));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "report preview: cannot read the game log " + user +
                         "/logs/last_run.log: not a regular file of the user folder\n");
  }
}

// Console modes need no display and write nothing: not even the user folder is made.
TEST(ConsoleModes, NeverOpenAWindowNorWrite) {
  const std::string user = fresh_dir("user") + "/made-by-nobody";
  const std::map<std::string, std::string> env{
      {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QVN_USER_DIR", user}};
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } cases[] = {
      {{"--check-dump", ""},
       2,
       "[missing] No dump folder selected.\n"
       "The dump folder is incomplete or not supported; the game cannot start.\n",
       ""},
      {{"--check-dump"}, 2, "", "launcher: --check-dump needs a folder (see --help)\n"},
      {{"--check-saves"}, 2, "", "launcher: --check-saves needs a folder (see --help)\n"},
      {{"--play", "--check-saves"}, 2, "", "launcher: --check-saves needs a folder (see --help)\n"},
      {{"--check-saves", ""}, 0, "", ""},
      // Several console modes: one runs, by its rank, not by its place on the command line; a
      // usage error of any of them stops every other.
      {{"--check-saves", "", "--check-dump", ""},
       2,
       "[missing] No dump folder selected.\n"
       "The dump folder is incomplete or not supported; the game cannot start.\n",
       ""},
      {{"--check-saves", "", "--restore-saves"}, 2, "", "launcher: --restore-saves needs a snapshot id (see --help)\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const Result r = run(c.args, env, std::chrono::seconds(30));
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_FALSE(fs::exists(user));
  }
}

class Owned : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display: run the tests under xvfb-run (scripts/test.sh does)";
    root = fresh_dir("owned");
    user = root + "/user";
    fs::create_directories(user);
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("QVN_USER_DIR", user);
    extra.emplace("QVN_LAUNCHER_WINDOW", "1040x660");
    return extra;
  }
  std::string root, user;
};

// A user folder that cannot be written is said once, with the path and the reason; the launcher
// runs on, and the self-test says why it fails.
TEST_F(Owned, AUserFolderThatCannotBeWrittenIsSaidOnce) {
  const std::string file = root + "/a-file";
  std::ofstream(file) << "x";
  const Result r = run({"--selftest"}, env({{"QVN_USER_DIR", file}}));
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_EQ(count(r.err, "launcher: cannot write to the user folder " + file + " ("), 1u)
      << r.err;
  EXPECT_NE(r.err.find("selftest: cannot write " + file + "/selftest_input.ini: "), std::string::npos)
      << r.err;
}

// Files the launcher owns that are FIFOs, links to endless devices or folders are not read:
// start-up finishes with the defaults, and the files stay what they were.
TEST_F(Owned, FilesThatAreNotRegularFilesAreNotRead) {
  struct Case {
    const char* what;
    std::function<void()> make;
  } cases[] = {
      {"FIFOs",
       [&] {
         for (const char* f : {"launcher.ini", "input.ini", "identity.ini", "gamepad_mappings.txt"})
           ASSERT_EQ(0, ::mkfifo((user + "/" + f).c_str(), 0600));
       }},
      {"links to /dev/zero",
       [&] {
         for (const char* f : {"launcher.ini", "input.ini", "identity.ini"})
           ASSERT_EQ(0, ::symlink("/dev/zero", (user + "/" + f).c_str()));
       }},
      {"folders",
       [&] {
         for (const char* f : {"launcher.ini", "input.ini", "identity.ini"})
           fs::create_directories(user + "/" + f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(user);
    fs::create_directories(user);
    c.make();
    const Result r = run({"--selftest"}, env(), std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("launcher: " + user + "/launcher.ini: "), std::string::npos) << r.err;
    struct stat st {};
    ASSERT_EQ(0, ::lstat((user + "/identity.ini").c_str(), &st));
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "identity.ini was replaced";
  }
}

// The identity lives in the user folder, wherever the saves are.
TEST_F(Owned, IdentityStaysInTheUserFolder) {
  const std::string data = root + "/data", saves = root + "/elsewhere/saves";
  fs::create_directories(saves);
  const Result r = run({"--selftest"}, {{"QVN_USER_DIR", ""},
                                        {"XDG_DATA_HOME", data},
                                        {"QVN_SAVE_ROOT", saves},
                                        {"QVN_LAUNCHER_WINDOW", "1040x660"}});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(data + "/Vantorell/identity.ini"));
  EXPECT_FALSE(fs::exists(root + "/elsewhere/identity.ini"));
}

// Bad environment values: a scale that is not a number counts as unset, a window size beyond
// the display is cut to it, and a malformed pad-script step is an unknown step.
TEST_F(Owned, BadEnvironmentValues) {
  const Result r = run({}, env({{"QVN_LAUNCHER_SCALE", "nan"},
                                {"QVN_LAUNCHER_WINDOW", "99999x99999"},
                                {"QVN_LAUNCHER_SHOT_DIR", root},
                                {"QVN_LAUNCHER_PAD_SCRIPT",
                                 "wait:1e10 tap:nan:0 waitjobs:6666666666666 rawaxis:0:0:-9e99 shot:big quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  for (const char* step : {"wait:1e10", "tap:nan:0", "waitjobs:6666666666666", "rawaxis:0:0:-9e99"})
    EXPECT_NE(r.err.find("script: unknown step " + std::string(step) + "\n"), std::string::npos) << step << r.err;
  // The screenshot is of a window no larger than the screen (Xvfb's, at most 8192 a side).
  const std::string png = slurp(root + "/big.png");
  ASSERT_GE(png.size(), 24u) << r.err;
  auto be = [&png](size_t at) {
    return int((unsigned char)png[at]) << 24 | int((unsigned char)png[at + 1]) << 16 |
           int((unsigned char)png[at + 2]) << 8 | int((unsigned char)png[at + 3]);
  };
  EXPECT_GT(be(16), 1);
  EXPECT_LE(be(16), 8192);
  EXPECT_GT(be(20), 1);
  EXPECT_LE(be(20), 8192);
}

}  // namespace
}  // namespace qvn::test
