#include "launcher/cli.h"
#include "common/testing/env_guard.h"
#include "launcher/pages/page_table.h"
#include "launcher/script/script.h"
#include "launcher/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace qvn {
namespace {

Options parse(std::vector<const char*> args) {
  args.insert(args.begin(), "vantorell-launcher");
  return parse_args(int(args.size()), args.data());
}

TEST(CommandLine, OptionsInAnyOrderAndMissingValues) {
  Options o = parse({"--tab", "online", "--selftest", "--bogus", "--play"});
  EXPECT_EQ(o.tab, "online");
  EXPECT_TRUE(o.selftest);
  EXPECT_TRUE(o.play);
  EXPECT_FALSE(o.update_check);

  Options last = parse({"--selftest", "--tab"});  // a value-taking option last is ignored
  EXPECT_EQ(last.tab, "");
  EXPECT_TRUE(last.selftest);

  Options up = parse({"--updated", "1.1", "--check-dump", "/d"});
  EXPECT_TRUE(up.updated);
  EXPECT_EQ(up.updated_from, "1.1");
  EXPECT_EQ(up.check_dump, "/d");
  EXPECT_FALSE(parse({"--updated"}).updated);
}

TEST(Pages, NamesAndPaging) {
  EXPECT_EQ(page_for_name("settings"), kPageDisplay);
  EXPECT_EQ(page_for_name("SETTINGS"), kPageDisplay);
  EXPECT_EQ(page_for_name("controls"), kPageControls);
  EXPECT_EQ(page_for_name("save folder"), kPageSaves);
  EXPECT_EQ(page_for_name("report a bug"), kPageReport);
  EXPECT_EQ(page_for_name("nowhere"), -1);

  // The shoulder-button order, both ways round.
  std::vector<int> forward;
  for (int p = kPageGame, i = 0; i < 7; ++i) forward.push_back(p = cycle_page(p, 1));
  EXPECT_EQ(forward, (std::vector<int>{kPageSaves, kPageDisplay, kPageControls, kPageOnline, kPageReport,
                                       kPageUpdate, kPageGame}));
  EXPECT_EQ(cycle_page(kPageGame, -1), kPageUpdate);
  EXPECT_EQ(offered_page(kPageReport), kPageReport);  // this build offers both extra pages
  EXPECT_EQ(offered_page(9), kPageGame);
}

// The variables start unset; whatever a test sets comes back as it was before the test.
class ScaleEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    env.unset("QVN_LAUNCHER_SCALE");
    env.unset("QVN_LAUNCHER_WINDOW");
    env.unset("SteamDeck");
  }
  test::EnvGuard env;
};

TEST_F(ScaleEnv, UiFactor) {
  EXPECT_EQ(ui_factor(false), 1.0f);
  EXPECT_EQ(ui_factor(true), 1.25f);
  ::setenv("SteamDeck", "1", 1);
  EXPECT_EQ(ui_factor(false), 1.25f);
  struct Case {
    const char* v;
    float ui;
  } cases[] = {
      // Numbers, kept within 0.5 to 4.
      {"0.2", 0.5f}, {"9", 4.0f}, {"1.5", 1.5f}, {"2", 2.0f}, {"1e0", 1.0f}, {"inf", 4.0f}, {"-3", 0.5f},
      // Not all of it a number: unset, the console's 1.25 stands.
      {"x", 1.25f}, {"abc", 1.25f}, {"2x", 1.25f}, {"1.5 ", 1.25f}, {" 1.5", 1.25f}, {"1,5", 1.25f},
      {".", 1.25f}, {"-", 1.25f}, {"nan", 1.25f}, {"-nan", 1.25f}, {"", 1.25f}};
  for (const Case& c : cases) {
    ::setenv("QVN_LAUNCHER_SCALE", c.v, 1);
    EXPECT_EQ(ui_factor(true), c.ui) << c.v;
  }
}

// Under gamescope the scale follows the screen's height, so text takes the same share of it as
// on the Deck; a set QVN_LAUNCHER_SCALE still wins, and a desktop ignores the height.
TEST_F(ScaleEnv, ConsoleScaleFollowsTheDisplayHeight) {
  struct Case {
    int height;
    float ui;
  } cases[] = {{800, 1.25f}, {1080, 1.6875f}, {2160, 3.375f}, {720, 1.125f}, {480, 1.0f},
               {4320, 4.0f}, {100000, 4.0f}, {0, 1.25f}, {-5, 1.25f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(ui_factor(true, c.height), c.ui) << c.height;
  EXPECT_EQ(ui_factor(false, 2160), 1.0f);
  ::setenv("SteamDeck", "1", 1);
  EXPECT_EQ(ui_factor(false, 2160), 1.25f);
  ::setenv("QVN_LAUNCHER_SCALE", "1.5", 1);
  EXPECT_EQ(ui_factor(true, 2160), 1.5f);
}

TEST_F(ScaleEnv, WindowSize) {
  Size s = window_size(1.0f, 1.0f, {0, 0}, false);
  EXPECT_EQ(s.w, 1040);
  EXPECT_EQ(s.h, 660);
  s = window_size(2.0f, 1.25f, {1920, 1080}, false);  // each side reduced to the usable size
  EXPECT_EQ(s.w, 1920);
  EXPECT_EQ(s.h, 1080);
  s = window_size(1.0f, 1.25f, {1280, 800}, true);  // gamescope takes the whole usable area
  EXPECT_EQ(s.w, 1280);
  EXPECT_EQ(s.h, 800);

  ::setenv("QVN_LAUNCHER_WINDOW", "300x200", 1);  // below the minimum: ignored
  s = window_size(1.0f, 1.0f, {800, 600}, false);
  EXPECT_EQ(s.w, 800);
  EXPECT_EQ(s.h, 600);
  ::setenv("QVN_LAUNCHER_WINDOW", "1280x800", 1);  // used as it stands, even on a smaller display
  s = window_size(1.0f, 1.0f, {800, 600}, false);
  EXPECT_EQ(s.w, 1280);
  EXPECT_EQ(s.h, 800);

  // Only the exact form counts, and no size beyond what the display (or a GL driver) shows.
  struct Case {
    const char* v;
    Size display;
    int w, h;  // 800x600: ignored
  } cases[] = {
      {"1280x800junk", {}, 800, 600},          {" 1280x800", {}, 800, 600},
      {"+1280x800", {}, 800, 600},             {"1280x-800", {}, 800, 600},
      {"1280x", {}, 800, 600},                 {"x800", {}, 800, 600},
      {"99999x99999", {1920, 1080}, 1920, 1080}, {"99999x99999", {}, kMaxWindowSide, kMaxWindowSide},
      {"99999999999999999999999x700", {2560, 1440}, 2560, 700},
      {"1280x800", {1024, 768}, 1024, 768},    {"1280x800", {1280, 800}, 1280, 800},
  };
  for (const Case& c : cases) {
    ::setenv("QVN_LAUNCHER_WINDOW", c.v, 1);
    s = window_size(1.0f, 1.0f, {800, 600}, false, c.display);
    EXPECT_EQ(s.w, c.w) << c.v;
    EXPECT_EQ(s.h, c.h) << c.v;
  }
}

TEST(Startup, SteamPrefersX11) {
  test::EnvGuard env;  // every variable below comes back as it was
  env.unset("SDL_VIDEO_DRIVER");
  env.unset("SteamGameId");
  env.unset("SteamAppId");
  env.set("DISPLAY", ":9");
  env.set("SteamDeck", "0");
  EXPECT_FALSE(steam_prefer_x11());
  ::setenv("SteamAppId", "123", 1);
  EXPECT_TRUE(steam_prefer_x11());
  EXPECT_STREQ(std::getenv("SDL_VIDEO_DRIVER"), "x11,wayland");
  ::setenv("SDL_VIDEO_DRIVER", "wayland", 1);
  EXPECT_FALSE(steam_prefer_x11());
  EXPECT_STREQ(std::getenv("SDL_VIDEO_DRIVER"), "wayland");
}

TEST(Script, StepWords) {
  EXPECT_EQ(Script::split_step("tap:0.5:0.8"), (std::vector<std::string>{"tap", "0.5", "0.8"}));
  EXPECT_EQ(Script::split_step("shot"), (std::vector<std::string>{"shot"}));
  auto parts = Script::split_step("lstick:1.5:abc");
  EXPECT_EQ(Script::number(parts, 1), 1.5);
  EXPECT_EQ(Script::number(parts, 2), 0.0);  // not a number
  EXPECT_EQ(Script::number(parts, 3), 0.0);  // missing
}

}  // namespace
}  // namespace qvn
