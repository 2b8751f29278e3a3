#include "net/online_jobs.h"

#include <SDL3/SDL_timer.h>

namespace qvn::net {

void FriendsJob::start(const Settings& settings, const Identity& id, const FriendsAction& action) {
  bool started = job_.start([url = trim(settings.lobby), name = trim(settings.name), id, action](const auto&) {
    return Run{action, run_friends_session(url, name, id, action)};
  });
  if (!started) return;
  taken_ = false;
  view_.running = true;
  if (action.kind != FriendsAction::kRefresh) view_.action_text.clear();
}

const FriendsView& FriendsJob::poll() {
  if (taken_) return view_;
  auto v = job_.view();
  if (v.running || !v.done || !v.result) return view_;
  Run& run = *v.result;
  FriendsState& s = run.state;
  if (s.ok) {
    view_.has_data = true;
    view_.error.clear();
  } else {
    view_.error = s.error;
  }
  if (run.action.kind != FriendsAction::kRefresh) {
    view_.action_ok = s.ok && s.action_ok;
    view_.action_text = s.ok ? s.action_text : s.error;
  }
  if (s.ok) view_.held = std::move(s);
  view_.running = false;
  view_.finished_at = SDL_GetTicks();
  taken_ = true;
  return view_;
}

bool friends_refresh_due(const FriendsView& v, std::uint64_t now_ms) {
  if (v.running) return false;
  return v.finished_at == 0 || now_ms - v.finished_at > 30000;
}

void BugJob::start(const Settings& settings, const Identity& id, const std::string& note, const std::string& log_path) {
  bool started = job_.start([url = trim(settings.lobby), name = trim(settings.name), id, note, log_path](const auto&) {
    return send_bug_report(url, name, id, make_bug_report(note, report_log(log_path, id), id));
  });
  if (!started) return;
  taken_ = false;
  view_.running = true;
}

BugView BugJob::poll(bool& clear_note) {
  clear_note = false;
  if (taken_) return view_;
  auto v = job_.view();
  if (v.running || !v.done || !v.result) return view_;
  view_.ok = v.result->ok;
  view_.message = v.result->message;
  view_.left = v.result->left;
  view_.running = false;
  clear_note = view_.ok;
  taken_ = true;
  return view_;
}

}  // namespace qvn::net
