#include "launcher/run/play.h"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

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

bool launch(Game& g, const Settings& s, const PlayPaths& p) {
  if (start_game(g, s, p.user_dir, p.log)) return true;
  g.failed = true;
  return false;
}

PlayResult press_play(Game& g, const Settings& s, const PlayPaths& p,
                      std::vector<save_check::Result>& bad) {
  if (std::string error; !save_settings(p.settings, s, &error))
    std::fprintf(stderr, "launcher: %s\n", error.c_str());  // the game starts with them all the same
  bad = save_check::bad_saves(save_folder(s, p));
  if (!bad.empty()) return PlayResult::kSaveProblem;
  return launch(g, s, p) ? PlayResult::kStarted : PlayResult::kStartFailed;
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
  poll_game(g, p.log);
  if (g.pid != 0) return AutoStart::kEndedBadly;  // not reaped: leave it to the frame loop
  return g.exit_code == 0 ? AutoStart::kEndedWell : AutoStart::kEndedBadly;
}

std::string exit_text(const Game& g) {
  return "The game exited with code " + std::to_string(g.exit_code) + ".";
}

std::string report_heading(const Game& g, const std::string& log_path) {
  return exit_text(g) + " Last lines of " + log_path + ":";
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
      line.text = "The game is running.";
      line.tone = Tone::kGood;
    }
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
    line.text = "Can't play: " + c->text.substr(0, c->text.find(':'));
    line.tone = Tone::kBad;
    line.tooltip = c->text;
    return line;
  }
  line.text = "Ready to play.";
  line.tone = Tone::kDim;
  return line;
}

}  // namespace qvn::launcher
