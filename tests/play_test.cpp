// The main road through the real binary: console checks, "--play", PLAY and STOP from the pad.
#include "checks/tests/fixtures.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <algorithm>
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

// After a failed run the status line offers "Show log": by pad, Down from the Game page's last
// item reaches it, and Down from there wraps to the page's first item (never the side bar, never
// PLAY, which is Start's).
TEST_F(Play, DownReachesShowLogAndWrapsToThePageFirstItem) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  // B closes the report, B again puts the focus on the side bar, A enters the page.
  std::string script = "wait:10 b wait:5 b wait:5 a wait:5 log ";
  for (int i = 0; i < 14; ++i) script += "down wait:5 log ";
  Result r = run({"--play"}, env({{"QVN_FIXTURE_EXIT", "1"}, {"QVN_FIXTURE_LINES", "3"},
                                  {"QVN_LAUNCHER_PAD_SCRIPT", script + "quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  // The focus of each logged step, from the one A gave (the page's first item) on.
  std::vector<std::string> focus;
  const std::regex line("launcher: page Game, focus ([^ ]+) ");
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it) focus.push_back((*it)[1]);
  const auto first = std::find_if(focus.begin(), focus.end(), [](const std::string& f) {
    return f.find("/##page_") != std::string::npos;
  });
  ASSERT_NE(first, focus.end()) << r.err;
  const auto bar = std::find_if(first, focus.end(), [](const std::string& f) {
    return f.find("/##bar_") != std::string::npos;
  });
  ASSERT_NE(bar, focus.end()) << "Show log never reached\n" << r.err;
  EXPECT_NE(std::find(bar, focus.end(), *first), focus.end()) << "no wrap to the first item\n" << r.err;
  for (auto f = first; f != focus.end(); ++f) EXPECT_EQ(f->find("/##side_"), std::string::npos) << r.err;
}

// The first press after a game ends counts: Start plays again, R1 shows the next page (the pads
// the game had to itself come back with the focus still shown, nothing to wake). The game runs
// until STOP ends it (it ignores SIGTERM, so it is killed, here half a second later).
TEST_F(Play, FirstPressAfterAGameCounts) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  const std::string stop = " waitgame:300 stopgame waitnogame:1200 wait:10 ";
  const struct {
    std::string press;
    const char* expected;  // in the input log after the first game
  } cases[] = {{"start" + stop, ": game running\n"}, {"r1 wait:10", "launcher: page Save Folder,"}};
  for (const auto& c : cases) {
    Result r = run({}, env({{"QVN_FIXTURE_IGNORE_TERM", "1"},
                            {"QVN_GAME_KILL_MS", "500"},
                            {"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 start start" + stop + c.press + " log quit"}}));
    EXPECT_EQ(r.code, 0) << r.err;
    const size_t ended = r.err.find(": game ended\n");
    ASSERT_NE(ended, std::string::npos) << r.err;
    ASSERT_LT(r.err.find(": game running\n"), ended) << r.err;
    EXPECT_NE(r.err.find(c.expected, ended), std::string::npos) << c.press << "\n" << r.err;
  }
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

// Four good saves (different contents) in the default save folder.
class History : public Play {
 protected:
  void SetUp() override {
    Play::SetUp();
    data = user + "/saves/SAVEDATA00";
    fs::create_directories(data);
    for (int i = 0; i < 4; ++i) {
      fixtures::write_file(slot(i), fixtures::save_image(false, uint8_t(i)));
      good[i] = slurp(slot(i));
    }
  }
  std::string slot(int i) const { return data + "/SAVE" + std::to_string(i) + ".DAT"; }
  std::vector<std::string> history() {
    Result r = run({"--save-history"}, env({{"DISPLAY", ""}}));
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string data;
  std::string good[4];
};

TEST_F(History, ConsoleRestoreAndItsUndo) {
  // A game (started by --play, no window) that breaks SAVE1.DAT.
  Result played = run({"--play"}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                       {"QVN_FIXTURE_DAMAGE", slot(1)}}));
  ASSERT_EQ(played.code, 0) << played.err;
  std::vector<std::string> lines = history();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("before play  SAVE0.DAT=good  SAVE1.DAT=good"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("after play  SAVE0.DAT=good  SAVE1.DAT=damaged (checksum)"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[0].rfind("1  ", 0), 0u);

  // Only SAVE1.DAT from snapshot 1.
  Result r = run({"--restore-saves", "1", "SAVE1.DAT"}, env({{"DISPLAY", ""}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Replaced " + slot(1) + " with the copy from ", 0), 0u) << r.out;
  EXPECT_TRUE(slurp(slot(1)) == good[1]);
  EXPECT_EQ(run({"--check-saves", user + "/saves"}, {{"DISPLAY", ""}}).code, 0);

  // The restore recorded the saves first: restoring that record undoes it.
  lines = history();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("before restore  SAVE0.DAT=good  SAVE1.DAT=damaged"), std::string::npos) << lines[2];
  r = run({"--restore-saves", "3"}, env({{"DISPLAY", ""}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4);
  EXPECT_EQ(run({"--check-saves", user + "/saves"}, {{"DISPLAY", ""}}).code, 2);

  // Refusals: one line, exit 2, nothing changed.
  const std::string before = slurp(slot(1));
  const std::string blob = [&] {
    for (const auto& e : fs::recursive_directory_iterator(user + "/save-history"))
      if (e.path().parent_path().filename() == "blobs" && slurp(e.path()) == good[0]) return e.path().string();
    return std::string();
  }();
  ASSERT_FALSE(blob.empty());
  fixtures::write_at(blob, 10, {0xFF});
  const struct {
    std::vector<std::string> args;
    const char* says;
  } refusals[] = {
      {{"--restore-saves", "99"}, "no snapshot 99 "},
      {{"--restore-saves", "1", "7"}, "not a save slot: 7 "},
      {{"--restore-saves", "x1"}, "not a snapshot id: x1 "},
      {{"--restore-saves", "1"}, "SAVE0.DAT in snapshot 1 is damaged (its SHA-256 does not match); nothing was changed"},
      {{"--restore-saves"}, "--restore-saves needs a snapshot id"},
  };
  for (const auto& c : refusals) {
    r = run(c.args, env({{"DISPLAY", ""}}));
    EXPECT_EQ(r.code, 2) << c.args.back();
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  EXPECT_TRUE(slurp(slot(1)) == before);
  EXPECT_EQ(history().size(), 4u);  // the undo's own record, and none from the refusals
}

TEST_F(History, NoRestoreWhileTheGameRuns) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  ASSERT_EQ(run({"--play"}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}})).code, 0);
  std::string shots = fresh_dir("shots");
  std::string facts = root + "/facts.txt";
  // A game that changes SAVE1.DAT and keeps running (the pad then belongs to the game: touch
  // drives the launcher).
  // The entry before the game opens a dialog whose restore buttons are off and say why; a tap on
  // "Restore all" does nothing; the launcher quits leaving the game running.
  Result r = run({}, env({{"QVN_FIXTURE_IGNORE_TERM", "1"}, {"QVN_FIXTURE_DUMP", facts},
                          {"QVN_FIXTURE_DAMAGE", slot(1)}, {"QVN_FIXTURE_ONCE", root + "/damaged"},
                          {"QVN_LAUNCHER_PAD_SCRIPT",
                           "wait:5 start start waitgame:300 tap:0.1:0.279 wait:5 tap:0.5:0.557 wait:5 shot:running "
                           "tap:0.188:0.53 wait:5 log quit"},
                          {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("focus Restore saves##history/"), std::string::npos) << r.err;
  EXPECT_NE(r.err.rfind("popup 1\n"), std::string::npos) << r.err;  // still open: nothing was pressed
  ASSERT_TRUE(wait_for_text(facts, "pgid:"));
  std::smatch m;
  const std::string text = slurp(facts);
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\npid:([0-9]+)\n")));
  const pid_t game = std::stoi(m[1]);
  for (int i = 0; i < 500 && !fs::exists(root + "/damaged"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::string damaged = slurp(slot(1));
  EXPECT_FALSE(damaged == good[1]);
  EXPECT_TRUE(fs::exists(shots + "/running.png"));

  // Another launcher restores nothing either while that game runs.
  Result refused = run({"--restore-saves", "1"}, env({{"DISPLAY", ""}}));
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("the game is running"), std::string::npos) << refused.err;
  EXPECT_TRUE(slurp(slot(1)) == damaged);
  ::kill(-game, SIGKILL);
  for (int i = 0; i < 200 && ::kill(-game, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  Result done = run({"--restore-saves", "1"}, env({{"DISPLAY", ""}}));
  EXPECT_EQ(done.code, 0) << done.err;
  EXPECT_TRUE(slurp(slot(1)) == good[1]);
}

TEST_F(History, RestoreItAndPlayByPad) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  std::string shots = fresh_dir("shots");
  // PLAY (the game breaks SAVE2.DAT), PLAY again: the save-problem dialog offers the good copy,
  // and A on its first button restores it and plays.
  Result r = run({}, env({{"QVN_FIXTURE_DAMAGE", slot(2)}, {"QVN_FIXTURE_ONCE", root + "/damaged"},
                          {"QVN_LAUNCHER_PAD_SCRIPT",
                           "wait:5 start start waitnogame:600 wait:5 start wait:5 log shot:problem a "
                           "waitnogame:600 wait:5 log quit"},
                          {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("focus Save file problem"), std::string::npos) << r.err;
  EXPECT_TRUE(slurp(slot(2)) == good[2]);
  EXPECT_TRUE(fs::exists(shots + "/problem.png"));
  const std::vector<std::string> lines = history();
  ASSERT_EQ(lines.size(), 5u) << r.err;
  EXPECT_NE(lines[1].find("after play  SAVE0.DAT=good  SAVE1.DAT=good  SAVE2.DAT=damaged"), std::string::npos);
  EXPECT_NE(lines[2].find("before restore"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("before play  SAVE0.DAT=good  SAVE1.DAT=good  SAVE2.DAT=good"), std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find("after play"), std::string::npos) << lines[4];
}

TEST_F(History, SaveFolderPageRestoresByPad) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  ASSERT_EQ(run({"--play"}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QVN_FIXTURE_DAMAGE", slot(1)}})).code, 0);
  std::string shots = fresh_dir("shots");
  // The Steam Deck's screen: wake the pad, right into the page on its first item ("Change..."),
  // down past "Open folder" and the newest entry (after the game broke SAVE1.DAT) to the one
  // before the game, A, "Restore all", "Restore".
  Result r = run({"--tab", "Save Folder"},
                 env({{"QVN_LAUNCHER_WINDOW", "1280x800"}, {"QVN_LAUNCHER_SCALE", "1.25"},
                      {"QVN_LAUNCHER_PAD_SCRIPT",
                       "wait:5 a wait:5 right wait:5 down wait:5 down wait:5 down wait:5 shot:history-1280 a wait:5 shot:restore-1280 a wait:5 "
                       "shot:confirm-1280 log a wait:5 shot:restored-1280 log quit"},
                      {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(slurp(slot(1)) == good[1]) << r.err;
  const std::vector<std::string> lines = history();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("before restore  SAVE0.DAT=good  SAVE1.DAT=damaged"), std::string::npos) << lines[2];
  for (const char* shot : {"history-1280", "restore-1280", "confirm-1280", "restored-1280"})
    EXPECT_EQ(png_size(shots + "/" + shot + ".png"), std::make_pair(1280, 800)) << shot;
}

TEST_F(History, SaveFolderPageRestoresOneSaveByTouchAtTheSmallestSize) {
  if (!have_display()) GTEST_SKIP() << "needs a display (scripts/test.sh runs the tests under Xvfb)";
  ASSERT_EQ(run({"--play"}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QVN_FIXTURE_DAMAGE", slot(1)}})).code, 0);
  std::string shots = fresh_dir("shots");
  // 640x400: a drag scrolls the page to its end, where the oldest entry (before the game) is
  // last; a tap opens it, a tap on "Restore SAVE1.DAT", a tap on "Restore".
  Result r = run({"--tab", "Save Folder"},
                 env({{"QVN_LAUNCHER_WINDOW", "640x400"},
                      {"QVN_LAUNCHER_PAD_SCRIPT",
                       "wait:5 drag:0.6:0.7:0.6:0.05 wait:20 shot:history-640 tap:0.6:0.68 wait:5 shot:restore-640 "
                       "tap:0.716:0.52 wait:5 shot:confirm-640 tap:0.21:0.69 wait:5 shot:restored-640 log quit"},
                      {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(slurp(slot(1)) == good[1]) << r.err;
  const std::vector<std::string> lines = history();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("before restore"), std::string::npos) << lines[2];
  for (const char* shot : {"history-640", "restore-640", "confirm-640", "restored-640"})
    EXPECT_EQ(png_size(shots + "/" + shot + ".png"), std::make_pair(640, 400)) << shot;
}

}  // namespace
}  // namespace qvn::test
