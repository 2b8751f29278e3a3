// What PLAY and "--play" do before and around the game start, and the status line's text.
//
// Threads: check_for_play, good_copies and restore_good_copies read (the restore also writes)
// the saves and run on a worker; the rest is called on the frame thread (or, before the window
// and in tests, on the one thread there is) and never blocks unless it says so. Reading the
// saves, starting the process and writing the records happen on the Game's jobs: `starting`,
// `ending` and `backup`, each handed back by its take_ function below (the page table registers
// them).
//
// A start, in order: the saves are read for the "before play" record (by PLAY's check, or by
// the start's worker), the process is started and marked in the save history, and take_start
// queues the record and takes over the watching. The game's end: poll_play reaps it and has
// `ending` read the saves; take_ending queues the "after play" record. A start asked for while
// that read is still out waits for it (the game would change the saves under it), so the
// records keep the order of the games; the writing of records never holds a start up.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/tone.h"
#include "checks/dump_check.h"
#include "checks/save_check.h"
#include "checks/save_history.h"
#include "launcher/run/game.h"
#include "launcher/run/progress.h"
#include "common/settings.h"

namespace qvn::launcher {

// The user folder and the files in it that a start needs.
struct PlayPaths {
  std::string user_dir;
  std::string settings;       // user folder + "/launcher.ini"
  std::string log;            // user folder + "/logs/last_run.log"
  std::string default_saves;  // user folder + "/saves"
};
PlayPaths play_paths(const std::string& user_dir);

// `saves`, or the default save folder when it is empty.
std::string save_folder(const Settings& s, const PlayPaths& p);

// No game runs or is being started, the dump is complete and no update is being downloaded or
// waits for restart.
bool play_possible(const Game& g, bool dump_complete, bool update_busy);

// A game runs, or a start was asked for and has not been handed back yet.
bool start_under_way(const Game& g);
// A start is under way, or the saves of the last start or end are still being read or recorded:
// nothing may be put back into the save folder meanwhile.
bool saves_in_use(const Game& g);

// The save history of a save folder in the user folder.
std::string history_dir(const PlayPaths& p, const std::string& save_folder);

// Asks for a start of the game with the saves read on the worker first ("before play"); the
// outcome comes with take_start: a failed start sets `failed` (the status line then shows
// `error`). Used by the save-problem dialog's "Move it aside and play", "Play anyway" and
// "Restore it and play" and by "--play". A record that fails never stops the start:
// `backup_problem` says why. False, with nothing done, while start_under_way.
[[nodiscard]] bool launch(Game& g, const Settings& s, const PlayPaths& p);

// The hand-back of `starting`: queues the "before play" record, then the game runs (`pid`) or
// `failed` and `error` say why not. True when it took a result.
bool take_start(Game& g);
// Blocks until a start asked for has been handed back (for "--play" and tests, never for a
// frame): the game runs, or `failed` is set.
void finish_start(Game& g);

// poll_game, and when the game has just ended its mark is removed and `ending` reads the saves
// for the "after play" record. Never blocks.
void poll_play(Game& g, const PlayPaths& p);
// The hand-back of `ending`: queues the "after play" record and begins a start that waited for
// it. True when it took a result.
bool take_ending(Game& g);

// The hand-back of `backup`: a record whose writing has finished sets `backup_problem` when it
// failed, and the next record waiting is started. True when one finished.
bool take_backup(Game& g);
// Blocks until a start under way has been handed back and every record read or due is written
// (for the shut-down and "--play", never for a frame), with `backup_problem` set as take_backup
// does. A start still waiting for the last game's end to be read is dropped: the launcher is
// going.
void finish_backup(Game& g);

enum class PlayResult {
  kStarted,      // the game runs (play_checked: is being started)
  kSaveProblem,  // `bad` holds the broken saves: open "Save file problem"
  kStartFailed,  // `failed` is set and `error` says why (play_checked: a start was under way)
};

// A good copy of a bad save that the save history holds: the newest.
struct GoodCopy {
  int slot = -1;     // -1: none for this bad save
  uint64_t id = 0;   // the snapshot holding it
  int64_t time = 0;  // when it was recorded
};

// What PLAY reads before a start (four saves of a few MiB, read twice: the window's PLAY runs it
// on a worker): the verdicts on the saves of `save_folder` and, when none is bad, the "before
// play" record read; when some are, the good copies the save history holds of them.
struct PlayCheck {
  std::string save_folder;
  std::vector<save_check::CheckedSave> bad;
  std::vector<GoodCopy> good_copies;  // one per bad save
  // Read when none is bad; held by pointer so that the hand-back never copies the saves.
  std::shared_ptr<save_history::Capture> capture;
};
PlayCheck check_for_play(const PlayPaths& p, const std::string& save_folder);
// After the check, on the frame thread: asks for the start with the record read (taken from
// `c`), unless a save is bad (kSaveProblem: `c.bad` and `c.good_copies` hold them).
[[nodiscard]] PlayResult play_checked(Game& g, const Settings& s, const PlayPaths& p, PlayCheck& c);

// The PLAY steps in one blocking call after the caller wrote the settings: check_for_play,
// play_checked and finish_start, the bad saves into `bad`. The caller clears the dialog's
// message line.
[[nodiscard]] PlayResult press_play(Game& g, const Settings& s, const PlayPaths& p,
                                    std::vector<save_check::CheckedSave>& bad);
// One per bad save, in the same order.
std::vector<GoodCopy> good_copies(const PlayPaths& p, const std::string& save_folder,
                                  const std::vector<save_check::CheckedSave>& bad);

// "Restore it and play", its slow part (run on a worker: it reads, hashes, writes and syncs the
// saves): puts back the good copies of the bad saves `bad` (recording the saves as they are
// first) and checks the saves again. The start itself (launch) is the caller's, on the frame
// thread, when `error` and `bad` are empty; the saves may not be in use meanwhile (saves_in_use).
struct Restoration {
  Text error;                                // why the restore was refused; empty when it was done
  std::vector<save_check::CheckedSave> bad;  // the saves still bad afterwards
  std::vector<GoodCopy> good_copies;         // their good copies, one per bad save
};
Restoration restore_good_copies(const PlayPaths& p, const std::string& save_folder,
                                const std::vector<save_check::CheckedSave>& bad, bool game_runs);

enum class AutoStart {
  kSkipped,     // save folder not chosen yet, dump incomplete or a bad save: nothing started
  kStartFailed, // `error` and `failed` are set
  kEndedWell,   // the game ran and ended with code 0: main ends with 0 without a window
  kEndedBadly,  // ended with another code or a signal: `failed`, `tail` and the report are set
};

// "--play": when the save folder question was answered, the dump is complete and no save is
// bad, starts the game, blocks until it has ended, then reaps it with poll_play (the "after
// play" record is then still out: finish_backup waits for it).
AutoStart play_at_start(Game& g, const Settings& s, const PlayPaths& p);

// Blocks until the process has ended without reaping it (retrying when a signal interrupts).
void wait_for_end(int pid);

// The left part of the status bar (its tone: kDim, kGood or kBad).
struct StatusLine {
  Text text;
  Tone tone = Tone::kDim;
  bool progress_bar = false;  // draw a bar below `text`, filled to `fraction`
  float fraction = -1.0f;     // negative: the indeterminate animation
  bool show_log = false;      // the small "Show log" button after the text
  Text tooltip;               // the whole blocking row on hover (click shows the Game page)
};
// In order: running (build step or "The game is running."), start error, failed run,
// incomplete dump ("Can't play: " and the first blocking row's brief), "Ready to play.".
StatusLine status_line(const Game& g, const PlayProgress& progress,
                       const std::vector<Check>& rows);

// "The game exited with code %lu." for the status line and, with the log path, the report's
// heading "The game exited with code %lu. Last lines of %s:".
Text exit_text(const Game& g);
std::string report_heading(const Game& g, const std::string& log_path);

}  // namespace qvn::launcher
