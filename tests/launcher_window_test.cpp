// The real launcher under a display (the test command runs everything under Xvfb).
#include "tests/process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

namespace qvn::test {
namespace {

namespace fs = std::filesystem;

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display: run the tests under xvfb-run (scripts/test.sh does)";
    user = fresh_dir("user");
    write_ini("saves_chosen = true\n");  // no first-run question in the way
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    extra.emplace("QVN_USER_DIR", user);
    extra.emplace("QVN_LAUNCHER_WINDOW", "1040x660");
    return extra;
  }
  void write_ini(const std::string& text) { std::ofstream(user + "/launcher.ini") << text; }
  std::string ini() { return slurp(user + "/launcher.ini"); }
  std::string user;
};

// The first "launcher: page ..." line names the page shown first.
std::string first_page(const std::string& err) {
  std::smatch m;
  return std::regex_search(err, m, std::regex("launcher: page ([^,]+),")) ? m[1].str() : "";
}


TEST_F(Window, SelfTestPassesAndWritesNoSettings) {
  fs::remove(user + "/launcher.ini");
  Result r = run({"--selftest"}, env());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_FALSE(fs::exists(user + "/launcher.ini"));
  EXPECT_FALSE(fs::exists(user + "/selftest_input.ini"));
  EXPECT_TRUE(fs::is_directory(user + "/logs"));
}

TEST_F(Window, InvalidNameIsReplacedAtStartAndSigtermWritesTheSettings) {
  write_ini("name = a b\nwidth = 100\n");
  std::string err = fresh_dir("err") + "/stderr.txt";
  Proc p = start({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "waitgame:1000000"}}), err);
  ASSERT_TRUE(wait_for_text(err, "script: frame 0: waitgame")) << slurp(err);
  // The generated name is written at once, while the launcher runs.
  std::string early = ini();
  EXPECT_TRUE(std::regex_search(early, std::regex("\nname = Player[0-9]{4}\n"))) << early;
  EXPECT_NE(early.find("\nwidth = 320\n"), std::string::npos);

  // SIGTERM is a normal quit: exit code 0 and the settings written again.
  fs::remove(user + "/launcher.ini");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0) << slurp(err);
  std::string late = ini();
  EXPECT_NE(late.find("# VantorellPC Launcher settings\n"), std::string::npos);
  EXPECT_NE(late.find(early.substr(early.find("\nname = "), 18)), std::string::npos);
}

TEST_F(Window, ValidNameCausesNoWriteBeforeQuit) {
  write_ini("name = Quorvanian\n");
  std::string err = fresh_dir("err") + "/stderr.txt";
  Proc p = start({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "waitgame:1000000"}}), err);
  ASSERT_TRUE(wait_for_text(err, "script: frame 0: waitgame"));
  EXPECT_EQ(ini(), "name = Quorvanian\n");
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0);
  EXPECT_NE(ini().find("\nname = Quorvanian\n"), std::string::npos);
}

// A launcher.ini that cannot be replaced (a folder in its place): answering the save-folder
// question says so in the status line and on standard error, and the launcher runs on.
TEST_F(Window, SettingsThatCannotBeWrittenAreSaid) {
  fs::remove(user + "/launcher.ini");
  fs::create_directories(user + "/launcher.ini");
  const std::string shots = fresh_dir("shots");
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 a wait:5 a wait:5 shot:settings-not-saved quit"},
                          {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  const std::string said = "launcher: Settings not saved: cannot write " + user + "/launcher.ini: Is a directory\n";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(user + "/launcher.ini"));
  EXPECT_GT(png_size(shots + "/settings-not-saved.png").first, 0);
}

TEST_F(Window, PadScriptPagesAndTakesScreenshots) {
  std::string shots = fresh_dir("shots");
  // The first press only wakes the pad; each later R1 moves one page on.
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "wait:5 shot r1 r1 shot:saves r1 shot:display l1 l1 log quit"},
                          {"QVN_LAUNCHER_SHOT_DIR", shots}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("script: 11 steps, virtual pad attached\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("script: frame 0: wait:5\n"), std::string::npos);
  EXPECT_NE(r.err.find("script: frame 5: shot\n"), std::string::npos);
  EXPECT_NE(r.err.find("script: frame 6: r1\n"), std::string::npos);
  EXPECT_NE(r.err.find("script: frame 16: r1\n"), std::string::npos);
  for (const char* name : {"shot", "saves", "display"}) {
    std::string path = shots + "/" + name + ".png";
    EXPECT_NE(r.err.find("script: screenshot " + path + " saved\n"), std::string::npos) << r.err;
    EXPECT_EQ(png_size(path), (std::pair<int, int>{1040, 660})) << path;
  }
  EXPECT_NE(r.err.find("launcher: page Save Folder,"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("launcher: page Display,"), std::string::npos);
  // L1 twice from Display goes back through Save Folder to Game; "log" asks for one more line.
  std::smatch m;
  std::string tail = r.err.substr(r.err.find("script: frame") == std::string::npos ? 0 : r.err.rfind("l1\n"));
  EXPECT_TRUE(std::regex_search(tail, m, std::regex("launcher: page Game, focus [^\n]*, input pad, popup 0\n")))
      << r.err;
}

TEST_F(Window, ScaleAndLobbyFromTheEnvironment) {
  // QVN_LAUNCHER_SCALE counts only when all of it is a number: the window is 1040x660 times the
  // factor (the display is 1280x800).
  struct Scale {
    const char* value;
    std::pair<int, int> size;
  } scales[] = {{"abc", {1040, 660}}, {"0.6", {624, 396}}, {"1.2", {1248, 792}},
                {"1.2x", {1040, 660}}, {" 0.6", {1040, 660}}, {"nan", {1040, 660}}};
  for (const Scale& c : scales) {
    const std::string shots = fresh_dir("shots");
    Result r = run({}, env({{"QVN_LAUNCHER_WINDOW", ""}, {"QVN_LAUNCHER_SCALE", c.value},
                            {"QVN_LAUNCHER_SHOT_DIR", shots}, {"QVN_LAUNCHER_PAD_SCRIPT", "wait:2 shot quit"}}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(png_size(shots + "/shot.png"), c.size) << "QVN_LAUNCHER_SCALE=\"" << c.value << "\"";
  }

  // QVN_LAUNCHER_LOBBY stands in for the default lobby during the run only: launcher.ini never
  // gets it, and a lobby the file names stays.
  const std::string kDefault = "lobby = wss://lobby.vantorell.net/\n";
  struct Lobby {
    const char* ini;    // launcher.ini before the run (after saves_chosen)
    const char* env;    // QVN_LAUNCHER_LOBBY ("" unset)
    std::string after;  // the lobby line written when the launcher quits
  } lobbies[] = {
      {"", "ws://127.0.0.1:9/", kDefault},
      {"lobby = wss://lobby.vantorell.net/\n", "ws://127.0.0.1:9/", kDefault},
      {"lobby =\n", "ws://127.0.0.1:9/", kDefault},
      {"lobby = wss://mine.example/\n", "ws://127.0.0.1:9/", "lobby = wss://mine.example/\n"},
      {"lobby = wss://mine.example/\n", "", "lobby = wss://mine.example/\n"},
      {"", "", kDefault},
  };
  for (const Lobby& c : lobbies) {
    write_ini(std::string("saves_chosen = true\nname = Quorvanian\n") + c.ini);
    Result r = run({}, env({{"QVN_LAUNCHER_LOBBY", c.env}, {"QVN_LAUNCHER_PAD_SCRIPT", "wait:2 quit"}}));
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string text = ini();
    EXPECT_NE(text.find("\n" + c.after), std::string::npos) << c.ini << " / " << c.env << ":\n" << text;
  }
}

TEST_F(Window, TouchTapsSelectPagesAndSettingsRemembersItsTab) {
  // Side bar "Settings", the "Controls" tab, side bar "Game", then "Settings" again.
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "tap:0.08:0.338 tap:0.38:0.155 tap:0.072:0.22 tap:0.08:0.338 quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  std::vector<std::string> pages;
  std::regex line("launcher: page ([^,]+),[^\n]*input touch");
  for (std::sregex_iterator it(r.err.begin(), r.err.end(), line), end; it != end; ++it) pages.push_back((*it)[1]);
  EXPECT_EQ(pages, (std::vector<std::string>{"Game", "Display", "Controls", "Game", "Controls"})) << r.err;
}

TEST_F(Window, UnknownStepsAndWaitTimeouts) {
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", "jump waitgame:20 quit"}}));
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("script: frame 0: jump\nscript: unknown step jump\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("script: frame 1: waitgame:20\n"), std::string::npos);
  EXPECT_NE(r.err.find("script: frame 21: game running - TIMEOUT\nscript: frame 21: quit\n"), std::string::npos)
      << r.err;
}

TEST_F(Window, FirstPageFollowsTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    const char* page;
  } cases[] = {
      {{"--tab", "settings"}, "Display"},
      {{"--tab", "CONTROLS"}, "Controls"},
      {{"--tab", "save folder"}, "Save Folder"},
      {{"--tab", "Report a Bug"}, "Report a Bug"},
      {{"--tab", "nowhere"}, "Game"},
      {{"--tab"}, "Game"},
      {{"--updated", "1.1"}, "Update"},
  };
  for (const Case& c : cases) {
    Result r = run(c.args, env({{"QVN_LAUNCHER_PAD_SCRIPT", "wait:2 quit"}}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(first_page(r.err), c.page) << c.args[0] << (c.args.size() > 1 ? " " + c.args[1] : "");
  }
}

TEST_F(Window, PadOnATextFieldOpensTheSteamKeyboardOncePerActivation) {
  // A stand-in opener records what it was given.
  std::string bin = fresh_dir("bin");
  std::string calls = bin + "/calls.txt";
  {
    std::ofstream f(bin + "/xdg-open");
    f << "#!/bin/sh\n{ printf 'arg:%s\\n' \"$@\"; env | grep -c '^LD_PRELOAD=' | sed 's/^/preload:/'; } >> "
      << calls << "\n";
  }
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  // Wake the pad, move right onto the dump field, take it with A, leave it with B, take it again.
  const char* script = "wait:5 a right wait:10 a wait:10 b wait:10 a wait:10 log quit";
  Result r = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script},
                          {"SteamAppId", "1"},
                          {"LD_PRELOAD", "libc.so.6"},
                          {"PATH", bin + ":" + std::string(std::getenv("PATH"))}}));
  EXPECT_EQ(r.code, 0) << r.err;
  // Two activations of the field: two keyboards, not one per frame.
  ASSERT_TRUE(wait_for_text(calls, "preload:0\narg:", std::chrono::seconds(10))) << r.err;
  ASSERT_TRUE(wait_for_text(calls, "preload:0\narg:steam://open/keyboard?XPosition", std::chrono::seconds(10)));
  std::string got = slurp(calls);
  size_t opened = 0;
  for (size_t at = 0; (at = got.find("arg:steam://", at)) != std::string::npos; ++at) ++opened;
  EXPECT_EQ(opened, 2u) << got;
  EXPECT_TRUE(std::regex_search(got, std::regex("^arg:steam://open/keyboard\\?XPosition=[0-9]+&YPosition=[0-9]+"
                                                "&Width=1&Height=[1-9][0-9]*&Mode=0\npreload:0\n")))
      << got;

  // Without Steam nothing is started; the input log says why.
  fs::remove(calls);
  Result plain = run({}, env({{"QVN_LAUNCHER_PAD_SCRIPT", script}, {"PATH", bin + ":" + std::string(std::getenv("PATH"))}}));
  EXPECT_EQ(plain.code, 0);
  EXPECT_NE(plain.err.find("launcher: text field focused (not under Steam: the launcher's keyboard opened)\n"),
            std::string::npos)
      << plain.err;
  EXPECT_FALSE(fs::exists(calls));
}

TEST_F(Window, NoOpenGl33SaysSoAndShowsAnErrorBox) {
  // Mesa can be told to offer no more than OpenGL 3.0: the core 3.3 context then fails.
  std::string err = fresh_dir("err") + "/stderr.txt";
  Proc p = start({}, env({{"MESA_GL_VERSION_OVERRIDE", "3.0"}}), err);
  EXPECT_TRUE(wait_for_text(err, "launcher: VantorellPC Launcher (OpenGL 3.3 needed): ", std::chrono::seconds(20))) << slurp(err);
  // The error box now waits for the player; the test does not click it.
  ::kill(-p.pid, SIGKILL);
  wait_exit(p);
}

TEST(NoWindow, HelpVersionAndNoDisplay) {
  std::map<std::string, std::string> no_display{{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
                                                {"QVN_USER_DIR", fresh_dir("user")}};
  Result help = run({"--help"}, no_display);
  EXPECT_EQ(help.code, 0);
  Result version = run({"--version"}, no_display);
  EXPECT_EQ(version.code, 0);

  Result r = run({}, no_display, std::chrono::seconds(20));
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_EQ(r.err.rfind("launcher: VantorellPC Launcher: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace qvn::test
