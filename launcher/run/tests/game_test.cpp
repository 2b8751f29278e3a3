// Starting, stopping and reaping real processes through the stand-in start script.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <chrono>
#include <map>
#include <sstream>

#include "launcher/run/game_command.h"
#include "launcher/run/progress.h"
#include "launcher/run/tests/run_fixture.h"

extern char** environ;

namespace qvn::launcher {
namespace {

using test::read_text;
using test::EnvGuard;
using test::wait_until;

class GameTest : public test::RunTest {};

std::vector<std::string> numbered(int from, int to) {
  std::vector<std::string> v;
  for (int i = from; i <= to; ++i) v.push_back("line " + std::to_string(i));
  return v;
}

TEST_F(GameTest, EndOfARun) {
  struct Case {
    const char* what;
    const char* exit;
    const char* signal;
    const char* lines;
    unsigned code;
    bool report;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {"code 0: no report", "0", nullptr, "3", 0, false, {}},
      {"code 3, short log: all of it", "3", nullptr, "5", 3, true, numbered(1, 5)},
      {"code 3, 1,000 lines: the last 30", "3", nullptr, "1000", 3, true, numbered(971, 1000)},
      {"signal 11", nullptr, "SEGV", "2", 139, true, numbered(1, 2)},
      {"no output at all", "1", nullptr, "0", 1, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvGuard exit("QVN_FIXTURE_EXIT", c.exit ? std::optional<std::string>(c.exit) : std::nullopt);
    EnvGuard sig("QVN_FIXTURE_SIGNAL",
                  c.signal ? std::optional<std::string>(c.signal) : std::nullopt);
    EnvGuard lines("QVN_FIXTURE_LINES", c.lines);
    game.tail = {"stale"};
    game.error = Text::verbatim("stale");
    game.failed = true;
    ASSERT_TRUE(start_game(game, settings, user, log)) << game.error.english();
    EXPECT_GT(game.pid, 0);
    // A new start clears the last run's report before its own output arrives.
    EXPECT_TRUE(game.tail.empty());
    EXPECT_TRUE(game.error.empty());
    EXPECT_FALSE(game.failed);
    ASSERT_TRUE(run_to_end());
    EXPECT_EQ(game.exit_code, c.code);
    EXPECT_EQ(game.failed, c.report);
    EXPECT_EQ(game.tail_ready, c.report);
    EXPECT_EQ(game.tail, c.tail);
    EXPECT_FALSE(game.stopping);
    game.tail_ready = false;  // the page clears it when the report opens
  }
}

TEST(ExitCode, FromTheRawStatus) {
  const std::pair<int, unsigned> cases[] = {
      {0x0000, 0},    // exit 0
      {0x0300, 3},    // exit 3
      {0xff00, 255},  // exit 255
      {0x000b, 139},  // SIGSEGV
      {0x008b, 139},  // SIGSEGV with a core dump
      {0x0009, 137},  // SIGKILL
      {0x137f, 1},    // a stop report
  };
  for (auto [status, code] : cases) EXPECT_EQ(exit_code_of(status), code) << std::hex << status;
}

// Something else reaped the game (a wait elsewhere): the record must not stay "running".
TEST_F(GameTest, AGameReapedElsewhereIsDropped) {
  ASSERT_TRUE(start_game(game, settings, user, log));
  int status = 0;
  ASSERT_EQ(waitpid(game.pid, &status, 0), game.pid);
  poll_game(game, log);
  EXPECT_EQ(game.pid, 0);
  EXPECT_FALSE(game.failed);
  EXPECT_FALSE(game.tail_ready);
}

// The kill timer on a clock the test moves: a game that ignores SIGTERM lives through every poll
// up to five seconds after the stop and gets SIGKILL (with its whole group) at the first poll
// past them; no poll sends SIGTERM again. Nothing waits the five seconds.
TEST_F(GameTest, StopKillsTheWholeGroupAfterFiveSeconds) {
  EnvGuard ignore("QVN_FIXTURE_IGNORE_TERM", "1"), gate("QVN_FIXTURE_GATE", t.path());
  ASSERT_TRUE(start_game(game, settings, user, log)) << game.error.english();
  // The script's child (same group, also ignoring SIGTERM) shows the trap is in place.
  std::string child_file = t / "child";
  ASSERT_TRUE(wait_until([&] { return read_text(child_file).find('\n') != std::string::npos; }));
  int child = std::stoi(read_text(child_file));
  auto ignored = [&] {
    std::string text = read_text(log);
    size_t count = 0;
    for (size_t at = 0; (at = text.find("SIGTERM ignored", at)) != std::string::npos; ++at) ++count;
    return count;
  };

  using std::chrono::milliseconds;
  const auto asked = Deadline::Clock::now();  // the test moves the clock from here
  request_stop(game, asked);
  EXPECT_TRUE(game.stopping);
  EXPECT_EQ(game.kill_at, Deadline(asked, kKillAfter));
  ASSERT_TRUE(wait_until([&] { return ignored() == 1; }));
  request_stop(game, asked + milliseconds(10));  // the second press does nothing
  EXPECT_EQ(game.kill_at, Deadline(asked, kKillAfter));

  using Ns = std::chrono::nanoseconds;
  for (Ns later : std::initializer_list<Ns>{milliseconds(0), milliseconds(1), milliseconds(2500), kKillAfter - Ns(1)}) {
    poll_game(game, log, asked + later);
    EXPECT_NE(game.pid, 0) << later.count() << " ns after the stop";
    EXPECT_TRUE(game.stopping) << later.count() << " ns after the stop";
  }
  // Still alive after the polls: the script's trap answers a SIGTERM of the test's own.
  ASSERT_EQ(::kill(-game.pid, SIGTERM), 0);
  ASSERT_TRUE(wait_until([&] { return ignored() == 2; })) << "the group was killed before five seconds passed";

  poll_game(game, log, asked + kKillAfter);
  ASSERT_TRUE(run_to_end(15000));
  EXPECT_EQ(game.exit_code, 128u + SIGKILL);
  EXPECT_FALSE(game.failed) << "a stopped game gets no report";
  EXPECT_FALSE(game.tail_ready);
  EXPECT_TRUE(game.tail.empty());
  EXPECT_FALSE(game.stopping);
  EXPECT_TRUE(wait_until([&] { return test::process_gone(child); })) << "the group was killed";
  EXPECT_EQ(ignored(), 2u) << "a poll sent SIGTERM again";
}

// The launcher ignoring or blocking SIGTERM itself must not pass that on to the game.
TEST_F(GameTest, StopOfAGameThatEndsPolitely) {
  EnvGuard ignore("QVN_FIXTURE_GATE", t.path());
  EnvGuard build("QVN_FIXTURE_BUILD", "1");  // waits at its first gate, SIGTERM ends it
  struct sigaction ign{}, old_action{};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGTERM, &ign, &old_action);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);
  bool started = start_game(game, settings, user, log);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGTERM, &old_action, nullptr);
  ASSERT_TRUE(started) << game.error.english();
  request_stop(game);
  ASSERT_TRUE(run_to_end());
  EXPECT_EQ(game.exit_code, 128u + SIGTERM);
  EXPECT_FALSE(game.failed);
  EXPECT_FALSE(game.tail_ready);
  request_stop(game);  // nothing runs: nothing to stop
  EXPECT_FALSE(game.stopping);
}

// With no port folder anywhere (none beside the launcher, none built in, none in the
// environment) the failure says where it looked, not "/play-linux.sh".
TEST_F(GameTest, NoPortFolderAnywhereNamesWhereItLooked) {
  if (std::string(QVN_CONFIGURED_PORT_DIR_FOR_TESTS) != "") GTEST_SKIP() << "this build has a port folder built in";
  EnvGuard port_dir("QVN_PORT_DIR", "");
  EXPECT_FALSE(start_game(game, settings, user, log));
  EXPECT_TRUE(game.error.english().starts_with("play-linux.sh not found (looked in /")) << game.error.english();
  EXPECT_EQ(game.error.english().find("(/play-linux.sh)"), std::string::npos) << game.error.english();
  EXPECT_EQ(game.pid, 0);
}

TEST_F(GameTest, StartFailuresSpawnNothing) {
  test::TempFolder empty;
  {
    EnvGuard port_dir("QVN_PORT_DIR", empty.path());
    EnvGuard lang("QVN_LANGUAGE", std::nullopt);
    EXPECT_FALSE(start_game(game, settings, user, log));
    EXPECT_EQ(game.error.english(), "play-linux.sh not found (" + empty.path() + "/play-linux.sh)");
    EXPECT_EQ(game.pid, 0);
    EXPECT_FALSE(test::exists(log)) << "nothing was started";
    EXPECT_EQ(getenv("QVN_LANGUAGE"), nullptr) << "environment untouched";
  }
  {
    Settings s = settings;
    s.dump = empty.path();
    EXPECT_FALSE(start_game(game, s, user, log));
    EXPECT_EQ(game.error.english(), "eboot.bin not found in " + empty.path());
    EXPECT_FALSE(test::exists(log));
  }
  {
    std::string bad_log = t / "no-such-folder/last_run.log";
    EXPECT_FALSE(start_game(game, settings, user, bad_log));
    EXPECT_EQ(game.error.english(), "cannot start qvn_run: No such file or directory (log " + bad_log + ")");
    EXPECT_EQ(game.pid, 0);
  }
  // The next good start clears the error.
  ASSERT_TRUE(start_game(game, settings, user, log));
  EXPECT_TRUE(game.error.empty());
  ASSERT_TRUE(run_to_end());
}

// What the start script really receives: arguments, descriptors, group, folder, environment.
TEST_F(GameTest, TheChildsView) {
  std::string dumpfile = t / "seen";
  EnvGuard dumpenv("QVN_FIXTURE_DUMP", dumpfile);
  EnvGuard upnp("QVN_UPNP", "1"), chat("QVN_CHAT", "1"), confirm("QVN_CONFIRM", "circle");
  EnvGuard given_user("QVN_USER_DIR", "/given/user dir");
  settings.lobby = "  wss://lobby.example/ ";
  settings.name = "Ayla_7";
  settings.sharpening = 25;
  settings.render_res = "window";
  // A descriptor opened without close-on-exec must not reach the game.
  const int leak = 47;
  int null_fd = open("/dev/null", O_RDONLY);
  ASSERT_EQ(dup2(null_fd, leak), leak);
  close(null_fd);

  ASSERT_TRUE(start_game(game, settings, user, log)) << game.error.english();
  int pid = game.pid;
  ASSERT_TRUE(run_to_end());
  close(leak);
  EXPECT_EQ(game.exit_code, 0u);

  std::vector<std::string> args, fds;
  std::map<std::string, std::string> env, facts;
  std::istringstream in(read_text(dumpfile));
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    std::string key = line.substr(0, colon), value = line.substr(colon + 1);
    if (key == "arg")
      args.push_back(value);
    else if (key == "fd")
      fds.push_back(value);
    else if (key == "env")
      env[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
    else
      facts[key] = value;
  }
  std::vector<std::string> want{port + "/play-linux.sh", dump};
  for (const std::string& o : game_options(settings)) want.push_back(o);
  EXPECT_EQ(args, want);
  EXPECT_NE(std::find(args.begin(), args.end(), "1.50"), args.end());
  EXPECT_EQ(facts["cwd"], exe_dir());
  EXPECT_EQ(facts["pid"], std::to_string(pid));
  EXPECT_EQ(facts["pgid"], std::to_string(pid)) << "own process group";
  EXPECT_EQ(facts["stdin"], "/dev/null");
  EXPECT_EQ(facts["stdout"], log);
  EXPECT_EQ(facts["stderr"], log);
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(leak)), fds.end())
      << "descriptor " << leak << " leaked into the child";

  EXPECT_EQ(env["QVN_LOBBY"], "wss://lobby.example/");
  EXPECT_EQ(env["QVN_NP_NAME"], "Ayla_7");
  EXPECT_EQ(env["QVN_LANGUAGE"], "en");
  EXPECT_EQ(env["QVN_USER_DIR"], "/given/user dir") << "a caller's own value passes untouched";
  for (const char* gone : {"QVN_UPNP", "QVN_CHAT", "QVN_OWN_CAMERA", "QVN_RUMBLE", "QVN_CONFIRM",
                           "QVN_SAVE_ROOT"})
    EXPECT_EQ(env.count(gone), 0u) << gone;
  EXPECT_EQ(env["QVN_PORT_DIR"], port) << "other variables are inherited";
}

// The launcher's own environment stays as it was while games start: a background job (a
// connection test, a friends refresh) reads it at any time. Run under TSan too.
TEST_F(GameTest, StartingLeavesTheLaunchersEnvironmentAlone) {
  std::string dumpfile = t / "seen";
  EnvGuard dumpenv("QVN_FIXTURE_DUMP", dumpfile);
  EnvGuard upnp("QVN_UPNP", "1"), lang("QVN_LANGUAGE", "fr"), cert("SSL_CERT_FILE", "/etc/ssl/own.pem");
  const auto snapshot = [] {
    std::vector<std::string> all;
    for (char** e = environ; *e; ++e) all.emplace_back(*e);
    return all;
  };
  const std::vector<std::string> before = snapshot();
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::thread reader([&] {
    while (!stop) {
      const char* v = std::getenv("SSL_CERT_FILE");
      if (v && std::string(v) != "/etc/ssl/own.pem") break;
      ++reads;
    }
  });
  settings.language = "de";
  settings.upnp = false;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(start_game(game, settings, user, log)) << game.error.english();
    ASSERT_TRUE(run_to_end());
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(snapshot(), before);
  const std::string seen = read_text(dumpfile);
  EXPECT_NE(seen.find("\nenv:QVN_LANGUAGE=de\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nenv:QVN_UPNP=0\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("\nenv:SSL_CERT_FILE=/etc/ssl/own.pem\n"), std::string::npos) << seen;
}

TEST_F(GameTest, UserFolderPassedWhenTheLauncherHasNone) {
  std::string dumpfile = t / "seen";
  EnvGuard dumpenv("QVN_FIXTURE_DUMP", dumpfile);
  EnvGuard empty_user("QVN_USER_DIR", "");
  settings.saves = t / "saves";
  ASSERT_TRUE(start_game(game, settings, user, log));
  ASSERT_TRUE(run_to_end());
  std::string seen = read_text(dumpfile);
  EXPECT_NE(seen.find("\nenv:QVN_USER_DIR=" + user + "\n"), std::string::npos);
  EXPECT_NE(seen.find("\nenv:QVN_SAVE_ROOT=" + settings.saves + "\n"), std::string::npos);
}

// A first run, step by step: the status follows the log the real script writes.
TEST_F(GameTest, FirstRunProgressFromALiveLog) {
  EnvGuard build("QVN_FIXTURE_BUILD", "1"), gate("QVN_FIXTURE_GATE", t.path());
  EnvGuard exit("QVN_FIXTURE_EXIT", "0");
  ASSERT_TRUE(start_game(game, settings, user, log));
  ProgressState st;
  double now = 0;
  auto shows = [&](int step, const std::string& label) {
    return wait_until([&] {
      now += 0.5;
      const PlayProgress& p = update_progress(st, game, log, now);
      return p.step == step && p.label.english() == label;
    });
  };
  EXPECT_TRUE(shows(0, ""));
  test::write_text(t / "go1", "");
  EXPECT_TRUE(shows(1, "Step 1 of 3: preparing the recompiler (3/40)"));
  test::write_text(t / "go2", "");
  EXPECT_TRUE(shows(2, "Step 2 of 3: recompiling your game (first run only)"));
  EXPECT_FLOAT_EQ(st.shown.fraction, -1.0f);
  test::write_text(t / "go3", "");
  EXPECT_TRUE(shows(3, "Step 3 of 3: building your game's code, the slowest part (250/1000)"));
  EXPECT_FLOAT_EQ(st.shown.fraction, 0.25f);
  test::write_text(t / "go4", "");
  EXPECT_TRUE(shows(0, "")) << "the game itself runs";
  test::write_text(t / "go5", "");
  ASSERT_TRUE(run_to_end());
  EXPECT_EQ(game.exit_code, 0u);
  EXPECT_EQ(update_progress(st, game, log, now + 1), PlayProgress{});
}

}  // namespace
}  // namespace qvn::launcher
