/*
 * Runs friends sessions and bug reports on the job's thread and takes their results on the frame
 * loop. start captures the trimmed lobby URL and name, the identity and the action or report into
 * the job's closure. take moves a finished result into the view: held changes only on success,
 * while an error replaces only error. Each friends outcome is logged only when its summary line
 * differs from the last one.
 */
#include "net/online_jobs.h"

#include "common/diagnostic.h"
#include "net/lobby_sessions.h"

#include <SDL3/SDL_timer.h>

#include <cstdio>

namespace qvn::net {

namespace {

// One line on standard error per outcome that differs from the last one logged.
void log_outcome(std::string& last, const std::string& line) {
  // A repeated outcome, such as the same refresh error every 30 s, is logged once.
  if (line == last) return;
  last = line;
  diag("%s", line.c_str());
}

std::string summary(const FriendsView& v, const FriendsAction& action) {
  std::string line = "friends: ";
  if (!v.error.empty()) {
    line += v.error.english();
  } else {
    const FriendsState& s = v.held;
    line += "code " + s.friend_code + ", " + std::to_string(s.friends.size()) + " friends, " +
            std::to_string(s.incoming.size()) + " incoming, " + std::to_string(s.outgoing.size()) + " outgoing";
  }
  // A refresh-only run adds no action part to the line.
  if (action.kind != FriendsAction::kRefresh) line += "; action: " + v.action_text.english();
  return line;
}

}  // namespace

void FriendsJob::start(const Settings& settings, const Identity& id, const FriendsAction& action) {
  bool started = job_.start([url = trim(settings.lobby), name = trim(settings.name), id, action](const auto&) {
    return Run{action, run_friends_session(url, name, id, action)};
  });
  // When the job does not start, the view is left as it was.
  if (!started) return;
  view_.running = true;
  // Clears the previous action's sentence so it is not shown during this run; a refresh keeps it.
  if (action.kind != FriendsAction::kRefresh) view_.action_text = {};
}

bool FriendsJob::take() {
  std::optional<Run> taken = job_.take();
  if (!taken) return false;
  Run& run = *taken;
  FriendsState& s = run.state;
  if (s.ok) {
    view_.has_data = true;
    view_.error = {};
  } else {
    view_.error = s.error;
  }
  if (run.action.kind != FriendsAction::kRefresh) {
    view_.action_ok = s.ok && s.action_ok;
    view_.action_text = s.ok ? s.action_text : s.error;
  }
  // Must come after the action fields are copied, since the move empties s.
  if (s.ok) view_.held = std::move(s);
  view_.running = false;
  view_.finished_at = SDL_GetTicks();
  log_outcome(last_logged_, summary(view_, run.action));
  return true;
}

bool friends_refresh_due(const FriendsView& v, std::uint64_t now_ms) {
  if (v.running) return false;
  // For example, a session that finished at 10000 is due again at 40001, but not at 40000.
  return !v.finished_at || now_ms - *v.finished_at > 30000;
}

void BugJob::start(const Settings& settings, const Identity& id, BugReport report) {
  bool started = job_.start([url = trim(settings.lobby), name = trim(settings.name), id,
                             report = std::move(report)](const auto&) { return send_bug_report(url, name, id, report); });
  if (!started) return;
  view_.running = true;
}

bool BugJob::take() {
  const std::optional<BugResult> r = job_.take();
  if (!r) return false;
  view_.ok = r->ok;
  view_.message = r->message;
  view_.left = r->left;
  view_.running = false;
  diag("bug report: %s", view_.message.english().c_str());
  return true;
}

}  // namespace qvn::net
