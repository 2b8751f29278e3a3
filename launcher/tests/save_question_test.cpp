// The first-run "Save folder" question and the browser it leads to, on Dear ImGui without a
// window: the shell's own state with launcher.ini in a temporary user folder, each answer pressed
// as the pad's A presses it, the pad's B as the launcher reads it.
#include "common/i18n.h"
#include "common/settings.h"
#include "common/testing/env_guard.h"
#include "common/testing/imgui_frames.h"
#include "common/testing/temp_folder.h"
#include "common/testing/text_file.h"
#include "launcher/app.h"
#include "launcher/folders/choose_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qvn {
namespace {

const char* const kQuestion = trl("Save folder");
const char* const kBrowser = trl("Choose a folder");

// The shell with a user folder of its own and the pad as its input; HOME is where the browser
// starts.
struct Shell {
  test::TempFolder tmp{"save-question"};
  test::EnvGuard home{"HOME", tmp / "home"};
  App app;
  test::ImGuiFrames ui;

  Shell() {
    ::mkdir((tmp / "home").c_str(), 0755);
    ::mkdir((tmp / "user").c_str(), 0755);
    app.paths = launcher::play_paths(tmp / "user");
    app.settings_file = SettingsFile(app.paths.settings);
    app.input.mode = InputMode::kPad;
    app.ask_save_folder = true;  // as the start-up asks it of a player who has not answered
    frame(2);
    EXPECT_TRUE(ui.popup_open(kQuestion));
  }
  // One pass of the frame loop: the folder mailbox taken, then the popups drawn.
  void frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      (void)take_chosen_folder(app);
      ui.run([&] { draw_folder_popups(app); });
      app.input.down[kNavB] = false;
    }
  }
  void press(const char* window, const char* label) {
    ASSERT_TRUE(ui.press(window, label)) << label;
    frame(3);
  }
  void pad_b() {
    app.input.down[kNavB] = true;
    frame(3);
  }
  bool written() const { return test::exists(app.paths.settings); }
  // launcher.ini as the next start reads it.
  Settings stored() const {
    Settings s;
    const Status loaded = load_settings(app.paths.settings, s);
    EXPECT_TRUE(loaded) << loaded.error();
    return s;
  }
};

TEST(SaveQuestion, TheDefaultIsWrittenAtOnce) {
  Shell shell;
  shell.press(kQuestion, trl("Use the default"));
  EXPECT_FALSE(shell.ui.popup_open(kQuestion));
  EXPECT_FALSE(shell.ui.popup_open(kBrowser));
  ASSERT_TRUE(shell.written());
  const Settings s = shell.stored();
  EXPECT_TRUE(s.saves_chosen);
  EXPECT_EQ(s.saves, "");
  EXPECT_TRUE(shell.app.settings.saves_chosen);
}

TEST(SaveQuestion, NoAnswerWritesNothingAndAsksAgainNextTime) {
  Shell shell;
  shell.pad_b();
  EXPECT_FALSE(shell.ui.popup_open(kQuestion));
  EXPECT_FALSE(shell.ui.popup_open(kBrowser));
  EXPECT_FALSE(shell.written());
  EXPECT_FALSE(shell.app.settings.saves_chosen);
}

TEST(SaveQuestion, AFolderChosenInTheBrowserIsWrittenAndCancellingItAsksAgain) {
  Shell shell;
  // Cancelled in the browser: the question is back, and nothing was written.
  shell.press(kQuestion, trl("Choose a folder..."));
  EXPECT_FALSE(shell.ui.popup_open(kQuestion));
  ASSERT_TRUE(shell.ui.popup_open(kBrowser));
  EXPECT_EQ(shell.app.browser.cwd, shell.tmp / "home");
  EXPECT_FALSE(shell.written());
  shell.press(kBrowser, trl("Cancel##browser"));
  EXPECT_FALSE(shell.ui.popup_open(kBrowser));
  EXPECT_TRUE(shell.ui.popup_open(kQuestion));
  EXPECT_FALSE(shell.written());
  EXPECT_FALSE(shell.app.settings.saves_chosen);

  // The pad's B in the browser does the same.
  shell.press(kQuestion, trl("Choose a folder..."));
  ASSERT_TRUE(shell.ui.popup_open(kBrowser));
  shell.pad_b();
  EXPECT_FALSE(shell.ui.popup_open(kBrowser));
  EXPECT_TRUE(shell.ui.popup_open(kQuestion));
  EXPECT_FALSE(shell.written());

  // A folder selected there becomes the save folder, written at once.
  shell.press(kQuestion, trl("Choose a folder..."));
  ASSERT_TRUE(shell.ui.popup_open(kBrowser));
  shell.press(kBrowser, trl("Select this folder"));
  EXPECT_FALSE(shell.ui.popup_open(kBrowser));
  EXPECT_FALSE(shell.ui.popup_open(kQuestion));
  ASSERT_TRUE(shell.written());
  const Settings s = shell.stored();
  EXPECT_TRUE(s.saves_chosen);
  EXPECT_EQ(s.saves, shell.tmp / "home");
}

}  // namespace
}  // namespace qvn
