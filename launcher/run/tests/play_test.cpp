// PLAY and "--play": the checks before a start, the blocking wait, and the status line.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "checks/save_history.h"
#include "checks/tests/fixtures.h"
#include "launcher/run/play.h"
#include "launcher/run/tests/run_fixture.h"

namespace qvn::launcher {
namespace {

using test::EnvGuard;
using test::wait_until;

// Each PlayTest starts with a complete dump, the play paths of the fixture's user, and settings
// that point at that dump with saves chosen, so PLAY is allowed until a test takes one of these
// away.
class PlayTest : public test::RunTest {
 protected:
  // Runs after the RunTest constructor, so t, user and settings already exist; settings.dump is
  // set only after the dump has been written to the complete folder.
  PlayTest() {
    complete = t / "complete";
    fixtures::write_complete_dump(complete);
    paths = play_paths(user);
    settings.dump = complete;
    settings.saves_chosen = true;
  }
  // Puts one save the checks reject into the default saves folder; AutoStartPreconditions expects
  // a skip from it and PressPlay expects SAVE1.DAT in the problem list.
  void bad_save() {
    fixtures::make_dirs(paths.default_saves + "/SAVEDATA00");
    fixtures::write_file(paths.default_saves + "/SAVEDATA00/SAVE1.DAT", fixtures::save_image(true));
  }
  // Folder of the complete dump; RunTest's own dump field holds only an executable, which
  // AutoStartPreconditions uses as the incomplete case.
  std::string complete;
  PlayPaths paths;
};

// Each of the three skip reasons is tried alone: the first two change a copy of the settings, so
// the bad save is tried with saves chosen and the complete dump.
TEST_F(PlayTest, AutoStartPreconditions) {
  {
    Settings s = settings;
    s.saves_chosen = false;
    EXPECT_EQ(play_at_start(game, s, paths), AutoStart::kSkipped);
  }
  {
    Settings s = settings;
    s.dump = dump;  // only an executable: incomplete
    EXPECT_EQ(play_at_start(game, s, paths), AutoStart::kSkipped);
  }
  // Settings are untouched here, so the bad save alone causes this skip.
  bad_save();
  EXPECT_EQ(play_at_start(game, settings, paths), AutoStart::kSkipped);
  // No log at paths.log shows the script was never run, not just stopped early.
  EXPECT_FALSE(test::exists(paths.log)) << "nothing was started";
  EXPECT_EQ(game.pid, 0);
  EXPECT_FALSE(game.failed);
}

// The three outcomes of the blocking start: exit code 0, exit code 1 with two lines of output, and
// no start script in the port folder.
TEST_F(PlayTest, AutoStartRunsTheGameToItsEnd) {
  {
    // Each EnvGuard lives only for its block, so the exit code set here does not leak into the
    // next case.
    EnvGuard exit("QVN_FIXTURE_EXIT", "0");
    EXPECT_EQ(play_at_start(game, settings, paths), AutoStart::kEndedWell);
    EXPECT_EQ(game.pid, 0);
    EXPECT_FALSE(game.failed);
  }
  {
    // Two lines printed before exit code 1 become the tail the failure report shows, already
    // marked ready when play_at_start returns.
    EnvGuard exit("QVN_FIXTURE_EXIT", "1"), lines("QVN_FIXTURE_LINES", "2");
    EXPECT_EQ(play_at_start(game, settings, paths), AutoStart::kEndedBadly);
    EXPECT_EQ(game.pid, 0);
    EXPECT_EQ(game.exit_code, 1u);
    EXPECT_TRUE(game.failed);
    EXPECT_TRUE(game.tail_ready);
    EXPECT_EQ(game.tail, (std::vector<std::string>{"line 1", "line 2"}));
  }
  {
    // An empty port folder holds no play-linux.sh, so the start fails and the error names the full
    // path looked for.
    test::TempFolder empty;
    EnvGuard port_dir("QVN_PORT_DIR", empty.path());
    EXPECT_EQ(play_at_start(game, settings, paths), AutoStart::kStartFailed);
    EXPECT_TRUE(game.failed);
    EXPECT_EQ(game.error.english(), "play-linux.sh not found (" + empty.path() + "/play-linux.sh)");
  }
}

// Atomic because the handler increments it on the main thread while the poker thread reads it.
std::atomic<int> g_signals{0};

// Signals that arrive during the blocking wait interrupt it; the wait goes on until the end.
TEST_F(PlayTest, AutoStartWaitSurvivesSignals) {
  // The previous SIGUSR1 action is kept in old and put back once the wait ends, so later tests see
  // the usual handling.
  struct sigaction sa{}, old{};
  sa.sa_handler = [](int) { ++g_signals; };
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the wait returns EINTR
  sigaction(SIGUSR1, &sa, &old);
  g_signals = 0;

  // The script waits at gates in t, and the poker opens them by writing go1 to go5 there once the
  // signals are delivered.
  EnvGuard build("QVN_FIXTURE_BUILD", "1"), gate("QVN_FIXTURE_GATE", t.path());
  // pthread_kill needs the blocked thread's id, taken here before the poker thread starts.
  pthread_t main_thread = pthread_self();
  std::string log = paths.log;
  std::string gates = t.path();
  // Three signals are sent while the launcher is blocked, then every gate is opened so the game
  // can end normally.
  std::thread poker([&] {
    // The script is waiting at its first gate once the log exists; the launcher then blocks.
    wait_until([&] { return test::exists(log); });
    // Each signal is counted before the next is sent: a second SIGUSR1 still pending would merge
    // with the first, and the count of 3 would fail.
    for (int i = 1; i <= 3; ++i) {
      pthread_kill(main_thread, SIGUSR1);
      wait_until([&] { return g_signals >= i; });
    }
    for (int n = 1; n <= 5; ++n) test::write_text(gates + "/go" + std::to_string(n), "");
  });
  // Returns only after the gates are open and the game has ended, so a wait that gave up on EINTR
  // would show as a result other than kEndedWell.
  AutoStart r = play_at_start(game, settings, paths);
  poker.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(g_signals, 3);
  EXPECT_EQ(r, AutoStart::kEndedWell);
  EXPECT_EQ(game.pid, 0);
}

// PressPlay reports a bad save without starting, starts when the chosen saves folder is empty, and
// turns a missing start script into the status line's error.
TEST_F(PlayTest, PressPlay) {
  std::vector<save_check::CheckedSave> bad;
  settings.language = "fr";
  bad_save();
  EXPECT_EQ(press_play(game, settings, paths, bad), PlayResult::kSaveProblem);
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].name, "SAVE1.DAT");
  EXPECT_EQ(game.pid, 0);

  // A folder with no saves passes the save check, and the call empties the earlier problem list.
  settings.saves = t / "other saves";  // a chosen folder without saves
  EXPECT_EQ(press_play(game, settings, paths, bad), PlayResult::kStarted);
  EXPECT_TRUE(bad.empty());
  EXPECT_GT(game.pid, 0);
  // The game must end before the next press, or play would not be possible.
  ASSERT_TRUE(run_to_end());

  test::TempFolder empty;
  EnvGuard port_dir("QVN_PORT_DIR", empty.path());
  EXPECT_EQ(press_play(game, settings, paths, bad), PlayResult::kStartFailed);
  EXPECT_TRUE(game.failed);
  // Empty progress and the complete dump's rows leave the start error as the first case that
  // applies, shown in full with a bad tone.
  StatusLine line = status_line(game, {}, validate_dump(complete));
  EXPECT_EQ(line.text, game.error);
  EXPECT_FALSE(line.text.empty());
  EXPECT_EQ(line.tone, Tone::kBad);
}

// A snapshot that cannot be written never stops a start; the status line says so until the saves
// are backed up again.
TEST_F(PlayTest, ABackupThatFailsNeverStopsTheStart) {
  // A good save, plus a plain file where the history folder should go, so every snapshot fails but
  // the game still has saves to back up.
  fixtures::make_dirs(paths.default_saves + "/SAVEDATA00");
  fixtures::write_file(paths.default_saves + "/SAVEDATA00/SAVE0.DAT", fixtures::save_image());
  fixtures::write_file(user + "/save-history", {'x'});  // a file where the history folder goes
  const std::vector<Check> rows = validate_dump(complete);
  const std::string why = "The saves were not backed up: " + user + "/save-history is not a folder";
  // The limit of 10000 passed to wait_until leaves room for the game to end and for the after-play
  // records.
  auto played = [&] {
    return wait_until([&] { poll_play(game, paths); return game.pid == 0; }, 10000);
  };

  // A start takes two calls: launch begins it and finish_start completes it, after which the pid
  // is set.
  ASSERT_TRUE(launch(game, settings, paths));
  finish_start(game);
  EXPECT_GT(game.pid, 0);
  StatusLine line = status_line(game, {}, rows);
  EXPECT_EQ(line.text.english(), "The game is running. " + why);
  EXPECT_EQ(line.tone, Tone::kBad);
  ASSERT_TRUE(played());
  // The backup problem stays on the status line after the game ends, until a later backup
  // succeeds.
  finish_backup(game);
  EXPECT_EQ(status_line(game, {}, rows).text.english(), "Ready to play. " + why);  // after the game too

  ::unlink((user + "/save-history").c_str());
  ASSERT_TRUE(launch(game, settings, paths));
  finish_start(game);
  ASSERT_TRUE(played());
  finish_backup(game);
  line = status_line(game, {}, rows);
  EXPECT_EQ(line.text.english(), "Ready to play.");
  EXPECT_EQ(line.tone, Tone::kDim);
  // The first run wrote no records, so exactly two exist: before-play, then after-play holding the
  // good save.
  const auto snaps = save_history::list_snapshots(history_dir(paths, paths.default_saves));
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0].reason, save_history::kBeforePlay);
  EXPECT_EQ(snaps[1].reason, save_history::kAfterPlay);
  EXPECT_EQ(snaps[1].slots[0].state, save_check::SaveState::kGood);
}

// PLAY right after a game: the saves the game left are recorded before the next game may change
// them, and each game's records come in order, none lost or doubled. The next game damages the
// save, so a record of the first game's end read too late would show it damaged.
TEST_F(PlayTest, APlayRightAfterAGameKeepsTheRecordsInOrder) {
  // The three cases combine a PLAY that comes before the end's saves are read with a history lock
  // held by another process.
  struct Case {
    const char* what;
    bool before_end_read;  // PLAY while the saves of the game's end are still being read
    bool store_held;       // another launcher holds the history's lock: no record can be written
  };
  const Case cases[] = {
      {"PLAY before the end's saves are read: the start waits for the read", true, false},
      {"PLAY while the records wait for another launcher: the start does not wait", false, true},
      {"both", true, true},
  };
  // Each case gets its own saves folder and therefore its own history folder, so the count of four
  // records starts from none.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string folder = t / ("saves" + std::to_string(++n));
    const std::string save = folder + "/SAVEDATA00/SAVE0.DAT";
    fixtures::make_dirs(folder + "/SAVEDATA00");
    fixtures::write_file(save, fixtures::good_save(1));
    settings.saves = folder;
    // The history folder is made in advance so the lock file can be opened inside it.
    const std::string dir = history_dir(paths, folder);
    fixtures::make_dirs(dir);
    int lock = -1;
    // An exclusive flock on the history's lock file blocks the launcher's record writes until it
    // is closed after the second game.
    if (c.store_held) {
      lock = ::open((dir + "/lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(lock, 0);
      ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    }
    auto play_to_end = [&] {
      return wait_until([&] { poll_play(game, paths); return game.pid == 0; }, 10000);
    };

    // The first game leaves the save as it is.
    ASSERT_TRUE(launch(game, settings, paths));
    finish_start(game);
    ASSERT_GT(game.pid, 0) << game.error.english();
    ASSERT_TRUE(play_to_end());
    // The first game's end leaves a read of its saves still running in the background.
    EXPECT_TRUE(game.ending.busy());

    // Set only after the first game ended, so only the second game damages the save.
    EnvGuard damage("QVN_FIXTURE_DAMAGE", save);  // the second one damages it
    if (c.before_end_read) {
      // PLAY while the end read is pending: the start is under way but not begun, a second launch
      // is refused, and the start only runs once take_ending has handed back the read.
      ASSERT_TRUE(launch(game, settings, paths));
      game.ending.wait();  // read, not handed back yet
      EXPECT_FALSE(game.starting.busy());
      EXPECT_EQ(game.pid, 0);
      EXPECT_TRUE(start_under_way(game));
      EXPECT_FALSE(play_possible(game, true, false));
      EXPECT_FALSE(launch(game, settings, paths)) << "one start at a time";
      ASSERT_TRUE(take_ending(game));
      EXPECT_TRUE(game.starting.busy());
    } else {
      // Here the end is taken before PLAY, so launch starts at once.
      game.ending.wait();
      ASSERT_TRUE(take_ending(game));
      ASSERT_TRUE(launch(game, settings, paths));
    }
    finish_start(game);
    ASSERT_GT(game.pid, 0) << game.error.english();
    // With the lock held the records cannot be written yet, but the game is already running: the
    // start did not wait for them.
    if (c.store_held) {
      EXPECT_TRUE(game.backup.busy()) << "the records still wait for the lock";
    }
    EXPECT_TRUE(saves_in_use(game));
    ASSERT_TRUE(play_to_end());
    // The lock is released before finish_backup, which then lets the pending records be written.
    if (lock >= 0) ::close(lock);
    finish_backup(game);
    EXPECT_FALSE(saves_in_use(game));
    EXPECT_TRUE(game.backup_problem.empty()) << game.backup_problem.english();

    const auto snaps = save_history::list_snapshots(dir);
    // Two records per game: before-play and after-play for each, in that order.
    ASSERT_EQ(snaps.size(), 4u);
    const std::string_view reasons[] = {save_history::kBeforePlay, save_history::kAfterPlay,
                                        save_history::kBeforePlay, save_history::kAfterPlay};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(snaps[i].reason, reasons[i]) << i;
      // The first three hold the save as the first game left it, the last one the damage.
      EXPECT_EQ(snaps[i].slots[0].state,
                i < 3 ? save_check::SaveState::kGood : save_check::SaveState::kChecksum) << i;
      // The first game's end and the second game's start were both read before the damage, so they
      // match the first record's hash.
      if (i > 0 && i < 3) {
        EXPECT_EQ(snaps[i].slots[0].sha256, snaps[0].slots[0].sha256) << i;
      }
    }
  }
}

// PLAY is possible only with no running game, the first flag true and the second flag false; each
// other row changes one of these.
TEST(PlayPossible, Table) {
  Game idle, running;
  running.pid = 99;
  EXPECT_TRUE(play_possible(idle, true, false));
  EXPECT_FALSE(play_possible(running, true, false));
  EXPECT_FALSE(play_possible(idle, false, false));
  EXPECT_FALSE(play_possible(idle, true, true));
}

// The status line takes the first case that applies, in this order: building, running, start
// error, failed run, incomplete dump, ready.
TEST(StatusLine, FirstCaseThatApplies) {
  const auto row = [](bool ok, bool required, const char* text, const char* brief, const char* tag) {
    return Check{ok, required, Text::verbatim(text), Text::verbatim(brief), tag};
  };
  const std::vector<Check> complete{row(true, true, "eboot.bin found (decrypted)", "", ""),
                                    row(false, false, "sce_module/libc.prx missing (optional)", "", "")};
  const std::vector<Check> incomplete{
      row(true, true, "eboot.bin found (decrypted)", "", ""),
      row(false, true, "QUORVA.CPK is incomplete: 12.1 of 5.26 GB", "QUORVA.CPK is incomplete", "[incomplete]"),
      row(false, true, "QUORVA_US.CPK missing (game data)", "", "[missing]")};
  // Step 3 of 3, its label, and a fraction of 0.25 from the 1/4 counter.
  PlayProgress building{3, 3, Text::verbatim("Step 3 of 3: building the game for this PC (1/4)"), 0.25f};

  Game running;
  running.pid = 7;
  // A running game shows as running even with failed set, because the pid is checked first.
  running.failed = true;  // unchanged until the run ends
  Game error;
  error.error = Text::verbatim("play-linux.sh not found (/x/play-linux.sh)");
  error.failed = true;
  Game exited;
  exited.failed = true;
  // An exit code of 139 gives the failed-run text and the button that shows the log.
  exited.exit_code = 139;
  Game idle;

  struct Case {
    const char* what;
    const Game& g;
    PlayProgress progress;
    const std::vector<Check>& rows;
    std::string text;
    Tone tone;
    bool bar, show_log;
    std::string tooltip;
  };
  // In the incomplete case the line shows the brief of the first failing required row and puts its
  // full text in the tooltip; the optional missing row in complete does not block.
  const Case cases[] = {
      {"building", running, building, incomplete, building.label.english(), Tone::kDim, true, false, ""},
      {"running", running, {}, complete, "The game is running.", Tone::kGood, false, false, ""},
      {"start error", error, {}, incomplete, error.error.english(), Tone::kBad, false, false, ""},
      {"failed run", exited, {}, incomplete, "The game exited with code 139.", Tone::kBad, false,
       true, ""},
      {"incomplete dump", idle, {}, incomplete, "Can't play: QUORVA.CPK is incomplete", Tone::kBad,
       false, false, "QUORVA.CPK is incomplete: 12.1 of 5.26 GB"},
      {"ready", idle, {}, complete, "Ready to play.", Tone::kDim, false, false, ""},
  };
  for (const Case& c : cases) {
    StatusLine l = status_line(c.g, c.progress, c.rows);
    EXPECT_EQ(l.text.english(), c.text) << c.what;
    EXPECT_EQ(l.tone, c.tone) << c.what;
    EXPECT_EQ(l.progress_bar, c.bar) << c.what;
    EXPECT_EQ(l.show_log, c.show_log) << c.what;
    EXPECT_EQ(l.tooltip.english(), c.tooltip) << c.what;
  }
  // The bar's fraction is taken from the progress unchanged.
  EXPECT_FLOAT_EQ(status_line(running, building, complete).fraction, 0.25f);
  EXPECT_EQ(report_heading(exited, "/u/logs/last_run.log"),
            "The game exited with code 139. Last lines of /u/logs/last_run.log:");
}

}  // namespace
}  // namespace qvn::launcher
