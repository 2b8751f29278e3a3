/*
 * Drives PLAY: the checks before a start, the start itself on a worker, and the save history
 * records around each run. A start passes from request_start to begin_start, or waits in
 * next_start while `ending` reads the last game's saves. It then runs start_work on `starting`,
 * and take_start, on the calling thread, queues the "before play" record and adopts the process.
 * poll_play reaps the game, removes its running mark and reads the "after play" saves on `ending`;
 * take_ending queues that record and begins any waiting start. Records are written one at a time
 * through `queued` and `backup`, and status_line turns the Game's state into the status text.
 */
#include "launcher/run/play.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "checks/save_history.h"
#include "common/diagnostic.h"
#include "common/i18n.h"

namespace qvn::launcher {

// Every path is derived from user_dir; e.g. "/u" gives "/u/launcher.ini", "/u/logs/last_run.log"
// and the default save folder "/u/saves".
PlayPaths play_paths(const std::string& user_dir) {
  return {user_dir, user_dir + "/launcher.ini", user_dir + "/logs/last_run.log",
          user_dir + "/saves"};
}

std::string save_folder(const Settings& s, const PlayPaths& p) {
  return s.saves.empty() ? p.default_saves : s.saves;
}

bool play_possible(const Game& g, bool dump_complete, bool update_busy) {
  return !start_under_way(g) && dump_complete && !update_busy;
}

// A start counts as under way from the request on: waiting in next_start, running on its worker,
// or adopted as pid. PLAY is refused in each of these.
bool start_under_way(const Game& g) { return g.pid != 0 || g.starting.busy() || g.next_start.has_value(); }

bool saves_in_use(const Game& g) {
  return start_under_way(g) || g.ending.busy() || g.backup.busy() || !g.queued.empty();
}

std::string history_dir(const PlayPaths& p, const std::string& save_folder) {
  return save_history::history_dir(p.user_dir, save_folder);
}

namespace {

// Writes the oldest record waiting, when the worker is free and its last result was taken.
void store_next(Game& g) {
  // Only one record is written at a time; take_backup calls this again after taking each result,
  // so the queue drains oldest first.
  if (g.queued.empty() || g.backup.busy()) return;
  save_history::Capture c = std::move(g.queued.front());
  g.queued.erase(g.queued.begin());
  // The reason is copied before `c` is moved into the worker, for the diagnostic.
  const std::string why = c.snap.reason;
  // If no thread starts, the record has already left the queue and only the problem is kept.
  if (!g.backup.start([c = std::move(c), why](const std::atomic<bool>&) mutable {
        const Status stored = save_history::store(std::move(c));
        if (!stored) diag("the saves were not backed up (%s): %s", why.c_str(), stored.error().c_str());
        return stored.why();
      }))
    g.backup_problem = tr_text("no thread could be started");
}

// Reads the saves of `folder` for a record taken at `time`.
std::shared_ptr<save_history::Capture> read_saves(const std::string& user_dir, const std::string& folder,
                                                  std::string_view reason, int64_t time) {
  return std::make_shared<save_history::Capture>(
      save_history::capture(save_history::history_dir(user_dir, folder), folder, reason, time));
}

// Records the saves read on a worker: the start waits for the reading only, never for an
// earlier record being written. A failure is kept for the status line and never stops anything.
void record_read(Game& g, save_history::Capture&& c) {
  // A failed read queues nothing, and its error replaces backup_problem.
  if (!c.error.empty()) {
    diag("the saves were not backed up (%s): %s", c.snap.reason.c_str(), c.error.english().c_str());
    g.backup_problem = c.error;
    return;
  }
  // A good read clears an earlier problem. store_next then writes it at once, or after the records
  // queued before it.
  g.backup_problem = {};
  g.queued.push_back(std::move(c));
  store_next(g);
}

// The worker's part of a start: the saves read (unless PLAY's check read them), the process
// started, and marked so that another launcher restores nothing into this folder while it runs.
Started start_work(StartOrder& o) {
  Started s;
  s.save_folder = o.save_folder;
  // A capture handed in by PLAY's check is used as it is; otherwise the saves are read here,
  // stamped with the request's time, not the reading's.
  s.before = o.before ? std::move(o.before) : read_saves(o.user_dir, o.save_folder, save_history::kBeforePlay, o.time);
  s.spawned = start_process(o.settings, o.user_dir, o.log);
  // Only a started process gets the mark that restore_good_copies reads through
  // game_marked_running; a failure to mark is ignored.
  if (s.spawned.pid != 0)
    (void)save_history::mark_game(save_history::history_dir(o.user_dir, o.save_folder), s.spawned.pid);
  return s;
}

void begin_start(Game& g, StartOrder&& o) {
  // The order is moved into the worker and passed by reference, so start_work can move `before`
  // out of it.
  if (!g.starting.start([o = std::move(o)](const std::atomic<bool>&) mutable { return start_work(o); })) {
    // A thread that cannot start fails the start like a failed spawn: status_line shows the error.
    g.error = tr_text("no thread could be started");
    g.failed = true;
  }
}

// Asks for a start on the saves of `folder`, `before` their record when PLAY's check read it:
// begun at once, or once the saves of the last game's end are read.
bool request_start(Game& g, const Settings& s, const PlayPaths& p, const std::string& folder,
                   std::shared_ptr<save_history::Capture> before) {
  if (start_under_way(g)) return false;
  // std::time gives whole seconds.
  StartOrder o{s, p.user_dir, p.log, folder, std::move(before), std::time(nullptr)};
  // A game started now could change the saves before their "after play" read, so the order waits
  // and take_ending begins it.
  if (g.ending.busy()) g.next_start = std::move(o);
  else begin_start(g, std::move(o));
  return true;
}

}  // namespace

bool take_start(Game& g) {
  // False when no result is ready: a start is still on its worker, or none was asked for.
  std::optional<Started> s = g.starting.take();
  if (!s) return false;
  g.save_folder = s->save_folder;
  // The "before play" record is queued even when the spawn failed, since the saves were already
  // read.
  if (s->before) record_read(g, std::move(*s->before));
  // adopt_game sets the error; `failed` is set here.
  if (!adopt_game(g, std::move(s->spawned))) g.failed = true;
  return true;
}

void finish_start(Game& g) {
  // The end's read is waited for first: take_ending may begin a waiting start on `starting`, which
  // the next step then waits for too.
  if (g.ending.busy()) {
    g.ending.wait();
    (void)take_ending(g);
  }
  if (g.starting.busy()) {
    g.starting.wait();
    (void)take_start(g);
  }
}

bool take_ending(Game& g) {
  std::optional<std::shared_ptr<save_history::Capture>> c = g.ending.take();
  if (!c) return false;
  if (*c) record_read(g, std::move(**c));
  // A waiting start begins only now, after the last game's saves were read.
  if (g.next_start) {
    StartOrder o = std::move(*g.next_start);
    g.next_start.reset();
    begin_start(g, std::move(o));
  }
  return true;
}

bool take_backup(Game& g) {
  std::optional<Text> problem = g.backup.take();
  // A success (empty text) leaves an earlier problem in place; only failures overwrite it. The
  // result says whether anything was taken.
  if (problem && !problem->empty()) g.backup_problem = *problem;
  store_next(g);
  return problem.has_value();
}

void finish_backup(Game& g) {
  // Dropping the waiting start keeps take_ending from beginning it; a start already on its worker
  // is still taken and its game adopted.
  g.next_start.reset();
  // Repeats until no worker is busy, because taking a start or an end queues a record that
  // store_next puts on `backup`.
  for (;;) {
    if (g.ending.busy()) {
      g.ending.wait();
      (void)take_ending(g);
    } else if (g.starting.busy()) {
      g.starting.wait();
      (void)take_start(g);
    } else if (g.backup.busy()) {
      g.backup.wait();
      (void)take_backup(g);
    } else {
      return;
    }
  }
}

bool launch(Game& g, const Settings& s, const PlayPaths& p) {
  // No capture: the worker reads the "before play" saves itself, and no save check is made.
  return request_start(g, s, p, save_folder(s, p), nullptr);
}

void poll_play(Game& g, const PlayPaths& p) {
  // After the game is reaped pid is 0, so the rest runs once for each ended game.
  if (g.pid == 0) return;
  poll_game(g, p.log);
  if (g.pid != 0) return;
  // The running mark goes before the "after play" read begins, so a restore elsewhere is no longer
  // held up by this game.
  save_history::unmark_game(history_dir(p, g.save_folder));
  // A start waits for this read (take_ending), so no game runs meanwhile: `ending` is free.
  if (!g.ending.start([user_dir = p.user_dir, folder = g.save_folder, time = int64_t(std::time(nullptr))](
                          const std::atomic<bool>&) {
        // The record's time is taken when the end is seen, not when the worker runs.
        return read_saves(user_dir, folder, save_history::kAfterPlay, time);
      }))
    g.backup_problem = tr_text("no thread could be started");
}

PlayCheck check_for_play(const PlayPaths& p, const std::string& save_folder) {
  PlayCheck c;
  c.save_folder = save_folder;
  // Only when no save is bad is a "before play" capture read; otherwise the newest good copies are
  // looked up instead and the capture stays null.
  c.bad = save_check::bad_saves(save_folder);
  if (!c.bad.empty()) c.good_copies = good_copies(p, save_folder, c.bad);
  else c.capture = read_saves(p.user_dir, save_folder, save_history::kBeforePlay, std::time(nullptr));
  return c;
}

PlayResult play_checked(Game& g, const Settings& s, const PlayPaths& p, PlayCheck& c) {
  // Bad saves block the start whatever state `g` is in.
  if (!c.bad.empty()) return PlayResult::kSaveProblem;
  return request_start(g, s, p, c.save_folder, std::move(c.capture)) ? PlayResult::kStarted
                                                                      : PlayResult::kStartFailed;
}

PlayResult press_play(Game& g, const Settings& s, const PlayPaths& p,
                      std::vector<save_check::CheckedSave>& bad) {
  PlayCheck c = check_for_play(p, save_folder(s, p));
  PlayResult r = play_checked(g, s, p, c);
  bad = std::move(c.bad);
  if (r != PlayResult::kStarted) return r;
  // Blocks until the worker has finished, so pid tells whether the process started.
  finish_start(g);
  return g.pid != 0 ? PlayResult::kStarted : PlayResult::kStartFailed;
}

// The saves that could not be recorded at the last start or end, after the line's own text.
static void add_backup_problem(const Game& g, StatusLine& line) {
  if (g.backup_problem.empty()) return;
  const Text problem = tr_text("The saves were not backed up: %s", g.backup_problem);
  // Under a progress bar the text stays as it is and the problem shows only in the tooltip.
  if (!line.progress_bar) {
    line.text = Text::layout("%s %s", line.text, problem);
    line.tone = Tone::kBad;
  }
  line.tooltip = problem;
}

std::vector<GoodCopy> good_copies(const PlayPaths& p, const std::string& save_folder,
                                  const std::vector<save_check::CheckedSave>& bad) {
  // One entry per bad save, in the same order; a save without a matching slot or a good snapshot
  // keeps its default entry.
  std::vector<GoodCopy> copies(bad.size());
  if (bad.empty()) return copies;
  const std::vector<save_history::Snapshot> snaps = save_history::list_snapshots(history_dir(p, save_folder));
  // Each bad save is matched by name against every slot's file name, e.g. a save named as slot 2
  // gets slot 2 and newest_good's snapshot id and time.
  for (size_t i = 0; i < bad.size(); ++i)
    for (int slot = 0; slot < save_history::kSlots; ++slot)
      if (bad[i].name == save_history::slot_name(slot))
        if (const save_history::Snapshot* snap = save_history::newest_good(snaps, slot))
          copies[i] = {slot, snap->id, snap->time};
  return copies;
}

Restoration restore_good_copies(const PlayPaths& p, const std::string& folder,
                                const std::vector<save_check::CheckedSave>& bad, bool game_runs) {
  const std::string dir = history_dir(p, folder);
  std::vector<save_history::Pick> picks;
  for (const GoodCopy& c : good_copies(p, folder, bad))
    if (c.slot >= 0) picks.push_back({c.id, c.slot});
  // The game counts as running if the caller says so or another launcher marked the folder.
  const bool runs = game_runs || save_history::game_marked_running(dir);
  const save_history::Restored r = save_history::restore(dir, folder, picks, runs, std::time(nullptr));
  Restoration out;
  if (!r.error.empty()) out.error = tr_text("Could not restore: %s.", r.error);
  // The saves are checked again after the restore, so `bad` lists only those still bad.
  out.bad = save_check::bad_saves(folder);
  if (!out.bad.empty()) out.good_copies = good_copies(p, folder, out.bad);
  return out;
}

static const Check* first_blocking(const std::vector<Check>& rows) {
  // The first required check that did not pass, in row order.
  for (const Check& c : rows)
    if (c.required && !c.ok) return &c;
  return nullptr;
}

void wait_for_end(int pid) {
  // WNOWAIT leaves the child unreaped so that poll_game can still collect its status; only EINTR
  // repeats the wait.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

AutoStart play_at_start(Game& g, const Settings& s, const PlayPaths& p) {
  // Auto-start runs only when the saves were chosen, the dump is complete and no save is bad;
  // otherwise it is skipped without a message.
  if (!s.saves_chosen) return AutoStart::kSkipped;
  if (!dump_complete(validate_dump(s.dump))) return AutoStart::kSkipped;
  if (!save_check::bad_saves(save_folder(s, p)).empty()) return AutoStart::kSkipped;
  if (!launch(g, s, p)) return AutoStart::kStartFailed;
  finish_start(g);
  if (g.pid == 0) return AutoStart::kStartFailed;
  // Blocks this thread until the game ends.
  wait_for_end(g.pid);
  poll_play(g, p);
  if (g.pid != 0) return AutoStart::kEndedBadly;  // not reaped: leave it to the frame loop
  return g.exit_code == 0 ? AutoStart::kEndedWell : AutoStart::kEndedBadly;
}

Text exit_text(const Game& g) { return tr_text("The game exited with code %u.", g.exit_code); }

std::string report_heading(const Game& g, const std::string& log_path) {
  return format_text(tr("The game exited with code %u. Last lines of %s:"), g.exit_code, log_path.c_str());
}

StatusLine status_line(const Game& g, const PlayProgress& progress,
                       const std::vector<Check>& rows) {
  StatusLine line;
  if (g.pid != 0) {
    // From step 1 on, the progress label with its bar replaces "running".
    if (progress.step >= 1) {
      line.text = progress.label;
      line.tone = Tone::kDim;
      line.progress_bar = true;
      line.fraction = progress.fraction;
    } else {
      line.text = tr_text("The game is running.");
      line.tone = Tone::kGood;
    }
    add_backup_problem(g, line);
    return line;
  }
  // The order of precedence: running, a failed start's message, a failed run's exit code with its
  // log, a blocking check, then ready.
  if (!g.error.empty()) {
    line.text = g.error;
    line.tone = Tone::kBad;
    return line;
  }
  if (g.failed) {
    line.text = exit_text(g);
    line.tone = Tone::kBad;
    line.show_log = true;
    return line;
  }
  if (const Check* c = first_blocking(rows)) {
    line.text = tr_text("Can't play: %s", c->brief.empty() ? c->text : c->brief);
    line.tone = Tone::kBad;
    line.tooltip = c->text;
    return line;
  }
  line.text = tr_text("Ready to play.");
  line.tone = Tone::kDim;
  add_backup_problem(g, line);
  return line;
}

}  // namespace qvn::launcher
