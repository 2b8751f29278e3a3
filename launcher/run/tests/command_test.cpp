// The game's argument list, the start script lookup and the environment a start sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "launcher/run/game_command.h"
#include "launcher/run/tests/test_util.h"

namespace qvn::launcher {
namespace {

using Args = std::vector<std::string>;

// Each case edits default Settings and compares the whole argument list, so flag order is checked
// as well as content.
TEST(GameOptions, FollowTheSettings) {
  struct Case {
    const char* what;
    void (*edit)(Settings&);
    Args want;
  };
  const Case cases[] = {
      {"defaults", [](Settings&) {},
       {"--render", "--window", "--renderer", "auto", "--size", "1280x720"}},
      {"every switch on, 1440p", [](Settings& s) {
         // Every switch on: fullscreen, vsync and fsr each add their flag after "--window" or
         // "--renderer".
         s.fullscreen = s.vsync = s.fsr = true;
         s.renderer = "gpu";
         // Sharpening 50 becomes "--sharpen 1.00", and render_res "1440p" becomes "--scale 1.3333"
         // while the window size stays 1920x1080.
         s.sharpening = 50;
         s.render_res = "1440p";
         s.width = 1920;
         s.height = 1080;
       },
       {"--render", "--window", "--fullscreen", "--renderer", "gpu", "--vsync", "--fsr",
        "--sharpen", "1.00", "--scale", "1.3333", "--size", "1920x1080"}},
      {"4K drops fsr and scale, keeps sharpen", [](Settings& s) {
         // With uhd, "--4k" replaces both "--fsr" and "--scale" even though fsr and 1440p are set.
         // Sharpening 100 still sends "--sharpen 0.00".
         s.uhd = s.fsr = true;
         s.render_res = "1440p";
         s.sharpening = 100;
         s.renderer = "gl";
       },
       {"--render", "--window", "--4k", "--renderer", "gl", "--sharpen", "0.00", "--size",
        "1280x720"}},
      {"4K alone", [](Settings& s) {
         s.uhd = s.fsr = true;
         s.render_res = "1440p";
       },
       {"--render", "--window", "--4k", "--renderer", "auto", "--size", "1280x720"}},
      {"720p", [](Settings& s) { s.render_res = "720p"; },
       {"--render", "--window", "--renderer", "auto", "--scale", "0.6667", "--size", "1280x720"}},
      {"2160p", [](Settings& s) { s.render_res = "2160p"; },
       {"--render", "--window", "--renderer", "auto", "--scale", "2", "--size", "1280x720"}},
      {"window", [](Settings& s) { s.render_res = "window"; },
       {"--render", "--window", "--renderer", "auto", "--scale", "window", "--size", "1280x720"}},
      {"sharpening 0 sends nothing", [](Settings& s) { s.sharpening = 0; },
       {"--render", "--window", "--renderer", "auto", "--size", "1280x720"}},
  };
  // The case text labels a failing comparison.
  for (const Case& c : cases) {
    Settings s;
    c.edit(s);
    EXPECT_EQ(game_options(s), c.want) << c.what;
  }
}

TEST(GameOptions, SharpeningValue) {
  // The pairs fit 2 × (100 − pct) / 100 with two decimals: 33 gives 1.34 and 99 gives 0.02.
  const std::pair<int, const char*> cases[] = {{100, "0.00"}, {50, "1.00"}, {25, "1.50"},
                                               {1, "1.98"},   {33, "1.34"}, {99, "0.02"}};
  for (auto [pct, want] : cases) EXPECT_EQ(rcas_value(pct), want) << pct;
}

TEST(GameCommand, BothForms) {
  const Args opts{"--render", "--window"};
  // The script form passes the dump's folder, not the eboot path, and a folder with a space stays
  // one argument.
  EXPECT_EQ(game_command(true, "/opt/l", "/src/port", "/media/My Dump/eboot.bin", opts),
            (Args{"/src/port/play-linux.sh", "/media/My Dump", "--render", "--window"}));
  // An eboot at the root gives "/", and a bare file name gives ".".
  EXPECT_EQ(game_command(true, "/opt/l", "/src", "/EBOOT.BIN", {})[1], "/");
  EXPECT_EQ(game_command(true, "/opt/l", "/src", "eboot.bin", {})[1], ".");
  // The direct form runs qvn_run from the launcher folder with the eboot path itself.
  EXPECT_EQ(game_command(false, "/opt/l", "/src", "/d/eboot.bin", opts),
            (Args{"/opt/l/qvn_run", "/d/eboot.bin", "--render", "--window"}));
}

TEST(GameCommand, ExeDirIsThisProgramsFolder) {
  char self[PATH_MAX];
  ASSERT_TRUE(realpath("/proc/self/exe", self));
  std::string want = self;
  // Cutting at the last '/' drops the executable's name, leaving its folder.
  want.resize(want.rfind('/'));
  EXPECT_EQ(exe_dir(), want);
}

TEST(GameCommand, SourceTreeShippedBesideTheLauncherWins) {
  test::TempDir t;
  std::string launcher = t / "bin";
  std::string shipped = launcher + "/../share/vantorell/linux-port";
  ASSERT_EQ(system(("mkdir -p '" + launcher + "' '" + shipped + "'").c_str()), 0);
  // With no script shipped, the fallback wins.
  EXPECT_EQ(mac_source_dir(launcher, "/fallback", may_execute), "/fallback");
  test::write_text(shipped + "/play-linux.sh", "#!/bin/sh\n", 0644);
  // A script with mode 0644 fails may_execute, so it still falls back.
  EXPECT_EQ(mac_source_dir(launcher, "/fallback", may_execute), "/fallback") << "not executable";
  test::write_text(shipped + "/play-linux.sh", "#!/bin/sh\n", 0755);
  EXPECT_EQ(mac_source_dir(launcher, "/fallback", may_execute), shipped);
}

TEST(GameCommand, FallbackFromTheEnvironment) {
  {
    // The inner block restores the variable before the second guard sets it empty.
    test::ScopedEnv env("QVN_PORT_DIR", "/home/dev/port");
    EXPECT_EQ(port_fallback_dir(), "/home/dev/port");
  }
  test::ScopedEnv env("QVN_PORT_DIR", "");
  // An empty QVN_PORT_DIR counts as unset and gives the folder configured into the build.
  EXPECT_EQ(port_fallback_dir(), QVN_CONFIGURED_PORT_DIR_FOR_TESTS);
}

// The table of variables: what is set, what is removed, in order.
TEST(GameEnv, SetsAndRemoves) {
  Settings s;  // every switch on, Cross confirms, default lobby
  s.name = "Ayla_7";
  // With false, QVN_USER_DIR is set from the given folder. With true, the second call shows it
  // left out of the list altogether.
  auto env = game_env(s, "/home/a/.local/share/Vantorell", false);
  // The third field marks a removal: switches that are on are removed rather than set, and
  // switches that are off send "0".
  std::vector<EnvChange> want{
      {"QVN_SAVE_ROOT", "", true},
      {"QVN_LANGUAGE", "en", false},
      {"QVN_USER_DIR", "/home/a/.local/share/Vantorell", false},
      {"QVN_LOBBY", "wss://lobby.vantorell.net/", false},
      {"QVN_NP_NAME", "Ayla_7", false},
      {"QVN_UPNP", "", true},
      {"QVN_CHAT", "", true},
      {"QVN_OWN_CAMERA", "", true},
      {"QVN_CONFIRM", "", true},
      {"QVN_RUMBLE", "", true},
  };
  EXPECT_EQ(env, want);

  s.saves = "/media/saves";
  s.language = "";
  s.lobby = " \t ";
  s.name = "";
  s.upnp = s.chat = s.own_camera = s.rumble = false;
  // Confirm on sends "circle".
  s.confirm = true;
  env = game_env(s, "", true);
  want = {
      {"QVN_SAVE_ROOT", "/media/saves", false},
      {"QVN_LANGUAGE", "", true},
      {"QVN_LOBBY", "", true},
      {"QVN_NP_NAME", "", true},
      {"QVN_UPNP", "0", false},
      {"QVN_CHAT", "0", false},
      {"QVN_OWN_CAMERA", "0", false},
      {"QVN_CONFIRM", "circle", false},
      {"QVN_RUMBLE", "0", false},
  };
  EXPECT_EQ(env, want);
  // With false and an empty folder, entry 2 removes QVN_USER_DIR instead of setting it empty.
  EXPECT_EQ(game_env(s, "", false)[2], (EnvChange{"QVN_USER_DIR", "", true}));

  s.lobby = "  wss://example.org/  ";
  EXPECT_EQ(game_env(s, "", true)[2], (EnvChange{"QVN_LOBBY", "wss://example.org/", false}));
}

// The game's list: the launcher's variables with the changes made, each name once; a caller's
// own user folder passes untouched, an empty one is replaced.
TEST(GameEnv, TheGamesListFromTheLaunchersOwn) {
  Settings s;
  s.language = "de";
  s.upnp = false;
  struct Case {
    const char* what;
    std::vector<const char*> base;
    std::vector<std::string> want;
  };
  // The variables set, in their order, after the inherited ones.
  const auto with = [](std::vector<std::string> head, bool user) {
    head.push_back("QVN_LANGUAGE=de");
    if (user) head.push_back("QVN_USER_DIR=/mine");
    head.push_back("QVN_LOBBY=wss://lobby.vantorell.net/");
    head.push_back("QVN_UPNP=0");
    return head;
  };
  const Case cases[] = {
      {"empty", {}, with({}, true)},
      {"inherited and replaced",
       {"PATH=/usr/bin", "QVN_UPNP=1", "QVN_SAVE_ROOT=/old", "QVN_LANGUAGE=fr", "HOME=/h", "QVN_CHAT=0"},
       with({"PATH=/usr/bin", "HOME=/h"}, true)},
      {"the caller's user folder", {"QVN_USER_DIR=/given/by/caller", "TERM=xterm"},
       with({"QVN_USER_DIR=/given/by/caller", "TERM=xterm"}, false)},
      {"an empty user folder", {"QVN_USER_DIR=", "A=1"}, with({"A=1"}, true)},
      {"a name twice, an entry without '='", {"QVN_LANGUAGE=x", "ODD", "QVN_LANGUAGE=y", "QVN_USER_DIRX=1"},
       with({"ODD", "QVN_USER_DIRX=1"}, true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> base = c.base;
    // The list ends with a null pointer, as environ does.
    base.push_back(nullptr);
    EXPECT_EQ(game_environment(s, "/mine", base.data()), c.want);
  }
}

}  // namespace
}  // namespace qvn::launcher
