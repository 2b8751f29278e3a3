// The main road through the real binary from an empty user folder, three ways (pad, touch,
// mouse and keyboard), the system folder dialog through a stand-in zenity, and drawing only
// when something changed.
#include "checks/tests/fixtures.h"
#include "tests/process.h"
#include "tests/xdo.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The launcher's window is 1040 x 660 in every test here; positions are fractions of it.
struct Spot {
  double x, y;
};
constexpr Spot kUseDefault{0.204, 0.582}, kChooseFolder{0.347, 0.582};  // first-run question
constexpr Spot kBrowse{0.915, 0.194}, kDumpField{0.5, 0.194};            // Game page
constexpr Spot kSelect{0.135, 0.897}, kCancel{0.246, 0.897};             // folder browser
constexpr Spot kPlay{0.887, 0.921};
constexpr Spot kSideGame{0.072, 0.22};
// The browser's rows: ".." first, then the sub-folders.
constexpr Spot row(int i) { return {0.3, 0.292 + 0.0561 * i}; }

std::string tap(Spot s) { return "tap:" + std::to_string(s.x) + ":" + std::to_string(s.y); }

// Text after `from` in the file; waits up to `limit` for `needle` there and returns the offset
// just past it, or npos.
size_t wait_after(const std::string& path, const std::string& needle, size_t from,
                  std::chrono::milliseconds limit = seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string text = slurp(path);
    if (size_t at = text.find(needle, std::min(from, text.size())); at != std::string::npos) return at + needle.size();
    if (std::chrono::steady_clock::now() > end) return std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Clicks `spot` until `needle` shows in the file after `from` (a click that lands while a popup
// is still appearing can go unseen); the offset past it, or npos after a few tries.
size_t click_until(XWindow& w, Spot spot, const std::string& err, const std::string& needle, size_t from) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!w.click(spot.x, spot.y)) return std::string::npos;
    if (size_t at = wait_after(err, needle, from, seconds(4)); at != std::string::npos) return at;
  }
  return std::string::npos;
}

// A home folder with a complete dump two levels down, an empty user folder, the stand-in start
// script, and a stand-in zenity first on PATH.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display: run the tests under xvfb-run (scripts/test.sh does)";
    root = fresh_dir("road");
    home = root + "/home";
    user = root + "/user";
    dump = home + "/Games/My Dump";
    shots = root + "/shots";
    bin = root + "/bin";
    for (const std::string& dir : {home + "/Documents", home + "/Games/Other", root + "/port", root + "/media", shots, bin})
      fs::create_directories(dir);
    fixtures::write_complete_dump(dump);
    fs::copy_file(QVN_FIXTURE_SCRIPT, root + "/port/play-linux.sh");
    zenity("exit 5");
  }

  // The stand-in zenity: "--version" answers 0, the dialog runs `body` (shell text).
  void zenity(const std::string& body) {
    std::ofstream f(bin + "/zenity");
    f << "#!/bin/sh\necho \"$*\" >> " << root << "/zenity-calls\n"
      << "[ \"$1\" = --version ] && { echo 3.44.0; exit 0; }\n"
      << body << "\n";
    f.close();
    fs::permissions(bin + "/zenity", fs::perms::owner_all);
  }
  int dialog_runs() {
    std::string calls = slurp(root + "/zenity-calls");
    int n = 0;
    for (size_t at = 0; (at = calls.find("--file-selection", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("HOME", home);
    extra.emplace("QVN_USER_DIR", user);
    extra.emplace("QVN_PORT_DIR", root + "/port");
    extra.emplace("QVN_LAUNCHER_WINDOW", "1040x660");
    extra.emplace("QVN_LAUNCHER_MEDIA_ROOT", root + "/media");
    extra.emplace("QVN_LAUNCHER_SHOT_DIR", shots);
    extra.emplace("QVN_LAUNCHER_INPUT_LOG", "1");
    extra.emplace("QVN_FIXTURE_LINES", "3");
    extra.emplace("PATH", bin + ":" + std::string(std::getenv("PATH")));
    extra.emplace("DBUS_SESSION_BUS_ADDRESS", "");  // no desktop portal: SDL's dialog uses zenity
    return extra;
  }
  std::string ini() { return slurp(user + "/launcher.ini"); }

  // Clicks PLAY (again, should a click land while the window is still settling) until the
  // stand-in game has written its whole log.
  void play_by_mouse(XWindow& w) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      ASSERT_TRUE(w.click(kPlay.x, kPlay.y));
      if (wait_for_text(user + "/logs/last_run.log", "line 3\n", seconds(4))) break;
    }
    EXPECT_EQ(slurp(user + "/logs/last_run.log"), "line 1\nline 2\nline 3\n");
  }

  // After the road: the settings hold the dump and the answered question, and "--play" starts
  // the game without a window (no display at all).
  void play_again_without_window() {
    EXPECT_NE(ini().find("\ndump = " + dump + "\n"), std::string::npos) << ini();
    EXPECT_NE(ini().find("\nsaves_chosen = true\n"), std::string::npos) << ini();
    fs::remove(user + "/logs/last_run.log");
    Result r = run({"--play"}, env({{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QVN_FIXTURE_LINES", "2"}}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(slurp(user + "/logs/last_run.log"), "line 1\nline 2\n");
  }

  std::string root, home, user, dump, shots, bin;
};

// One line of the input log per step of the road, in order.
void expect_in_order(const std::string& err, const std::vector<std::string>& lines) {
  size_t at = 0;
  for (const std::string& l : lines) {
    size_t found = err.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing after offset " << at << ": " << l << "\n" << err;
    at = found + l.size();
  }
}

TEST_F(Road, PadOnly) {
  // Wake the pad (that press does nothing), "Choose a folder...", cancel the browser: the question
  // comes back; "Use the default". Then Browse... with the pad, Games, My Dump, Select, Start.
  const std::string script =
      "wait:5 shot:pad-question a right a wait:5 shot:pad-browser-saves b wait:5 a wait:5 "
      "right right wait:3 a wait:5 down down a wait:5 shot:pad-browser-games down a wait:5 shot:pad-browser-dump "
      "down down a wait:5 shot:pad-game start waitnogame:600 wait:5 shot:pad-played log quit";
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script}}), seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.err, {
      "input mouse, popup 1",  // the question
      "launcher: browser " + home + " (2 folders, 0 dumps)",
      "focus Save folder/",     // back to the question after B
      "popup 0",
      "launcher: browser " + home + " (2 folders, 0 dumps)",
      "launcher: browser " + home + "/Games (2 folders, 1 dumps)",
      "launcher: browser " + dump + " (1 folders, 0 dumps)",
      "launcher: folder chosen for the dump: " + dump + "\n",
      ": game ended\n",
  });
  EXPECT_EQ(r.err.find("TIMEOUT"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(user + "/logs/last_run.log"), "line 1\nline 2\nline 3\n");
  EXPECT_NE(ini().find("\nsaves = \n"), std::string::npos) << ini();
  play_again_without_window();
}

TEST_F(Road, PadFirstRunAnswersWithAThenA) {
  // The question opens while the input is still the mouse's: its first button has the focus
  // but no cursor. The waking press shows the cursor there; the next A presses "Use the default".
  const std::string script = "wait:5 a wait:5 log shot:pad-question-woken a wait:5 log quit";
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script}}), seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.err, {
      "input mouse, popup 1",                         // the question, before any pad press
      "focus Save folder/",                           // woken: the cursor on its first button
      " (shown), active 0x00000000, input pad, popup 1\n",
      "input pad, popup 0\n",                          // answered
  });
  EXPECT_EQ(r.err.find("launcher: browser "), std::string::npos) << r.err;  // not "Choose a folder..."
  EXPECT_NE(ini().find("\nsaves = \n"), std::string::npos) << ini();
  EXPECT_NE(ini().find("\nsaves_chosen = true\n"), std::string::npos) << ini();
}

TEST_F(Road, TouchOnly) {
  const std::string script = "wait:5 " + tap(kChooseFolder) + " wait:5 shot:touch-browser-saves " + tap(kCancel) +
                             " wait:5 " + tap(kUseDefault) + " wait:5 " + tap(kBrowse) + " wait:5 " + tap(row(2)) +
                             " wait:5 " + tap(row(1)) + " wait:5 shot:touch-browser-dump " + tap(kSelect) +
                             " wait:5 shot:touch-game " + tap(kPlay) + " waitnogame:600 wait:5 log quit";
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script}}), seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.err, {
      "launcher: browser " + home + " (2 folders, 0 dumps)",
      "focus Save folder/",
      "launcher: browser " + home + " (2 folders, 0 dumps)",
      "launcher: browser " + home + "/Games (2 folders, 1 dumps)",
      "launcher: browser " + dump + " (1 folders, 0 dumps)",
      "launcher: folder chosen for the dump: " + dump + "\n",
      ": game ended\n",
      "input touch, popup 0\n",
  });
  EXPECT_EQ(r.err.find("TIMEOUT"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("folder dialog"), std::string::npos) << r.err;  // touch never opens the system dialog
  EXPECT_EQ(dialog_runs(), 0);
  play_again_without_window();
}

TEST_F(Road, MouseAndKeyboard) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps.sh test installs it)";
  std::string err = root + "/stderr.txt";
  Proc p = start({}, env(), err);
  size_t at = wait_after(err, "input mouse, popup 1", 0);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  XWindow w;
  ASSERT_TRUE(w.ok());

  // "Choose a folder...": the system dialog fails, so the Save Folder page opens with the path
  // editor and the browser on the save folder; cancel it and type the path instead.
  at = click_until(w, kChooseFolder, err, "launcher: folder dialog failed: Could not run zenity: exit code 5\n", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = wait_after(err, "launcher: browser " + home + " (2 folders, 0 dumps)", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = wait_after(err, "launcher: page Save Folder,", 0);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = click_until(w, kCancel, err, "popup 0\n", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  const std::string saves = root + "/my saves";
  // Keys typed before the field has taken the keyboard would be lost: wait for it.
  at = click_until(w, {0.5, 0.27}, err, "launcher: text field focused (keyboard in use)\n", at);  // the path editor
  ASSERT_NE(at, std::string::npos) << slurp(err);
  // Empty the field (it holds the default save folder) with plain keys, then type the path.
  ASSERT_TRUE(w.key("End"));
  ASSERT_TRUE(w.key("BackSpace", int((user + "/saves").size()) + 4));
  ASSERT_TRUE(w.type(saves));
  ASSERT_TRUE(w.click(0.935, 0.27));  // "Use"
  EXPECT_TRUE(wait_for_text(user + "/launcher.ini", "saves = " + saves + "\n", seconds(10))) << ini();
  ASSERT_NE(ini().find("saves = " + saves + "\n"), std::string::npos) << slurp(err);
  EXPECT_TRUE(fs::is_directory(saves));

  // Browse... now goes straight to the browser: Games, My Dump, Select, PLAY.
  at = click_until(w, kSideGame, err, "launcher: page Game,", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = click_until(w, kBrowse, err, "launcher: browser " + home + " (2 folders, 0 dumps)", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = click_until(w, row(2), err, "launcher: browser " + home + "/Games (2 folders, 1 dumps)", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = click_until(w, row(1), err, "launcher: browser " + dump + " (1 folders, 0 dumps)", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = click_until(w, kSelect, err, "launcher: folder chosen for the dump: " + dump + "\n", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  ASSERT_NO_FATAL_FAILURE(play_by_mouse(w));
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0) << slurp(err);
  EXPECT_EQ(dialog_runs(), 1);  // the dialog was tried once, then the browser took over
  EXPECT_NE(ini().find("\nsaves = " + saves + "\n"), std::string::npos) << ini();
  play_again_without_window();
}

TEST_F(Road, SystemDialogHandsOverTheFolder) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps.sh test installs it)";
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\n";
  zenity("echo '" + dump + "'");
  std::string err = root + "/stderr.txt";
  Proc p = start({}, env(), err);
  ASSERT_NE(wait_after(err, "launcher: page Game,", 0), std::string::npos) << slurp(err);
  XWindow w;
  ASSERT_TRUE(w.ok());
  ASSERT_NE(click_until(w, kBrowse, err, "launcher: folder chosen for the dump: " + dump + "\n", 0), std::string::npos)
      << slurp(err);
  // The dialog was asked for one folder; the dump is complete, so PLAY starts the game.
  std::string calls = slurp(root + "/zenity-calls");
  EXPECT_NE(calls.find("--file-selection"), std::string::npos) << calls;
  EXPECT_NE(calls.find("--directory"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("--multiple"), std::string::npos) << calls;
  ASSERT_NO_FATAL_FAILURE(play_by_mouse(w));
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0) << slurp(err);
  EXPECT_EQ(slurp(err).find("popup 1"), std::string::npos) << slurp(err);  // no browser
  EXPECT_NE(ini().find("\ndump = " + dump + "\n"), std::string::npos) << ini();
}

TEST_F(Road, FailingDialogGivesWayToTheBrowserForTheRestOfTheRun) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps.sh test installs it)";
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\ndump = " << home << "/Games\n";
  std::string err = root + "/stderr.txt";
  Proc p = start({}, env(), err);
  ASSERT_NE(wait_after(err, "launcher: page Game,", 0), std::string::npos) << slurp(err);
  XWindow w;
  ASSERT_TRUE(w.ok());
  size_t at = click_until(w, kBrowse, err, "launcher: folder dialog failed: Could not run zenity: exit code 5\n", 0);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  // The browser opens where the dialog was to start.
  at = wait_after(err, "launcher: browser " + home + "/Games (2 folders, 1 dumps)", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  at = click_until(w, kCancel, err, "popup 0\n", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  // The Game page says why, and a second Browse... opens the browser without trying the dialog.
  at = click_until(w, kBrowse, err, "launcher: browser " + home + "/Games (2 folders, 1 dumps)", at);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  EXPECT_EQ(dialog_runs(), 1);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
}

TEST_F(Road, UnderGamescopeTheMouseGetsTheBrowser) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps.sh test installs it)";
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\n";
  zenity("echo '" + dump + "'");
  std::string err = root + "/stderr.txt";
  // Full screen at the display's 1280 x 800, at the console scale of 1.25.
  Proc p = start({}, env({{"XDG_CURRENT_DESKTOP", "gamescope"}, {"QVN_LAUNCHER_WINDOW", ""}}), err);
  ASSERT_NE(wait_after(err, "launcher: page Game,", 0), std::string::npos) << slurp(err);
  XWindow w;
  ASSERT_TRUE(w.ok());
  EXPECT_NE(click_until(w, kBrowse, err, "launcher: browser " + home + " (2 folders, 0 dumps)", 0), std::string::npos)
      << slurp(err);
  EXPECT_EQ(dialog_runs(), 0);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
}

TEST_F(Road, AnIdleLauncherDrawsNothingAndAnswersAPadPressAtOnce) {
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\n";
  // Wake the pad, then leave the launcher alone for 3 s; R1 is pressed by another thread while
  // the launcher sleeps.
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 a wait:5 idle:3000:r1 wait:5 quit"},
                          {"QVN_LAUNCHER_FRAME_LOG", "1"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("script: idle from ([0-9.]+) ms\n"))) << r.err;
  const double idle_from = std::stod(m[1]);
  ASSERT_TRUE(std::regex_search(r.err, m, std::regex("script: idle ended at ([0-9.]+) ms")));
  const double pressed = std::stod(m[1]);
  // Frames while idle: the last ones of the step that started it settle, then none.
  int idle_frames = 0;
  double first_after = -1;
  std::regex frame("launcher: frame [0-9]+ at ([0-9.]+) ms, cpu [0-9.]+ ms\n");
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), frame), end; it != end; ++it) {
    double t = std::stod((*it)[1]);
    if (t > idle_from + 500 && t < pressed) ++idle_frames;
    if (t >= pressed && first_after < 0) first_after = t;
  }
  EXPECT_EQ(idle_frames, 0) << r.err;
  // The press shows on the next frame: the page line comes before the second frame after it.
  ASSERT_GT(first_after, 0) << r.err;
  EXPECT_LT(first_after - pressed, 1000) << r.err;
  size_t press_at = r.err.find("script: idle ended");
  size_t page_at = r.err.find("launcher: page Save Folder,", press_at);
  ASSERT_NE(page_at, std::string::npos) << r.err;
  size_t frame1 = r.err.find("launcher: frame", press_at);
  EXPECT_LT(page_at, r.err.find("launcher: frame", frame1 + 1)) << r.err;
}


TEST_F(Road, DisplayPageFourKLocksResolutionAndUpscaling) {
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\nrender_res = 1440p\nfsr = true\n"
                                           "width = 1600\nheight = 900\n";
  // Wake, R1 twice to Display, Right into the page ("Windowed"), Down to the 4K box, A.
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT",
                           "wait:5 a r1 r1 wait:5 right wait:8 down a wait:5 shot:display-4k log quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: page Display,"), std::string::npos) << r.err;
  const std::string text = ini();
  EXPECT_NE(text.find("\nuhd = true\n"), std::string::npos) << text << r.err;
  // The locked settings keep their values; the game simply gets neither option.
  EXPECT_NE(text.find("\nrender_res = 1440p\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nfsr = true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nwidth = 1600\nheight = 900\n"), std::string::npos) << text;
}

TEST_F(Road, SaveFolderPageReturnsToTheDefault) {
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves = " << root << "/elsewhere\nname = Tester\n";
  // Wake, R1 to Save Folder, Right onto "Change...", Right onto "Use default", A.
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT",
                           "wait:5 shot:saves-chosen a r1 wait:5 right wait:8 right wait:8 a wait:5 shot:saves-default "
                           "log quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string text = ini();
  EXPECT_NE(text.find("\nsaves = \nsaves_chosen = true\n"), std::string::npos) << text << r.err;
}

// The save history by mouse: after a game that broke SAVE1.DAT, the entry from before it, then
// "Restore SAVE1.DAT", then "Restore" put the good save back.
TEST_F(Road, SaveHistoryRestoresOneSaveByMouse) {
  if (!have_xdotool()) GTEST_SKIP() << "xdotool is missing (scripts/setup-deps.sh test installs it)";
  const std::string data = user + "/saves/SAVEDATA00";
  fs::create_directories(data);
  std::ofstream(user + "/launcher.ini") << "dump = " << dump << "\nsaves_chosen = true\nname = Tester\n";
  for (int i = 0; i < 4; ++i)
    fixtures::write_file(data + "/SAVE" + std::to_string(i) + ".DAT", fixtures::save_image(false, uint8_t(i)));
  const std::string good = slurp(data + "/SAVE1.DAT");
  Result played = run({"--play"}, env({{"DISPLAY", ""}, {"QVN_FIXTURE_DAMAGE", data + "/SAVE1.DAT"}}));
  ASSERT_EQ(played.code, 0) << played.err;
  ASSERT_FALSE(slurp(data + "/SAVE1.DAT") == good);

  std::string err = root + "/stderr.txt";
  Proc p = start({"--tab", "Save Folder"}, env(), err);
  size_t at = wait_after(err, "launcher: page Save Folder,", 0);
  ASSERT_NE(at, std::string::npos) << slurp(err);
  XWindow w;
  ASSERT_TRUE(w.ok());
  at = click_until(w, {0.5, 0.557}, err, "popup 1\n", at);  // the second entry: before the game
  ASSERT_NE(at, std::string::npos) << slurp(err);
  ASSERT_TRUE(w.click(0.488, 0.512));  // "Restore SAVE1.DAT"
  at = click_until(w, {0.177, 0.591}, err, "popup 0\n", at);  // "Restore"
  ASSERT_NE(at, std::string::npos) << slurp(err);
  // The restore runs off the frame: the good save is back within a bound, not at the same frame.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (slurp(data + "/SAVE1.DAT") != good && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(slurp(data + "/SAVE1.DAT") == good);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
  Result listed = run({"--save-history"}, env({{"DISPLAY", ""}}));
  EXPECT_NE(listed.out.find("before restore  SAVE0.DAT=good  SAVE1.DAT=damaged"), std::string::npos) << listed.out;
}

// Quitting writes launcher.ini when it does not hold the settings as the launcher writes them,
// and leaves a file that does hold them alone (same file, same bytes).
TEST_F(Road, QuitWritesTheSettingsOnlyWhenTheFileDiffers) {
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "name = Tester\nsaves_chosen = 1\n";
  auto inode = [&] {
    struct stat st {};
    return ::stat((user + "/launcher.ini").c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t hand_written = inode();
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "quit"}}));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string written = ini();
  EXPECT_NE(written.find("\nsaves_chosen = true\n"), std::string::npos) << written;
  EXPECT_NE(inode(), hand_written) << "the hand-written file was not replaced";

  const ino_t settled = inode();
  r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "quit"}}));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(ini(), written);
  EXPECT_EQ(inode(), settled) << "an unchanged launcher.ini was written again";
}

TEST_F(Road, EveryPageInSmallWindows) {
  fs::create_directories(user);
  // The first-run question shows first; the dump is chosen and has an icon for the side bar
  // (any picture of the source tree will do).
  std::ofstream(user + "/launcher.ini") << "name = Tester\ndump = " << dump << "\n";
  fs::create_directories(dump + "/sce_sys");
  fs::copy_file(fs::path(QVN_FIXTURE_SCRIPT).parent_path() / "../../../controls/pictures/ps_top.png",
                dump + "/sce_sys/icon0.png");
  struct Size {
    const char* window;
    const char* scale;
    std::pair<int, int> pixels;
  } sizes[] = {{"640x400", "1", {640, 400}},
               {"820x540", "1", {820, 540}},       // the smallest the launcher makes itself
               {"1280x800", "1.25", {1280, 800}}};  // the Steam Deck under gamescope
  const char* pages[] = {"game", "saves", "display", "controls", "online", "report", "update"};
  for (const Size& size : sizes) {
    std::string script = "wait:5 shot:question b wait:3 b wait:5";
    for (const char* page : pages) script += std::string(" shot:") + page + " log r1 wait:6";
    script += " right wait:5 right wait:5 a wait:8 shot:browser b wait:5 quit";
    const std::string dir = shots + "/" + size.window;
    fs::create_directories(dir);
    Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script},
                            {"QVN_LAUNCHER_SCRIPT_UNPACED", "1"},
                            {"QVN_LAUNCHER_WINDOW", size.window},
                            {"QVN_LAUNCHER_SCALE", size.scale},
                            {"QVN_LAUNCHER_SHOT_DIR", dir}}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("launcher: browser "), std::string::npos) << r.err;
    for (const char* fault : {"launcher: scrolls sideways: ", "launcher: cut beside: ", "launcher: label cut: ",
                              "launcher: text cut beside: ", "launcher: covers: ", "launcher: tooltip covers "})
      EXPECT_EQ(r.err.find(fault), std::string::npos) << size.window << "\n" << r.err;
    for (const char* name : {"question", "game", "saves", "display", "controls", "online", "report", "update", "browser"})
      EXPECT_EQ(png_size(dir + "/" + name + ".png"), size.pixels) << size.window << " " << name;
  }
}

// Each of the launcher's languages through every page at the Steam Deck's size, the smallest
// window the launcher makes and the smallest window there is: every text translated and drawn
// with the fonts' own letters, every label translatable, nothing scrolls sideways, no text or
// item cut at a side, no item over another, no tooltip over the focused item. Two languages are
// chosen in the settings, two by the environment (over the suite's English).
TEST_F(Road, EveryPageInEachLanguage) {
  fs::create_directories(home + "/Games/My Dump/sce_sys");
  fs::copy_file(fs::path(QVN_FIXTURE_SCRIPT).parent_path() / "../../../controls/pictures/ps_top.png",
                dump + "/sce_sys/icon0.png");
  const struct {
    const char* code;
    bool by_setting;
  } languages[] = {{"de", true}, {"fr", false}, {"es", true}, {"it", false}};
  const struct {
    const char* window;
    const char* scale;
  } sizes[] = {{"1280x800", "1.25"}, {"820x540", "1"}, {"640x400", "1"}};
  const char* pages[] = {"game", "saves", "display", "controls", "online", "report", "update"};
  for (const auto& lang : languages) {
    for (const auto& size : sizes) {
      fs::remove_all(user);
      fs::create_directories(user);
      std::ofstream(user + "/launcher.ini") << "name = Tester\ndump = " << dump << "\n"
                                            << (lang.by_setting ? std::string("launcher_language = ") + lang.code + "\n" : "");
      std::string script = "wait:5 shot:question b wait:3 b wait:5";
      for (const char* page : pages) script += std::string(" shot:") + page + " log r1 wait:6";
      script += " right wait:5 right wait:5 a wait:8 shot:browser log b wait:5 quit";
      const std::string dir = shots + "/" + lang.code + "/" + size.window;
      fs::create_directories(dir);
      std::map<std::string, std::string> extra{{"QVN_LAUNCHER_PAD_SCRIPT", script},
                                               {"QVN_LAUNCHER_SCRIPT_UNPACED", "1"},
                                               {"QVN_LAUNCHER_WINDOW", size.window},
                                               {"QVN_LAUNCHER_SCALE", size.scale},
                                               {"QVN_LAUNCHER_SHOT_DIR", dir}};
      if (!lang.by_setting) extra["LANGUAGE"] = lang.code;
      const Result r = run({}, env(extra));
      const std::string where = std::string(lang.code) + " " + size.window + "\n";
      EXPECT_EQ(r.code, 0) << where << r.err;
      EXPECT_NE(r.err.find("launcher: browser "), std::string::npos) << where << r.err;
      for (const char* fault : {"launcher: scrolls sideways: ", "launcher: untranslated: ", "launcher: not translatable: ",
                                "launcher: missing glyph ", "launcher: cut beside: ", "launcher: label cut: ",
                                "launcher: text cut beside: ", "launcher: covers: ", "launcher: tooltip covers "})
        EXPECT_EQ(r.err.find(fault), std::string::npos) << where << r.err;
      for (const char* name : {"question", "game", "saves", "display", "controls", "online", "report", "update", "browser"})
        EXPECT_TRUE(fs::exists(dir + "/" + name + ".png")) << where << name;
    }
  }
}

// The launcher's language chosen by pad on the Display page applies at once (every text on the
// screen is shown in it from the next frame, nothing is checked again), is kept in launcher.ini
// and chosen again at the next start; the game's own language is left as it was.
TEST_F(Road, LauncherLanguageByPadAppliesAtOnceAndStays) {
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\nlanguage = fr\n";
  // Settings is the third side-bar entry; the language choice is the page's last control at this
  // size. In the list, System has the focus; Deutsch is four entries below it.
  std::string script = "wait:5 r1 wait:2 r1 wait:2 r1 wait:5 a wait:3";
  for (int i = 0; i < 14; ++i) script += " down wait:2";
  script += " a wait:5 down wait:2 down wait:2 down wait:2 down wait:2 a wait:8 shot:german log quit";
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script}, {"QVN_LAUNCHER_WINDOW", "1280x800"},
                          {"QVN_LAUNCHER_SCALE", "1.25"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.err, {"launcher: language en", "launcher: language de"});
  EXPECT_EQ(r.err.find("launcher: untranslated: "), std::string::npos) << r.err;
  EXPECT_NE(ini().find("\nlauncher_language = de\n"), std::string::npos) << ini();
  EXPECT_NE(ini().find("\nlanguage = fr\n"), std::string::npos) << ini();

  // The next start speaks German from its first frame, whatever the suite's English.
  r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "wait:3 quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: language de"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("launcher: language en"), std::string::npos) << r.err;
}

// The German of `english` in the source tree's catalogue (kept unwrapped: one line each).
std::string german(const std::string& english) {
  const std::string po = slurp(fs::path(QVN_FIXTURE_SCRIPT).parent_path() / "../../../po/de.po");
  const std::string key = "\nmsgid \"" + english + "\"\nmsgstr \"";
  size_t at = po.find(key);
  if (at == std::string::npos) return "(no German for " + english + ")";
  at += key.size();
  return po.substr(at, po.find("\"\n", at) - at);
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A loopback TCP port that refuses connections: bound, never listening, for as long as it lives.
class RefusingPort {
 public:
  RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }  // 0 when none could be bound

 private:
  int fd_;
  int port_ = 0;
};

// A language change shows what the launcher keeps (the dump check's rows, the status line made
// from them, a failed update check) in the new language on the very next frame, without checking
// the dump or the updates again: the frame after the change names every text it shows, and so do
// the Game and Update pages' logged frames; the check's failure was logged once, in English.
TEST_F(Road, LanguageChangeShowsTheKeptTextsAtOnceWithoutCheckingAgain) {
  fixtures::write_file(dump + "/eboot.bin", fixtures::signed_image({{0x800 | 0x0A, 0x1000, 0x100}}, 0x2000));
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\ndump = " << dump << "\n";
  const RefusingPort refusing;
  ASSERT_NE(refusing.port(), 0);
  const std::string api = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/releases";
  // On the Update page: wake the pad, enter the page, "Check again" and wait for its failure; then
  // B to the side bar and L1 four times (Report a Bug, Online, Controls, Display), and as in
  // LauncherLanguageByPadAppliesAtOnceAndStays into the page and down to Deutsch; then B and L1
  // twice (Save Folder, Game), and R1 six times back to Update.
  std::string script = "wait:20 a right a waitupdate:1800 b wait:3 l1 wait:2 l1 wait:2 l1 wait:2 l1 wait:5 a wait:3";
  for (int i = 0; i < 14; ++i) script += " down wait:2";
  script += " a wait:5 down wait:2 down wait:2 down wait:2 down wait:2 a wait:8 b wait:3 l1 wait:3 l1 wait:5 log";
  for (int i = 0; i < 6; ++i) script += " r1 wait:3";
  script += " wait:5 log quit";
  const Result r = run({"--tab", "Update"}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script},
                                                 {"QVN_LAUNCHER_WINDOW", "1280x800"},
                                                 {"QVN_LAUNCHER_SCALE", "1.25"},
                                                 {"QVN_UPDATE_API", api}}));
  ASSERT_EQ(r.code, 0) << r.err;

  // The dump was checked once, at the start; the updates once, on the page, in English.
  EXPECT_EQ(count_of(r.err, "launcher: dump checked: "), 1u) << r.err;
  EXPECT_NE(r.err.find("launcher: dump checked: " + dump + " (incomplete)"), std::string::npos) << r.err;
  EXPECT_EQ(count_of(r.err, "update check failed: "), 1u) << r.err;
  const size_t failed = r.err.find("launcher: update check failed: cannot connect to 127.0.0.1:" +
                                   std::to_string(refusing.port()) + "\n");
  const auto shows = [](const std::string& english) {
    return "launcher: shows \"" + english + "\" as \"" + german(english) + "\"\n";
  };
  // The frame after the change: its lines come before the script's next step.
  const size_t changed = r.err.find("launcher: language de\n");
  ASSERT_NE(changed, std::string::npos) << r.err;
  EXPECT_LT(failed, changed) << r.err;
  const size_t next_step = r.err.find("script: frame ", changed);
  const std::string after_change = r.err.substr(changed, next_step - changed);
  for (const char* text : {"Can't play: %s", "%s is still encrypted"})
    EXPECT_NE(after_change.find(shows(text)), std::string::npos) << text << "\n" << after_change;
  // The logged frame of a page after the change: from its "page" line to the script's next step.
  const auto logged_frame = [&](const std::string& page, size_t from) {
    const size_t at = r.err.find("launcher: page " + page, r.err.find(": log\n", from));
    return at == std::string::npos ? std::string() : r.err.substr(at, r.err.find("script: frame ", at) - at);
  };
  // Back on the Game page: the check's row and the page's own texts, in German too.
  const std::string on_game_page = logged_frame("Game", changed);
  ASSERT_FALSE(on_game_page.empty()) << r.err;
  for (const char* text : {"%s is still encrypted: dump it again, decrypted", "Browse...", "Can't play: %s"})
    EXPECT_NE(on_game_page.find(shows(text)), std::string::npos) << text << "\n" << on_game_page;
  // On the Update page: the failure and its cause, both made before the change, are German now.
  const std::string on_update_page = logged_frame("Update", r.err.find(": log\n", changed) + 1);
  ASSERT_FALSE(on_update_page.empty()) << r.err;
  for (const char* text : {"Update check failed: %s", "cannot connect to %s:%u"})
    EXPECT_NE(on_update_page.find(shows(text)), std::string::npos) << text << "\n" << on_update_page;
  EXPECT_EQ(r.err.find("launcher: untranslated: "), std::string::npos) << r.err;
}

TEST_F(Road, BrowserListScrollsByTouchAndEachFolderStartsAtTheTop) {
  for (int i = 1; i <= 40; ++i) fs::create_directories(home + "/Many/folder " + std::to_string(i));
  fs::create_directories(user);
  std::ofstream(user + "/launcher.ini") << "saves_chosen = true\nname = Tester\ndump = " << home << "/Many\n";
  // Browse... by touch opens the browser at the dump folder; a swipe up scrolls the list; "Home"
  // shows another folder from its top.
  const std::string script = "wait:5 " + tap(kBrowse) + " wait:5 drag:0.5:0.8:0.5:0.35 wait:5 shot:scrolled " +
                             tap({0.1, 0.186}) + " wait:5 shot:home log quit";
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script}}));
  EXPECT_EQ(r.code, 0) << r.err;
  expect_in_order(r.err, {
      "launcher: browser " + home + "/Many (40 folders, 0 dumps)",
      "launcher: touch scroll Choose a folder/##dirs",
      "launcher: browser " + home + " (3 folders, 0 dumps)",
  });
}

}  // namespace
}  // namespace qvn::test
