// The Controls page of the real launcher under a display, driven by real X key and mouse events
// (xdotool) and by its pad script.
#include "checks/tests/fixtures.h"
#include "controls/bindings.h"
#include "tests/process.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Places on the page in the List view, in window pixels, for a 1040x760 window at scale 1 (tall
// enough for the list's five rows and the buttons under it without scrolling), with one
// controller in the mapping file (its "Controllers set up here" line above the radio buttons).
struct Spot {
  int x, y;
};
constexpr Spot kListRadio{480, 293};
constexpr Spot kRowMoveUp{816, 352};
constexpr Spot kRowMoveDown{816, 385};
constexpr Spot kReset{348, 662};
constexpr Spot kSave{457, 662};
constexpr Spot kRevert{529, 662};

bool have_xdotool() { return std::system("command -v xdotool Xvfb >/dev/null 2>&1") == 0; }

// An X server of the test's own, so that windows of tests running beside it (on the shared
// display) neither take the focus from its window, which drops a touch or click in progress,
// nor get the pointer and keys xdotool sends.
struct OwnDisplay {
  pid_t pid = -1;
  std::string name;  // ":N"
  bool start() {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      // Large enough for the biggest window a test asks for (the launcher cuts a window to the screen).
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "3840x2400x24", "-nolisten", "tcp",
               (char*)nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (pid > 0 && ::poll(&p, 1, 20000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    name = number.empty() ? "" : ":" + number;
    return !name.empty();
  }
  ~OwnDisplay() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Runs the launcher on a display of its own; the test skips without a display or Xvfb. Its pad
// script alone drives it, so its frames need not keep to the display's rate (the holds that open
// and drive the gamepad setup are timed on Dear ImGui's clock, a sixtieth of a second a frame).
Result run_alone(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                 std::chrono::milliseconds limit) {
  OwnDisplay x;
  if (!x.start()) {
    ADD_FAILURE() << "Xvfb gave no display number";
    return {};
  }
  env["DISPLAY"] = x.name;
  env.emplace("QVN_LAUNCHER_SCRIPT_UNPACED", "1");
  return run(args, env, limit);
}

// A launcher on the Controls page with its input log on, and xdotool aimed at its window.
class ControlsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display: run the tests under xvfb-run (scripts/test.sh does)";
    if (!have_xdotool()) GTEST_SKIP() << "xdotool or Xvfb is missing (scripts/setup-deps.sh installs them)";
    user = settled_user_dir();
    ASSERT_TRUE(x.start()) << "Xvfb gave no display number";
    display = x.name;
  }
  void TearDown() override {
    if (proc.pid > 0) {
      ::kill(-proc.pid, SIGKILL);
      wait_exit(proc);
    }
  }
  void launch() {
    err = fresh_dir("err") + "/stderr.txt";
    proc = start({"--tab", "controls"},
                 {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1040x760"}, {"QVN_LAUNCHER_INPUT_LOG", "1"},
                  {"DISPLAY", display}},
                 err);
    ASSERT_TRUE(wait_for_text(err, "launcher: page Controls,")) << slurp(err);
    window = xdo("search --sync --pid " + std::to_string(proc.pid));
    ASSERT_FALSE(window.empty());
    window = window.substr(0, window.find('\n'));
  }
  // Runs xdotool (bounded by timeout) and returns what it printed.
  std::string xdo(const std::string& args) {
    std::string out = fresh_dir("xdo") + "/out";
    std::string cmd = "DISPLAY=" + display + " timeout 20 xdotool " + args + " >" + out + " 2>" + out + ".err";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << ": " << slurp(out + ".err");
    return slurp(out);
  }
  // Does something to the window and waits for the input log to answer with `line`.
  ::testing::AssertionResult expect(const std::string& action, const std::string& line) {
    const size_t from = slurp(err).size();
    xdo(action);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (slurp(err).find(line, from) == std::string::npos && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    if (slurp(err).find(line, from) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << action << " gave no \"" << line << "\"\n" << slurp(err).substr(from);
  }
  std::string click(Spot s, int button = 1) {
    return "mousemove --window " + window + " " + std::to_string(s.x) + " " + std::to_string(s.y) + " click " +
           std::to_string(button);
  }
  // Keys go to the window under the pointer (no window manager on the test display).
  std::string key(const std::string& name) { return "key --clearmodifiers " + name; }
  std::string ini() { return slurp(user + "/input.ini"); }
  std::string input(const std::string& action) {
    for (const Binding& b : load_controls(user + "/input.ini").binds)
      if (b.action == action) return b.input;
    return "<missing>";
  }

  std::string user, err, window, display;
  Proc proc;
  OwnDisplay x;
};

TEST_F(ControlsWindow, CaptureByKeyAndMouseSaveRevertReset) {
  std::ofstream(user + "/gamepad_mappings.txt") << "03000000aaaa0000bbbb000000000000,Pad,a:b0,platform:Linux,\n";
  ASSERT_NO_FATAL_FAILURE(launch());
  // The page names the controller the wizard set up.
  ASSERT_TRUE(wait_for_text(err, "launcher: controls set up Pad\n")) << slurp(err);
  const std::string saved = "launcher: controls status Saved " + user + "/input.ini\n";
  ASSERT_TRUE(expect(click(kListRadio), "launcher: controls view list\n"));

  // A key binds its scancode name; Escape leaves the binding as it was.
  ASSERT_TRUE(expect(click(kRowMoveUp), "launcher: capture move_up\n"));
  ASSERT_TRUE(expect(key("q"), "launcher: capture off\n"));
  ASSERT_TRUE(expect(click(kRowMoveDown), "launcher: capture move_down\n"));
  ASSERT_TRUE(expect(key("Escape"), "launcher: capture off\n"));
  // A key whose name cannot be written to the file is refused.
  ASSERT_TRUE(expect(click(kRowMoveDown), "launcher: capture move_down\n"));
  ASSERT_TRUE(expect(key("comma"), "launcher: controls status The key \",\" cannot be bound.\n"));
  // The middle mouse button, pressed anywhere, binds Mouse3.
  ASSERT_TRUE(expect(click(kRowMoveUp), "launcher: capture move_up\n"));
  ASSERT_TRUE(expect(click(kRowMoveDown, 2), "launcher: capture off\n"));
  ASSERT_TRUE(expect(click(kSave), saved));
  EXPECT_EQ(input("move_up"), "Mouse3");
  EXPECT_EQ(input("move_down"), "S");
  EXPECT_NE(ini().find("\nmove_up = Mouse3\nmove_down = S\n"), std::string::npos) << ini();

  // Backspace clears; the file says "key =".
  ASSERT_TRUE(expect(click(kRowMoveDown), "launcher: capture move_down\n"));
  ASSERT_TRUE(expect(key("BackSpace"), "launcher: capture off\n"));
  xdo(click(kSave));  // the same status line as before: wait for the file instead
  EXPECT_TRUE(wait_for_text(user + "/input.ini", "\nmove_down =\n")) << ini();

  // Reset, then Revert: the file's bindings come back and the mapping file stays on Save.
  ASSERT_TRUE(expect(click(kReset), "launcher: controls status Defaults restored, controllers too (not saved yet).\n"));
  ASSERT_TRUE(expect(click(kRevert), "launcher: controls status Reloaded from input.ini.\n"));
  ASSERT_TRUE(expect(click(kSave), saved));
  EXPECT_EQ(input("move_up"), "Mouse3");
  EXPECT_TRUE(fs::exists(user + "/gamepad_mappings.txt"));

  // Reset, then Save: the defaults in the file and the mapping file gone.
  ASSERT_TRUE(expect(click(kReset), "launcher: controls status Defaults restored, controllers too (not saved yet).\n"));
  ASSERT_TRUE(expect(click(kSave), saved));
  EXPECT_EQ(ini(), std::string(kDefaultBindingsText));
  EXPECT_FALSE(fs::exists(user + "/gamepad_mappings.txt"));
  EXPECT_TRUE(wait_for_text(err, "launcher: controls set up (none)\n")) << slurp(err);

  ::kill(proc.pid, SIGTERM);
  EXPECT_EQ(wait_exit(proc), 0) << slurp(err);
}

TEST(ControlsPad, LabelsAndListRowsTakeACaptureThatBCancels) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  // Into the page ("Set up a gamepad..."), down to the radio buttons, down to the first label:
  // A captures, B cancels and the focus stays there; up to "Controller", right to "List", A;
  // down into the table, A enters it, down to the first row, A captures.
  const std::string script =
      "wait:3 a right wait:10 down wait:10 down wait:10 a wait:10 b wait:10 log up wait:10 right wait:10 a wait:10 "
      "down wait:10 a wait:10 down wait:10 a wait:10 log quit";
  Result r = run_alone({"--tab", "controls"},
                 {{"QVN_USER_DIR", settled_user_dir()}, {"QVN_LAUNCHER_WINDOW", "1040x660"},
                  {"QVN_LAUNCHER_PAD_SCRIPT", script}},
                 std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  size_t at = 0;
  for (const char* line : {"launcher: capture dpad_up\n", "launcher: capture off\n"}) {
    at = r.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << r.err;
  }
  // B left the focus on the label.
  std::smatch m;
  const std::string after = r.err.substr(at);
  ASSERT_TRUE(std::regex_search(after, m, std::regex("launcher: page Controls, focus ##main/##page_[0-9A-F]+/0x[0-9a-f]+")));
  EXPECT_EQ(m.str().find("0x00000000"), std::string::npos) << m.str();
  for (const char* line : {"launcher: controls view list\n", "launcher: capture move_up\n"}) {
    at = r.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << r.err;
  }
}

// The twenty answers on the script's raw pad: buttons, triggers resting at -32768, a d-pad
// reported as axes (up and down) and as a hat (left and right), sticks (left y wired inverted).
constexpr const char* kRawAnswers =
    "rawbutton:0 rawbutton:1 rawbutton:2 rawbutton:3 rawbutton:4 rawbutton:5 rawaxis:4:1:3 rawaxis:5:1:3 "
    "rawbutton:6 rawbutton:7 rawbutton:8 rawbutton:9 rawaxis:7:-1:3 rawaxis:7:1:3 rawhat:8 rawhat:2 "
    "rawaxis:0:1:3 rawaxis:1:-1:3 rawaxis:2:1:3 rawaxis:3:1:3 ";
constexpr const char* kRawFields =
    ",Vantorell raw pad,a:b0,b:b1,x:b2,y:b3,leftshoulder:b4,rightshoulder:b5,lefttrigger:a4,righttrigger:a5,"
    "back:b6,start:b7,leftstick:b8,rightstick:b9,dpup:-a7,dpdown:+a7,dpleft:h0.8,dpright:h0.2,leftx:a0,"
    "lefty:a1~,rightx:a2,righty:a3,platform:";

// The saved line: one line for the raw pad, and one that SDL takes as a gamepad mapping.
void expect_saved_line(const std::string& user) {
  const std::string file = slurp(user + "/gamepad_mappings.txt");
  ASSERT_EQ(file.size() > 34 ? file.find(kRawFields) : std::string::npos, 32u) << file;
  EXPECT_EQ(file.find('\n'), file.size() - 1) << file;
  ASSERT_TRUE(SDL_Init(SDL_INIT_GAMEPAD)) << SDL_GetError();
  EXPECT_EQ(SDL_AddGamepadMapping(file.substr(0, file.size() - 1).c_str()), 1) << SDL_GetError();
  SDL_Quit();
}

TEST(ControlsWizard, APadAloneSetsUpARawControllerAndTriesItsButtons) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string user = settled_user_dir();
  // Attached again, the test pad comes after the raw pad in the picker (and shows the Xbox kind).
  // Wake the pad, go right into the page ("Set up a gamepad..."), open the wizard, pick the raw
  // pad, answer every step with it, Save. Then Cross, Circle, the d-pad, Square and L2 of the
  // mapped pad only light their names (the window stays open), and holding Triangle finishes.
  const std::string script = std::string("wait:3 rawpad xboxpad a right wait:10 a wait:5 a wait:5 ") + kRawAnswers +
                             "wait:10 a wait:10 rawbutton:0 rawbutton:1 rawhat:8 rawaxis:7:-1:3 rawbutton:2 "
                             "rawaxis:4:1:4 rawaxis:0:-0.5:4 rawaxis:2:1:4 wait:5 log rawbutton:3:75 wait:5 log quit";
  Result r = run_alone({"--tab", "controls"},
                 {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1040x660"}, {"QVN_LAUNCHER_PAD_SCRIPT", script}},
                 std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("launcher: pad setup: picked Vantorell raw pad\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("launcher: pad setup: righty = a3\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("launcher: pad setup: saved "), std::string::npos) << r.err;
  // The gamepad opened on the device after saving reports the mapped controls, and none of them
  // works the window: after all of them it is still open.
  size_t at = r.err.find("launcher: pad setup: saved ");
  for (const char* name : {"Cross", "Circle", "Left", "Up", "Square", "L2 100 %", "left stick left 50 %",
                           "right stick right 100 %"}) {
    at = r.err.find(std::string("launcher: pad setup: pressed ") + name + "\n", at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << r.err;
  }
  const size_t still_open = r.err.find("launcher: page Controls,", at);
  ASSERT_NE(still_open, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("input pad, popup 1\n", still_open), std::string::npos) << r.err.substr(still_open);
  // Holding a button for a second finished.
  const size_t done = r.err.find("launcher: pad setup: done: held\n", still_open);
  ASSERT_NE(done, std::string::npos) << r.err;
  EXPECT_NE(r.err.find("input pad, popup 0\n", done), std::string::npos) << r.err;
  expect_saved_line(user);
}

TEST(ControlsWizard, TouchAloneSkipsGoesBackAndSaves) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string user = settled_user_dir();
  // Places in a 1040x660 window: "Set up a gamepad...", the second controller of the picker,
  // the step buttons Skip and Back, and the review's first button (Save, then Done).
  std::string skips;
  for (int i = 0; i < 18; ++i) skips += "tap:0.241:0.88 wait:10 ";  // apart: no double taps
  const std::string script = "wait:3 rawpad tap:0.346:0.276 wait:5 tap:0.5:0.321 wait:5 rawbutton:0 rawbutton:0 "
                             "rawbutton:1 tap:0.302:0.88 rawbutton:5 " +
                             skips + "wait:5 tap:0.244:0.88 wait:5 rawbutton:5 wait:5 tap:0.244:0.88 wait:5 log quit";
  Result r = run_alone({"--tab", "controls"},
                 {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1040x660"}, {"QVN_LAUNCHER_PAD_SCRIPT", script}},
                 std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  // Cross, the same button again at Circle (refused), Circle, Back, another Circle.
  size_t at = 0;
  for (const char* line : {"a = b0\n", "b: b0 is already used\n", "b = b1\n", "b = b5\n"}) {
    at = r.err.find(std::string("launcher: pad setup: ") + line, at);
    ASSERT_NE(at, std::string::npos) << line << r.err;
  }
  EXPECT_NE(r.err.find("launcher: pad setup: pressed Circle\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("input touch, popup 0\n", r.err.find("pressed Circle")), std::string::npos) << r.err;
  const std::string file = slurp(user + "/gamepad_mappings.txt");
  EXPECT_EQ(file.find(",Vantorell raw pad,a:b0,b:b5,platform:"), 32u) << file;
}


TEST(ControlsWizard, TheControllerBeingSetUpReachesSkipBackAndCancelByHolding) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string user = settled_user_dir();
  // Touch opens the wizard and picks the raw pad; from then on only the raw pad. A press held
  // a second takes its answer back; held on, Skip, Back and Cancel light in turn, and letting go
  // presses the lit one (60 frames are a second for a pad script).
  const std::string script =
      "wait:3 rawpad tap:0.346:0.276 wait:5 tap:0.5:0.321 wait:5 rawbutton:0 rawbutton:1:90 rawbutton:2:150 "
      "rawbutton:1 rawbutton:3:210 wait:5 log quit";
  Result r = run_alone({"--tab", "controls"},
                       {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1040x660"}, {"QVN_LAUNCHER_PAD_SCRIPT", script}},
                       std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  size_t at = 0;
  for (const char* line : {"a = b0", "b = b1", "b taken back: held", "b skipped",        // held 1.5 s
                           "x = b2", "x taken back: held", "back to b",                  // held 2.5 s
                           "b = b1", "x = b3", "x taken back: held", "cancelled"}) {     // held 3.5 s
    at = r.err.find(std::string("launcher: pad setup: ") + line + "\n", at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
  }
  // Cancel went back to the picker: the window is still open, and nothing was saved.
  EXPECT_NE(r.err.find("popup 1\n", at), std::string::npos) << r.err.substr(at);
  EXPECT_FALSE(fs::exists(user + "/gamepad_mappings.txt"));
}

// A player with one controller the launcher does not know and nothing else: holding a button
// two seconds opens the setup on the Controls page; all twenty answers; holding a control on the
// last screen lights Save (then Start over, Cancel) and letting go saves; in the test the sticks
// show with their direction and amount; holding a button finishes.
TEST(ControlsWizard, OneUnknownControllerAloneOpensAnswersSavesAndFinishes) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string user = settled_user_dir();
  // Held 2.5 s: opens at 2 s, and the rest of the hold answers nothing. On the last screen a hold
  // of 1.5 s lights Save; 60 frames are a second for a pad script.
  const std::string script = std::string("wait:3 rawpad rawbutton:0:150 wait:10 ") + kRawAnswers +
                             "wait:10 rawbutton:0:90 wait:20 rawaxis:1:1:4 rawaxis:3:-0.6:4 wait:5 log "
                             "rawbutton:3:75 wait:5 log quit";
  Result r = run_alone({"--tab", "game"},
                       {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1040x660"}, {"QVN_LAUNCHER_PAD_SCRIPT", script}},
                       std::chrono::seconds(120));
  EXPECT_EQ(r.code, 0) << r.err;
  size_t at = 0;
  for (const std::string line :
       {"launcher: unknown controller held: gamepad setup", "launcher: pad setup: picked Vantorell raw pad",
        "launcher: page Controls,", "launcher: pad setup: a = b0",
        "launcher: pad setup: righty = a3", "launcher: pad setup: save: held", "launcher: pad setup: saved ",
        // The raw left y is wired inverted (a1~): pushed to +1 it reads as up on the mapped pad.
        "launcher: pad setup: pressed left stick up 100 %", "launcher: pad setup: pressed right stick up 60 %",
        "launcher: pad setup: done: held"}) {
    at = r.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find("launcher: pad setup: a skipped"), std::string::npos) << r.err;
  expect_saved_line(user);
}

// The dialogs the input log placed, in order; a failure for each one lying outside the window or
// whose content runs past its edges (so that a button would be out of sight).
std::vector<std::string> dialogs_inside(const std::string& err, const std::string& window) {
  std::vector<std::string> seen;
  const std::regex line("launcher: dialog (.+) at (-?[0-9]+),(-?[0-9]+) size ([0-9]+)x([0-9]+) in ([0-9]+)x([0-9]+), "
                        "cut ([0-9]+) below, ([0-9]+) beside\n");
  for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it) {
    const std::smatch& m = *it;
    auto n = [&m](int i) { return std::stoi(m[i].str()); };
    seen.push_back(m[1].str());
    EXPECT_TRUE(n(2) >= 0 && n(3) >= 0 && n(2) + n(4) <= n(6) && n(3) + n(5) <= n(7)) << window << ": " << m.str();
    EXPECT_EQ(n(8), 0) << window << ": " << m.str();
    EXPECT_EQ(n(9), 0) << window << ": " << m.str();
  }
  return seen;
}

// Every dialog a pad player meets, at the smallest window, the smallest the launcher makes and
// the Deck's: the first-run question, the folder browser, the wizard's picker, a step and its
// last screen, and the save-problem dialog PLAY opens, lie inside the window with nothing of
// their own cut at the bottom or the side (their buttons show), and the Controls list shows at
// least five rows. Shots for looking at: QVN_TEST_KEEP=1.
TEST(DialogsFit, EveryDialogInsideTheWindowAndFiveListRowsAtEverySize) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string dump = fresh_dir("dump");
  fixtures::write_complete_dump(dump);
  const fixtures::Bytes damaged = fixtures::save_image(true);
  struct Case {
    const char* window;
    const char* scale;
  } cases[] = {{"640x400", "1"}, {"820x540", "1"}, {"1280x800", "1.25"}};
  const std::vector<std::string> expected = {"Save folder", "Choose a folder", "Controller setup",
                                             "Controller setup", "Controller setup"};
  for (const Case& c : cases) {
    const std::string shots = fresh_dir("shots");
    const std::string w = c.window;
    // The question (a new user); Browse... on the Game page; the List view and the picker on
    // Controls; a step (opened by the unknown controller's hold) and the last screen.
    const std::string script = "wait:5 rawpad log shot:" + w + "_question b wait:3 b wait:5 right wait:5 right wait:5 "
                               "a wait:8 log shot:" + w + "_browser b wait:5 r1 wait:3 r1 wait:3 r1 wait:5 right "
                               "wait:5 down wait:5 right wait:5 a wait:5 log shot:" + w + "_list up wait:5 a wait:8 "
                               "log shot:" + w + "_picker b wait:5 rawbutton:0:150 wait:10 log shot:" + w + "_step " +
                               kRawAnswers + "wait:10 log shot:" + w + "_done quit";
    Result r = run_alone({}, {{"QVN_USER_DIR", fresh_dir("user")}, {"QVN_LAUNCHER_WINDOW", c.window},
                              {"QVN_LAUNCHER_SCALE", c.scale}, {"QVN_LAUNCHER_SHOT_DIR", shots},
                              {"QVN_LAUNCHER_PAD_SCRIPT", script}},
                         std::chrono::seconds(180));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dialogs_inside(r.err, c.window), expected) << c.window << "\n" << r.err;
    std::smatch rows;
    ASSERT_TRUE(std::regex_search(r.err, rows, std::regex("launcher: controls list rows ([0-9]+)\n"))) << r.err;
    EXPECT_GE(std::stoi(rows[1].str()), 5) << c.window;

    // PLAY with every save damaged: the longest save-problem dialog, with its widest row of
    // buttons ("Play anyway" shows when all are only damaged).
    const std::string user = settled_user_dir();
    std::ofstream(user + "/launcher.ini", std::ios::app) << "dump = " << dump << "\n";
    fs::create_directories(user + "/saves/SAVEDATA00");
    for (int slot = 0; slot < 4; ++slot)
      fixtures::write_file(user + "/saves/SAVEDATA00/SAVE" + std::to_string(slot) + ".DAT", damaged);
    Result play = run_alone({}, {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", c.window},
                                 {"QVN_LAUNCHER_SCALE", c.scale}, {"QVN_LAUNCHER_SHOT_DIR", shots},
                                 {"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 start start wait:10 log shot:" + w +
                                                                 "_problem up wait:3 up wait:3 down wait:3 down wait:3 "
                                                                 "shot:" + w + "_scrolled quit"}},
                            std::chrono::seconds(60));
    EXPECT_EQ(play.code, 0) << play.err;
    EXPECT_EQ(dialogs_inside(play.err, c.window), std::vector<std::string>{"Save file problem"}) << c.window << "\n"
                                                                                                 << play.err;
    // In the smallest window the text scrolls: once the pad is on it, Down scrolls it (no A).
    if (w == "640x400") {
      EXPECT_NE(play.err.find("launcher: pad scroll Save file problem/##problem"), std::string::npos) << play.err;
    }
  }
}

// The one instruction a player with one unknown controller has ("Hold any control for a second
// ...") is whole in every language in the smallest window: the step (opened by holding a button
// of that controller) is not cut at its side or bottom.
TEST(DialogsFit, TheWizardStepInEveryLanguageInTheSmallestWindow) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  for (const char* language : {"de", "fr", "es", "it"}) {
    const std::string shots = fresh_dir("shots");
    Result r = run_alone({"--tab", "controls"},
                         {{"QVN_USER_DIR", settled_user_dir()}, {"QVN_LAUNCHER_WINDOW", "640x400"},
                          {"QVN_LAUNCHER_SCALE", "1"}, {"LANGUAGE", language}, {"QVN_LAUNCHER_SHOT_DIR", shots},
                          {"QVN_LAUNCHER_PAD_SCRIPT",
                           std::string("wait:5 rawpad wait:5 rawbutton:0:150 wait:10 log shot:") + language + " quit"}},
                         std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(dialogs_inside(r.err, "640x400"), std::vector<std::string>{"Controller setup"}) << language << "\n"
                                                                                              << r.err;
    // The instruction and every button readable in full: nothing cut at a side or covered.
    for (const char* fault : {"launcher: cut beside: ", "launcher: label cut: ", "launcher: text cut beside: ",
                              "launcher: covers: ", "launcher: scrolls sideways: "})
      EXPECT_EQ(r.err.find(fault), std::string::npos) << language << "\n" << r.err;
  }
}

// The pad steps that type `text` on the launcher's keyboard on screen, which opens on its "q":
// the D-pad to each key, A on it (Shift for capitals), Start when done (unless `done` is false).
std::string pad_typing(const std::string& text, bool done = true) {
  const char* rows[4] = {"1234567890", "qwertyuiop", "asdfghjkl-", "zxcvbnm.:/"};
  int r = 1, c = 0;
  bool shift = false;
  std::string out;
  auto go = [&](int tr, int tc) {
    if (r == 4) out += "up ", r = 3;  // the last row's keys are wide: leave it first
    const int right = ((tc - c) % 10 + 10) % 10;
    for (int i = 0; i < (right <= 5 ? right : 10 - right); ++i) out += right <= 5 ? "right " : "left ";
    c = tc;
    for (; r < tr; ++r) out += "down ";
    for (; r > tr; --r) out += "up ";
  };
  for (const char ch : text) {
    const char low = char(std::tolower(static_cast<unsigned char>(ch)));
    if (std::isalpha(static_cast<unsigned char>(ch)) && bool(std::isupper(static_cast<unsigned char>(ch))) != shift) {
      go(3, 0);
      out += "down a ";  // Shift
      r = 4;
      shift = !shift;
    }
    for (int tr = 0; tr < 4; ++tr)
      if (const char* at = std::strchr(rows[tr], low)) {
        go(tr, int(at - rows[tr]));
        out += "a ";
        break;
      }
  }
  return done ? out + "start " : out;
}

// The taps that type `text` (lower case, digits and the symbols) on the launcher's keyboard on
// screen, then Done, in a 1280x800 window at scale 1.25: keys 90.5 wide and 55 high, 5 apart,
// from x 165 and from y `top` (10 at the window's top, 495 at its bottom).
std::string touch_typing(const std::string& text, int top) {
  const char* rows[4] = {"1234567890", "qwertyuiop", "asdfghjkl-", "zxcvbnm.:/"};
  auto key = [top](int row, double col) {
    char step[64];
    std::snprintf(step, sizeof step, "tap:%.4f:%.4f wait:3 ", (165 + col * 95.5 + 45.25) / 1280,
                  (top + row * 60 + 27.5) / 800);
    return std::string(step);
  };
  std::string out;
  for (const char ch : text)
    for (int r = 0; r < 4; ++r)
      if (const char* at = std::strchr(rows[r], ch)) out += key(r, double(at - rows[r]));
  return out + key(4, 8.5);  // Done
}

// A player without Steam's keyboard types on the launcher's own, by pad into the lobby field and
// by touch into the friend-code field: the keyboard opens with the caret at the end of the text,
// so by pad Y deletes the lobby's old text first, and the page keeps what was typed. The
// keyboard's own editing, its keys and taps, top or bottom, are unit tests (launcher_tests,
// OnScreenKeyboard). The addresses are on loopback: the page asks the lobby it is given.
TEST(OnScreenKeyboard, ALobbyAddressAndAFriendCodeByPadAndByTouch) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string to_lobby_by_pad = "wait:5 a wait:3 right wait:10 a wait:10 ";
  const std::string to_friend_by_touch = "tap:0.5:0.75 wait:10 shot:keyboard_top ";
  std::string delete_lobby_by_pad;
  for (int i = 0; i < 17; ++i) delete_lobby_by_pad += "y ";  // "ws://127.0.0.1:9/"
  const char* opened = "launcher: text field focused (not under Steam: the launcher's keyboard opened)\n";
  struct Case {
    std::string script;
    std::vector<std::string> lines;  // in this order in the input log
  } cases[] = {
      {to_lobby_by_pad + delete_lobby_by_pad + pad_typing("ws://127.0.0.2:80/") + "wait:5 log " + to_friend_by_touch +
           touch_typing("abcd-efgh", 10) + "wait:5 log quit",
       {opened, "launcher: text field now \"\"\n", "launcher: text field now \"ws://127.0.0.2:80/\"\n",
        "input pad, popup 0\n", opened, "launcher: text field now \"ABCD-EFGH\"\n", "input touch, popup 0\n"}},
  };
  for (const Case& c : cases) {
    const std::string shots = fresh_dir("shots");
    const std::string user = settled_user_dir();
    Result r = run_alone({"--tab", "online"},
                         {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1280x800"},
                          {"QVN_LAUNCHER_SCALE", "1.25"}, {"QVN_LAUNCHER_SHOT_DIR", shots},
                          {"QVN_LAUNCHER_PAD_SCRIPT", c.script}},
                         std::chrono::seconds(180));
    EXPECT_EQ(r.code, 0) << r.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.err.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << r.err;
    }
    EXPECT_NE(slurp(user + "/launcher.ini").find("\nlobby = ws://127.0.0.2:80/\n"), std::string::npos)
        << slurp(user + "/launcher.ini");
  }
}

// The keyboard on screen in the launcher edits as a keyboard does: the first key adds to the text
// at its end (nothing is selected), L1 moves the caret, B gives the field back its old text, and
// an address that is no lobby address is not kept however it was typed. Done in a field of
// several lines, and the rest of the keyboard's editing, are unit tests (launcher_tests).
TEST(OnScreenKeyboard, CaretCancelAndCheckedLobby) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string into_page = "wait:5 a wait:3 right wait:10 a wait:10 ";
  std::string delete_all;
  for (int i = 0; i < 18; ++i) delete_all += "y ";
  struct Case {
    const char* page;
    std::string script;
    std::vector<std::string> lines;  // in this order in the input log
    const char* ini;                 // a line launcher.ini holds at the end
  } cases[] = {
      {"online",
       // "z" is left of the "x" typed last.
       into_page + pad_typing("x", false) + "l1 l1 left a b wait:5 a wait:10 " +
           pad_typing("q", false) + delete_all + pad_typing("d") + "wait:5 log quit",
       {"launcher: text field now \"ws://127.0.0.1:9/x\"\n", "launcher: text field now \"ws://127.0.0.1:9z/x\"\n", "launcher: text field now \"ws://127.0.0.1:9/q\"\n",
        "launcher: text field now \"\"\n", "launcher: text field now \"d\"\n", "input pad, popup 0\n"},
       "\nlobby = wss://lobby.vantorell.net/\n"},
  };
  for (const Case& c : cases) {
    const std::string user = settled_user_dir();
    Result r = run_alone({"--tab", c.page},
                         {{"QVN_USER_DIR", user}, {"QVN_LAUNCHER_WINDOW", "1280x800"}, {"QVN_LAUNCHER_SCALE", "1.25"},
                          {"QVN_LAUNCHER_PAD_SCRIPT", c.script}},
                         std::chrono::seconds(180));
    EXPECT_EQ(r.code, 0) << r.err;
    size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.err.find(line, at);
      ASSERT_NE(at, std::string::npos) << c.page << ": " << line << r.err;
    }
    EXPECT_EQ(r.err.find("\"ab\n"), std::string::npos) << r.err;
    EXPECT_NE(slurp(user + "/launcher.ini").find(c.ini), std::string::npos) << slurp(user + "/launcher.ini");
  }
}

// The last value the input log gave a slider; -1 when none.
double last_slider(const std::string& err, const std::string& label) {
  const std::string key = "launcher: slider " + label + " ";
  const size_t at = err.rfind(key);
  return at == std::string::npos ? -1 : std::stod(err.substr(at + key.size()));
}

// Sharpening (Display page, 1040x660 at scale 1: 220 px from x 276 on line y 451) follows a
// dragging finger to where it lifts, wherever it landed; a tap sets it where it touched.
TEST(Sliders, ATouchDragFollowsTheFinger) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  struct Case {
    int from, to;  // per cent of the slider's travel
  } cases[] = {{35, 95}, {90, 10}, {0, 100}, {60, 60}, {50, 20}};
  auto x = [](int percent) { return (276 + 5 + percent / 100.0 * 210) / 1040; };
  for (const Case& c : cases) {
    char drag[96];
    std::snprintf(drag, sizeof drag, "drag:%.4f:0.6833:%.4f:0.6833", x(c.from), x(c.to));
    Result r = run_alone({"--tab", "display"},
                         {{"QVN_USER_DIR", settled_user_dir()}, {"QVN_LAUNCHER_WINDOW", "1040x660"},
                          {"QVN_LAUNCHER_SCALE", "1"}, {"QVN_LAUNCHER_PAD_SCRIPT", std::string("wait:5 ") + drag + " wait:5 quit"}},
                         std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NEAR(last_slider(r.err, "Sharpening"), c.to, 3) << c.from << " -> " << c.to << "\n" << r.err;
    EXPECT_EQ(r.err.find("launcher: touch scroll"), std::string::npos) << r.err;
  }
}

// By pad a focused slider moves at once with Left and Right, one step a press (5 for
// Sharpening), and keeps stepping while held; the hint bar says so.
TEST(Sliders, PadLeftRightStepAtOnceAndFasterWhenHeld) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  const std::string to_slider = "wait:5 a wait:3 right wait:5 down down down down down down wait:5 log ";
  Result r = run_alone({"--tab", "display"},
                       {{"QVN_USER_DIR", settled_user_dir()}, {"QVN_LAUNCHER_WINDOW", "1040x660"},
                        {"QVN_LAUNCHER_PAD_SCRIPT", to_slider + "right right right wait:5 log left wait:5 log "
                                                    "lstick:1:0:90 wait:5 log quit"}},
                       std::chrono::seconds(90));
  EXPECT_EQ(r.code, 0) << r.err;
  size_t at = 0;
  for (const char* line : {"launcher: slider Sharpening 5.00\n", "launcher: slider Sharpening 10.00\n",
                           "launcher: slider Sharpening 15.00\n", "launcher: slider Sharpening 10.00\n"}) {
    at = r.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << r.err;
  }
  // Held a second and a half: the first step, then one every tenth of a second after 0.4 s.
  EXPECT_GE(last_slider(r.err, "Sharpening"), 10 + 5 * 8) << r.err;
}

// A on each side-bar entry enters its page on the page's first item: A again then works that
// item (the dump field, Change..., Set up a gamepad..., the lobby field).
TEST(SideBar, AEntersEveryPageOnItsFirstItem) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  struct Case {
    const char* tab;
    const char* then;  // what A on the first item shows in the input log
  } cases[] = {{"game", "launcher: text field focused"},
               {"Save Folder", "launcher: dialog Choose a folder"},
               {"controls", "launcher: dialog Controller setup"},
               {"online", "launcher: text field focused"},
               {"display", "launcher: page Display, focus ##main/##page_"}};
  for (const Case& c : cases) {
    Result r = run_alone({"--tab", c.tab},
                         {{"QVN_USER_DIR", settled_user_dir()}, {"QVN_LAUNCHER_WINDOW", "1040x660"},
                          {"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 a wait:3 log a wait:8 log a wait:8 log quit"}},
                         std::chrono::seconds(60));
    EXPECT_EQ(r.code, 0) << r.err;
    // The wake press put the focus on the side bar; A moved it into the page.
    const size_t side = r.err.find("/##side_");
    ASSERT_NE(side, std::string::npos) << c.tab << "\n" << r.err;
    const size_t page = r.err.find("/##page_", side);
    ASSERT_NE(page, std::string::npos) << c.tab << "\n" << r.err;
    EXPECT_NE(r.err.find(c.then, side), std::string::npos) << c.tab << "\n" << r.err;
  }
}

// Both controller kinds in both views, at the smallest window and at four times the scale, for
// looking at (QVN_TEST_KEEP=1 keeps them).
TEST(ControlsPictures, BothKindsBothViewsSmallestWindowAndFourTimesTheScale) {
  if (!std::getenv("DISPLAY") || !have_xdotool()) GTEST_SKIP() << "needs a display (xvfb-run) and Xvfb";
  struct Case {
    const char* window;
    const char* scale;
    const char* list_radio;        // tap on "List (all actions)"
    const char* controller_radio;  // tap on "Controller"
    int w, h;
  } cases[] = {
      {"820x540", "1", "tap:0.585:0.574", "tap:0.42:0.574", 820, 540},
      {"3280x2160", "4", "tap:0.53:0.56", "tap:0.42:0.56", 3280, 2160},
  };
  for (const Case& c : cases)
    for (const char* kind : {"ps", "xbox"}) {
      const std::string shots = fresh_dir("shots");
      // The list, the controller view, then the page scrolled down to the lower part of the
      // pictures (the top view). "xboxpad" turns the pictures to the Xbox kind.
      const std::string k = kind;
      const std::string script = std::string(k == "xbox" ? "xboxpad " : "") + "wait:3 " + c.list_radio +
                                 " wait:5 shot:" + k + "_list " + c.controller_radio + " wait:5 shot:" + k +
                                 "_controller drag:0.7:0.75:0.7:0.25 wait:10 shot:" + k + "_controller_lower quit";
      Result r = run_alone({"--tab", "controls"},
                     {{"QVN_USER_DIR", settled_user_dir()},
                      {"QVN_LAUNCHER_WINDOW", c.window},
                      {"QVN_LAUNCHER_SCALE", c.scale},
                      {"QVN_LAUNCHER_SHOT_DIR", shots},
                      {"QVN_LAUNCHER_PAD_SCRIPT", script}},
                     std::chrono::seconds(180));
      EXPECT_EQ(r.code, 0) << r.err;
      const size_t list = r.err.find("launcher: controls view list\n");
      EXPECT_NE(list, std::string::npos) << r.err;
      EXPECT_NE(r.err.find("launcher: controls view controller\n", list), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("launcher: touch scroll ##main/##page_"), std::string::npos) << r.err;
      if (k == "xbox") {
        EXPECT_NE(r.err.find("script: virtual pad attached as an Xbox controller\n"), std::string::npos) << r.err;
      }
      for (const std::string& name : {k + "_list", k + "_controller", k + "_controller_lower"})
        EXPECT_EQ(png_size(shots + "/" + name + ".png"), (std::pair<int, int>{c.w, c.h})) << c.window << " " << name;
    }
}

}  // namespace
}  // namespace qvn::test
