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

PlayPaths play_paths(const std::string& user_dir) {
  return {user_dir, user_dir + "/launcher.ini", user_dir + "/logs/last_run.log",
          user_dir + "/saves"};
}

std::string save_folder(const Settings& s, const PlayPaths& p) {
  return s.saves.empty() ? p.default_saves : s.saves;
}

bool play_possible(const Game& g, bool dump_complete, bool update_busy) {
  return g.pid == 0 && dump_complete && !update_busy;
}

std::string history_dir(const PlayPaths& p, const std::string& save_folder) {
  return save_history::history_dir(p.user_dir, save_folder);
}

namespace {

// Writes the oldest record waiting, when the worker is free and its last result was taken.
void store_next(Game& g) {
  if (g.queued.empty() || g.backup.busy()) return;
  save_history::Capture c = std::move(g.queued.front());
  g.queued.erase(g.queued.begin());
  const std::string why = c.snap.reason;
  if (!g.backup.start([c = std::move(c), why](const std::atomic<bool>&) mutable {
        const Status stored = save_history::store(std::move(c));
        if (!stored) diag("the saves were not backed up (%s): %s", why.c_str(), stored.error().c_str());
        return stored.why();
      }))
    g.backup_problem = tr_text("no thread could be started");
}

// Reads the saves of `folder` for a record.
save_history::Capture read_saves(const PlayPaths& p, const std::string& folder, std::string_view reason) {
  return save_history::capture(history_dir(p, folder), folder, reason, std::time(nullptr));
}

// Records the saves read on a worker: the start waits for the reading only, never for an
// earlier record being written. A failure is kept for the status line and never stops anything.
void record_read(Game& g, save_history::Capture&& c) {
  if (!c.error.empty()) {
    diag("the saves were not backed up (%s): %s", c.snap.reason.c_str(), c.error.english().c_str());
    g.backup_problem = c.error;
    return;
  }
  g.backup_problem = {};
  g.queued.push_back(std::move(c));
  store_next(g);
}

void record_saves(Game& g, const PlayPaths& p, std::string_view reason) {
  record_read(g, read_saves(p, g.save_folder, reason));
}

// Starts the game on the saves of `folder`, `before` their record read.
bool start_recorded(Game& g, const Settings& s, const PlayPaths& p, const std::string& folder,
                    save_history::Capture&& before) {
  g.save_folder = folder;
  record_read(g, std::move(before));
  if (start_game(g, s, p.user_dir, p.log)) {
    // Another launcher restores nothing into this folder while the game runs.
    (void)save_history::mark_game(history_dir(p, g.save_folder), g.pid);
    return true;
  }
  g.failed = true;
  return false;
}

}  // namespace

bool take_backup(Game& g) {
  std::optional<Text> problem = g.backup.take();
  if (problem && !problem->empty()) g.backup_problem = *problem;
  store_next(g);
  return problem.has_value();
}

void finish_backup(Game& g) {
  do {
    g.backup.wait();
    (void)take_backup(g);
  } while (g.backup.busy());
}

bool launch(Game& g, const Settings& s, const PlayPaths& p) {
  const std::string folder = save_folder(s, p);
  return start_recorded(g, s, p, folder, read_saves(p, folder, save_history::kBeforePlay));
}

void poll_play(Game& g, const PlayPaths& p) {
  if (g.pid == 0) return;
  poll_game(g, p.log);
  if (g.pid != 0) return;
  save_history::unmark_game(history_dir(p, g.save_folder));
  record_saves(g, p, save_history::kAfterPlay);
}

PlayCheck check_for_play(const PlayPaths& p, const std::string& save_folder) {
  PlayCheck c;
  c.save_folder = save_folder;
  c.bad = save_check::bad_saves(save_folder);
  if (!c.bad.empty()) c.good_copies = good_copies(p, save_folder, c.bad);
  else c.capture = read_saves(p, save_folder, save_history::kBeforePlay);
  return c;
}

PlayResult play_checked(Game& g, const Settings& s, const PlayPaths& p, PlayCheck& c) {
  if (!c.bad.empty()) return PlayResult::kSaveProblem;
  return start_recorded(g, s, p, c.save_folder, std::move(c.capture)) ? PlayResult::kStarted
                                                                        : PlayResult::kStartFailed;
}

PlayResult press_play(Game& g, const Settings& s, const PlayPaths& p,
                      std::vector<save_check::CheckedSave>& bad) {
  PlayCheck c = check_for_play(p, save_folder(s, p));
  const PlayResult r = play_checked(g, s, p, c);
  bad = std::move(c.bad);
  return r;
}

// The saves that could not be recorded at the last start or end, after the line's own text.
static void add_backup_problem(const Game& g, StatusLine& line) {
  if (g.backup_problem.empty()) return;
  const Text problem = tr_text("The saves were not backed up: %s", g.backup_problem);
  if (!line.progress_bar) {
    line.text = Text::layout("%s %s", line.text, problem);
    line.tone = Tone::kBad;
  }
  line.tooltip = problem;
}

std::vector<GoodCopy> good_copies(const PlayPaths& p, const std::string& save_folder,
                                  const std::vector<save_check::CheckedSave>& bad) {
  std::vector<GoodCopy> copies(bad.size());
  if (bad.empty()) return copies;
  const std::vector<save_history::Snapshot> snaps = save_history::list_snapshots(history_dir(p, save_folder));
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
  const bool runs = game_runs || save_history::game_marked_running(dir);
  const save_history::Restored r = save_history::restore(dir, folder, picks, runs, std::time(nullptr));
  Restoration out;
  if (!r.error.empty()) out.error = tr_text("Could not restore: %s.", r.error);
  out.bad = save_check::bad_saves(folder);
  if (!out.bad.empty()) out.good_copies = good_copies(p, folder, out.bad);
  return out;
}

static const Check* first_blocking(const std::vector<Check>& rows) {
  for (const Check& c : rows)
    if (c.required && !c.ok) return &c;
  return nullptr;
}

void wait_for_end(int pid) {
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

AutoStart play_at_start(Game& g, const Settings& s, const PlayPaths& p) {
  if (!s.saves_chosen) return AutoStart::kSkipped;
  if (!dump_complete(validate_dump(s.dump))) return AutoStart::kSkipped;
  if (!save_check::bad_saves(save_folder(s, p)).empty()) return AutoStart::kSkipped;
  if (!launch(g, s, p)) return AutoStart::kStartFailed;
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
