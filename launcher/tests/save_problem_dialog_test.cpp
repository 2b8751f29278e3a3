// What PLAY's "Save file problem" dialog does with a bad save, on Dear ImGui without a window: a
// real save folder and save history, the stand-in start script as the game, a stand-in opener on
// the search path, and each choice pressed as the pad's A presses it.
#include "checks/save_history.h"
#include "checks/tests/fixtures.h"
#include "common/i18n.h"
#include "common/opener.h"
#include "common/testing/imgui_frames.h"
#include "launcher/pages/game_page.h"
#include "launcher/run/play.h"
#include "launcher/run/tests/run_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

namespace qvn {
namespace {

using fixtures::Bytes;
using test::EnvGuard;
using test::wait_until;

const char* const kDialog = trl("Save file problem");

enum class SaveAfter { kAsItWas, kMovedAside, kGoodCopyBack };

struct Case {
  const char* what;
  Bytes bad;            // the save PLAY finds
  bool history_copy;    // the save history holds a good copy of it
  const char* button;   // the choice; null: the pad's B
  bool starts;          // the game was started
  SaveAfter save;
  bool stays_open;
  bool opens_folder;    // the opener was handed SAVEDATA00
};

class SaveProblemDialog : public test::RunTest {
 protected:
  SaveProblemDialog() {
    complete = t / "complete";
    fixtures::write_complete_dump(complete);
    settings.dump = complete;
    settings.saves_chosen = true;
    folder = t / "saves";
    settings.saves = folder;  // the same folder whichever user folder a case uses
    paths = launcher::play_paths(user);
    save = folder + "/SAVEDATA00/SAVE1.DAT";
    fixtures::make_dirs(folder + "/SAVEDATA00");
    fixtures::make_dirs(t / "bin");
    // A stand-in opener that writes its argument where the test reads it.
    test::write_text(t / "bin/xdg-open",
                     "#!/bin/sh\nprintf '%s' \"$1\" > \"$OPENED.part\" && mv \"$OPENED.part\" \"$OPENED\"\n", 0755);
  }

  // `good` in the save's place, recorded in the save history.
  void keep_good_copy(const Bytes& good) {
    fixtures::write_file(save, good);
    save_history::Snapshot s;
    ASSERT_TRUE(save_history::take_snapshot(launcher::history_dir(paths, folder), folder, save_history::kBeforePlay,
                                            1'800'000'000, &s));
  }
  // PLAY as the shell presses it: the bad save stops the start and opens the dialog.
  void press_play() {
    ASSERT_EQ(launcher::press_play(game, settings, paths, page.bad_saves), launcher::PlayResult::kSaveProblem);
    page.good_copies = launcher::good_copies(paths, folder, page.bad_saves);
    page.open_save_problem = true;
    frame(2);
    ASSERT_TRUE(ui.popup_open(kDialog));
  }
  void frame(int n = 1) {
    GameView view{game, paths, progress, 0, no_problem};
    ui.run([&] { draw_game_dialogs(page, ctx, settings, view); }, n);
    ctx.pad_cancel = false;
  }
  // The restore's worker finished and handed back as the frame loop does.
  void settle() {
    page.restoring.wait();
    GameView view{game, paths, progress, 0, no_problem};
    (void)take_restoration(page, settings, view);
    launcher::finish_start(game);  // the start it asked for, handed back
    frame(2);
  }

  const Text no_problem;
  std::string complete, folder, save;
  launcher::PlayPaths paths;
  launcher::ProgressState progress;
  GamePage page;
  ui::PageContext ctx;
  test::ImGuiFrames ui;
};

TEST_F(SaveProblemDialog, EachChoiceLeadsWhereItSays) {
  const Bytes good = fixtures::good_save(7);
  const Bytes damaged = fixtures::save_image(true);                     // the checksum does not match
  Bytes short_save = good;
  short_save.pop_back();  // the wrong size
  using enum SaveAfter;
  const Case cases[] = {
      {"move aside", damaged, false, trl("Move it aside and play"), true, kMovedAside, false, false},
      {"play anyway", damaged, false, trl("Play anyway"), true, kAsItWas, false, false},
      {"no play anyway for a save the game cannot read", short_save, false, trl("Play anyway"), false, kAsItWas,
       true, false},
      {"restore", short_save, true, trl("Restore it and play"), true, kGoodCopyBack, false, false},
      {"no restore without a copy", damaged, false, trl("Restore it and play"), false, kAsItWas, true, false},
      {"open the folder", damaged, true, trl("Open save folder"), false, kAsItWas, true, true},
      {"cancel", damaged, true, trl("Cancel"), false, kAsItWas, false, false},
      {"the pad's B", damaged, true, nullptr, false, kAsItWas, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempFolder run;  // the user folder's save history and the opener's note, for this case alone
    paths = launcher::play_paths(run / "user");
    fixtures::make_dirs(paths.user_dir + "/logs");
    ::unlink(save.c_str());
    ::unlink((save + ".unreadable").c_str());
    EnvGuard path("PATH", (t / "bin") + ":/usr/bin:/bin"), opened("OPENED", run / "opened");
    if (c.history_copy) keep_good_copy(good);
    fixtures::write_file(save, c.bad);
    press_play();
    ASSERT_EQ(page.good_copies.size(), 1u);
    EXPECT_EQ(page.good_copies[0].slot >= 0, c.history_copy);

    if (c.button) {
      ASSERT_TRUE(ui.press(kDialog, c.button));
      frame(2);
    } else {
      ctx.pad_cancel = true;
      frame();
    }
    if (page.restoring.busy()) settle();
    launcher::finish_start(game);

    EXPECT_EQ(game.pid != 0, c.starts) << game.error.english();
    EXPECT_EQ(ui.popup_open(kDialog), c.stays_open);
    const Bytes expected = c.save == kGoodCopyBack ? good : c.bad;
    const std::string at = c.save == kMovedAside ? save + ".unreadable" : save;
    EXPECT_EQ(test::read_text(at), std::string(expected.begin(), expected.end()));
    if (c.save == kMovedAside) EXPECT_FALSE(test::exists(save));
    else EXPECT_FALSE(test::exists(save + ".unreadable"));
    EXPECT_TRUE(page.save_error.empty()) << page.save_error.english();

    ASSERT_TRUE(wait_until([] {
      reap_helpers();
      return helper_pids().empty();
    }));
    EXPECT_EQ(test::read_text(run / "opened"), c.opens_folder ? folder + "/SAVEDATA00" : "");

    // Ready for the next case: the game ended and its records of the saves written, the dialog
    // closed.
    ASSERT_TRUE(wait_until([&] {
      launcher::poll_play(game, paths);
      return game.pid == 0;
    }));
    launcher::finish_backup(game);
    page.close_save_problem = true;
    frame(2);
    ASSERT_FALSE(ui.popup_open(kDialog));
  }
}

// The restore's end starts the game: while it is under way no other choice starts it too or
// closes the dialog.
TEST_F(SaveProblemDialog, WhileTheRestoreRunsNoOtherChoiceStartsTheGame) {
  const Bytes good = fixtures::good_save(7);
  keep_good_copy(good);
  fixtures::write_file(save, fixtures::save_image(true));  // damaged: every choice is offered
  press_play();
  ASSERT_TRUE(ui.press(kDialog, trl("Restore it and play")));
  frame(2);
  ASSERT_TRUE(page.restoring.busy());
  page.restoring.wait();  // done on its worker; not handed back yet, so still under way for the page

  for (const char* choice : {trl("Move it aside and play"), trl("Play anyway"), trl("Cancel")}) {
    ASSERT_TRUE(ui.press(kDialog, choice)) << choice;
    frame(2);
    EXPECT_FALSE(launcher::start_under_way(game)) << choice;
    EXPECT_TRUE(ui.popup_open(kDialog)) << choice;
  }
  ctx.pad_cancel = true;
  frame();
  EXPECT_TRUE(ui.popup_open(kDialog));
  EXPECT_FALSE(test::exists(save + ".unreadable"));

  settle();
  EXPECT_GT(game.pid, 0);
  EXPECT_FALSE(ui.popup_open(kDialog));
  EXPECT_EQ(test::read_text(save), std::string(good.begin(), good.end()));
  ASSERT_TRUE(wait_until([&] {
    launcher::poll_play(game, paths);
    return game.pid == 0;
  }));
  launcher::finish_backup(game);
}

// A start asked for another way is under way (its worker not handed back yet): the dialog's
// choices that start the game do nothing meanwhile, so one game runs with one pair of records.
TEST_F(SaveProblemDialog, WhileAStartIsUnderWayNoChoiceStartsAnother) {
  fixtures::write_file(save, fixtures::save_image(true));  // damaged: "Play anyway" is offered
  press_play();
  ASSERT_TRUE(launcher::launch(game, settings, paths));
  ASSERT_TRUE(launcher::start_under_way(game));
  game.starting.wait();  // started on its worker, not handed back

  for (const char* choice : {trl("Move it aside and play"), trl("Play anyway")}) {
    ASSERT_TRUE(ui.press(kDialog, choice)) << choice;
    frame(2);
    EXPECT_TRUE(ui.popup_open(kDialog)) << choice;
  }
  EXPECT_FALSE(test::exists(save + ".unreadable"));
  ASSERT_TRUE(launcher::take_start(game));
  EXPECT_GT(game.pid, 0);
  EXPECT_FALSE(game.starting.busy());
  ASSERT_TRUE(wait_until([&] {
    launcher::poll_play(game, paths);
    return game.pid == 0;
  }));
  launcher::finish_backup(game);
  const auto snaps = save_history::list_snapshots(launcher::history_dir(paths, folder));
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].reason, save_history::kBeforePlay);
  EXPECT_EQ(snaps[1].reason, save_history::kAfterPlay);
}

}  // namespace
}  // namespace qvn
