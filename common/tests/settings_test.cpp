#include "common/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

namespace qvn {
namespace {

// Sets environment variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~EnvGuard() {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Settings, Trim) {
  EXPECT_EQ(trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(trim(" \t\r\n"), "");
  EXPECT_EQ(trim("\va\v"), "\va\v");  // only the four blanks count
}

TEST(Settings, UserDirLookup) {
  EnvGuard env;
  env.set("QVN_USER_DIR", "rel/dir");
  env.set("XDG_DATA_HOME", "/xdg");
  env.set("HOME", "/home/p");
  EXPECT_EQ(user_dir(), "rel/dir");
  env.set("QVN_USER_DIR", "");
  EXPECT_EQ(user_dir(), "/xdg/Vantorell");
  env.set("XDG_DATA_HOME", "relative");
  EXPECT_EQ(user_dir(), "/home/p/.local/share/Vantorell");
  env.set("HOME", nullptr);
  EXPECT_EQ(user_dir(), "./.local/share/Vantorell");
}

TEST(Settings, HomeDir) {
  EnvGuard env;
  env.set("HOME", "/");
  EXPECT_EQ(home_dir(), "/");
  env.set("HOME", "/definitely/not/here");
  EXPECT_EQ(home_dir(), "/");
  env.set("HOME", "relative");
  EXPECT_EQ(home_dir(), "/");
  env.set("HOME", "/tmp");
  EXPECT_EQ(home_dir(), "/tmp");
}

TEST(Settings, EnvOn) {
  EnvGuard env;
  struct Case {
    const char* v;
    bool on;
  } cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"no", true}};
  for (const Case& c : cases) {
    env.set("QVN_TEST_FLAG", c.v);
    EXPECT_EQ(env_on("QVN_TEST_FLAG"), c.on) << (c.v ? c.v : "(unset)");
  }
}

TEST(Settings, ReadingRepairsValues) {
  struct Case {
    const char* text;
    std::function<bool(const Settings&)> check;
  } cases[] = {
      {"saves = /x\nsaves_chosen = false\n", [](const Settings& s) { return s.saves_chosen && s.saves == "/x"; }},
      {"saves_chosen = true\nsaves_chosen = false\n", [](const Settings& s) { return s.saves_chosen; }},
      {"saves_chosen = 1\n", [](const Settings& s) { return s.saves_chosen; }},
      {"width = 100\nheight = 99999\n", [](const Settings& s) { return s.width == 320 && s.height == 16384; }},
      {"width = 1920px\nheight = abc\n", [](const Settings& s) { return s.width == 1920 && s.height == 180; }},
      {"sharpening = -5\n", [](const Settings& s) { return s.sharpening == 0; }},
      {"sharpening = 250\n", [](const Settings& s) { return s.sharpening == 100; }},
      {"renderer = vulkan\nrender_res = 4k\n", [](const Settings& s) { return s.renderer == "auto" && s.render_res == "native"; }},
      {"renderer = gl\nrender_res = 2160p\n", [](const Settings& s) { return s.renderer == "gl" && s.render_res == "2160p"; }},
      {"check_updates = no\nupnp = yes\n", [](const Settings& s) { return s.check_updates && !s.upnp; }},
      {"check_updates = false\nupnp = 1\n", [](const Settings& s) { return !s.check_updates && s.upnp; }},
      {"lobby =\n", [](const Settings& s) { return s.lobby == kDefaultLobby; }},
      {"Width = 2000\n", [](const Settings& s) { return s.width == 1280; }},
      {"   # width = 2000\n", [](const Settings& s) { return s.width == 1280; }},
      {"width 2000\n", [](const Settings& s) { return s.width == 1280; }},
      {"name = ABCDEFGHIJKLMNOPQRST\n", [](const Settings& s) { return s.name == "ABCDEFGHIJKLMNOP"; }},
      {"confirm = circle\n", [](const Settings& s) { return s.confirm; }},
      {"confirm = Circle\n", [](const Settings& s) { return !s.confirm; }},
      {"dump = /games/q p \r\n", [](const Settings& s) { return s.dump == "/games/q p"; }},
      {"fullscreen = true\nuhd = 1\nvsync = yes\n", [](const Settings& s) { return s.fullscreen && s.uhd && !s.vsync; }},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.check(parse_settings(c.text))) << c.text;
}

TEST(Settings, PlayerNameRule) {
  auto draw = [] { return 42; };
  struct Case {
    const char* name;
    bool replaced;
  } cases[] = {{"", true}, {"ab", true}, {"a b", true}, {"név", true}, {"abc", false},
               {"Player_1-x", false}, {"ABCDEFGHIJKLMNOP", false}};
  for (const Case& c : cases) {
    Settings s;
    s.name = c.name;
    EXPECT_EQ(apply_name_rule(s, draw), c.replaced) << c.name;
    EXPECT_EQ(s.name, c.replaced ? std::string("Player1042") : std::string(c.name));
  }
}

TEST(Settings, WrittenTextIsExact) {
  Settings s;
  s.name = "Quor";
  std::string text = format_settings(s);
  EXPECT_EQ(text,
            "# VantorellPC Launcher settings\n"
            "dump = \nsaves = \nsaves_chosen = false\nuhd = false\nrenderer = auto\nvsync = false\nfsr = false\n"
            "sharpening = 0\nrender_res = native\nfullscreen = false\nwidth = 1280\nheight = 720\nlanguage = en\n"
            "lobby = wss://lobby.vantorell.net/\nname = Quor\nupnp = true\ncheck_updates = true\nchat = true\n"
            "own_camera = true\nconfirm = cross\nrumble = true\n");
}

TEST(Settings, WriteThenReadGivesTheSameRecord) {
  Settings s;
  s.dump = "/media/dump with blanks";
  s.saves = "/saves/x";
  s.saves_chosen = true;
  s.fullscreen = s.uhd = s.vsync = s.fsr = true;
  s.renderer = "gpu";
  s.sharpening = 37;
  s.render_res = "window";
  s.width = 2560;
  s.height = 1440;
  s.language = "fr";
  s.lobby = "wss://example.org/x/";
  s.name = "Some-Name_1";
  s.upnp = s.check_updates = s.chat = s.own_camera = s.rumble = false;
  s.confirm = true;
  EXPECT_EQ(parse_settings(format_settings(s)), s);
  Settings d;
  d.name = "abc";
  EXPECT_EQ(parse_settings(format_settings(d)), d);
}

TEST(Settings, FileIsReplacedWholeAndMissingFileKeepsDefaults) {
  auto dir = std::filesystem::temp_directory_path() / ("qvn_settings_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::string path = (dir / "launcher.ini").string();
  Settings s;
  s.width = 999;
  load_settings(path, s);  // no file: left as it was
  EXPECT_EQ(s.width, 999);

  { std::ofstream(path) << std::string(100000, '#') << "\n"; }
  Settings w;
  w.name = "Writer";
  ASSERT_TRUE(save_settings(path, w));
  std::string text;
  ASSERT_TRUE(read_file(path, text));
  EXPECT_EQ(text, format_settings(w));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left

  EXPECT_FALSE(save_settings((dir / "no" / "launcher.ini").string(), w));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qvn
