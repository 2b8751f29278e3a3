// The main road through the real binary: console checks, "--play", PLAY and STOP from the pad.
#include "checks/tests/fixtures.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <csignal>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

// A user folder, a complete dump and a port tree holding the stand-in start script.
class Play : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir("play");
    user = root + "/user";
    dump = root + "/My Dump";
    port = root + "/port";
    for (const std::string& d : {user, dump, port}) fs::create_directories(d);
    fixtures::write_complete_dump(dump);
    fs::copy_file(QVN_FIXTURE_SCRIPT, port + "/play-linux.sh");
    std::ofstream(user + "/launcher.ini") << "dump = " << dump << "\nsaves_chosen = true\nname = Tester\n";
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra) {
    extra.emplace("QVN_USER_DIR", user);
    extra.emplace("QVN_PORT_DIR", port);
    extra.emplace("QVN_LAUNCHER_WINDOW", "1040x660");
    return extra;
  }
  bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
  }
  std::string root, user, dump, port;
};

TEST_F(Play, ConsoleDumpCheck) {
  Result ok = run({"--check-dump", dump}, {{"DISPLAY", ""}});
  EXPECT_EQ(ok.code, 0) << ok.err;
  EXPECT_NE(ok.out.find("[ok] "), std::string::npos) << ok.out;
  EXPECT_EQ(ok.out.find("cannot start"), std::string::npos) << ok.out;

  std::string empty = root + "/empty";
  fs::create_directories(empty);
  Result bad = run({"--check-dump", empty}, {{"DISPLAY", ""}});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.out.find("\nThe dump folder is incomplete or not supported; the game cannot start.\n"),
            std::string::npos) << bad.out;
  // No settings are read or written by the console modes.
  EXPECT_EQ(slurp(user + "/launcher.ini").find("# VantorellPC"), std::string::npos);
}

TEST_F(Play, PlayEndingWellNeedsNoWindow) {
  // No display at all: the launcher must end before it would open its window.
  Result r = run({"--play"}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QVN_FIXTURE_LINES", "3"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(slurp(user + "/logs/last_run.log"), "line 1\nline 2\nline 3\n");
}

TEST_F(Play, PlayFailingOpensTheGamePageWithTheReport) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  std::string shots = fresh_dir("shots");
  Result r = run({"--play"}, env({{"QVN_FIXTURE_EXIT", "1"}, {"QVN_FIXTURE_LINES", "45"},
                                  {"QVN_LAUNCHER_PAD_SCRIPT", "wait:10 log shot:report quit"},
                                  {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: page Game, focus Last run log"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("popup 1\n"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(shots + "/report.png"));
}

TEST_F(Play, PlayWithABadSaveStartsNothing) {
  fs::create_directories(user + "/saves/SAVEDATA00");
  fixtures::write_file(user + "/saves/SAVEDATA00/SAVE0.DAT", fixtures::save_image(true));
  Result r = run({"--play"}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QVN_FIXTURE_LINES", "1"}}));
  EXPECT_EQ(r.code, 1);  // it went on to open the window, which needs a display
  EXPECT_FALSE(fs::exists(user + "/logs/last_run.log"));

  Result saves = run({"--check-saves", user + "/saves"}, {{"DISPLAY", ""}});
  EXPECT_EQ(saves.code, 2);
  EXPECT_EQ(saves.out.rfind(user + "/saves/SAVEDATA00/SAVE0.DAT: ", 0), 0u) << saves.out;
}

TEST_F(Play, PadStartPlaysAndTheReportFollowsAFailedRun) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  std::string shots = fresh_dir("shots");
  // The first press only wakes the pad (after it was opened); the second one presses PLAY.
  Result r = run({}, env({{"QVN_FIXTURE_EXIT", "3"}, {"QVN_FIXTURE_LINES", "40"},
                          {"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 start start waitnogame:600 wait:5 log "
                                                      "shot:exit3 b wait:5 shot:after quit"},
                          {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  // The game (which ends at once) ran: its log is there and the report opened by itself.
  EXPECT_NE(slurp(user + "/logs/last_run.log").find("line 40\n"), std::string::npos);
  EXPECT_NE(r.err.find("focus Last run log"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(shots + "/exit3.png"));
  EXPECT_NE(slurp(user + "/launcher.ini").find("# VantorellPC Launcher settings\n"), std::string::npos);
}

TEST_F(Play, StopEndsAGameThatIgnoresSigterm) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  Result r = run({}, env({{"QVN_FIXTURE_IGNORE_TERM", "1"},
                          {"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 start start waitgame:300 stopgame waitnogame:1200 log quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find(": game ended\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("TIMEOUT"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("popup 0\n"), std::string::npos) << r.err;  // a stopped game gets no report
  EXPECT_NE(slurp(user + "/logs/last_run.log").find("fixture: SIGTERM ignored"), std::string::npos);
}

TEST_F(Play, QuittingLeavesTheGameRunning) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  std::string facts = root + "/facts.txt";
  Result r = run({}, env({{"QVN_FIXTURE_IGNORE_TERM", "1"}, {"QVN_FIXTURE_DUMP", facts},
                          {"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 start start waitgame:300 quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(wait_for_text(facts, "pgid:"));
  std::smatch m;
  std::string text = slurp(facts);
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\npid:([0-9]+)\n")));
  pid_t game = std::stoi(m[1]);
  EXPECT_EQ(::kill(game, 0), 0) << "the game ended with the launcher";
  ::kill(-game, SIGKILL);  // its own process group: the script and its child
}

}  // namespace
}  // namespace qvn::test
