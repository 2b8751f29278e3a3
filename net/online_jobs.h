// The friends session and the bug report as background jobs of the frame loop. One run of each
// at a time; the frame loop takes a finished run's result once (whatever page is shown) into
// the fields the page draws from.
#pragma once

#include "common/job.h"
#include "common/settings.h"
#include "net/friends.h"
#include "net/identity.h"
#include "net/report.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qvn::net {

// What the Online page draws from. Each outcome that differs from the previous one is also
// written to standard error ("launcher: friends: ...", "launcher: bug report: ...").
struct FriendsView {
  bool running = false;
  bool has_data = false;          // a successful session is held
  FriendsState held;              // the last successful session
  Text error;                     // the last session's error; empty after a success
  Text action_text;               // the last action's sentence or error
  bool action_ok = false;
  // SDL ticks when the last session ended; none before the first (0 is a real tick: SDL's clock
  // may start with the first session).
  std::optional<std::uint64_t> finished_at;
};

class FriendsJob {
 public:
  // Runs one session with `action` (kind 0: refresh only) with the trimmed lobby URL and name.
  // Does nothing while a session runs.
  void start(const Settings& settings, const Identity& id, const FriendsAction& action);
  // Takes in a session that has ended; true when one was. Call once a frame.
  bool take();
  // Takes in a session that has ended, then returns the fields.
  const FriendsView& poll() {
    take();
    return view_;
  }
  const FriendsView& view() const { return view_; }
  const JobBase& job() const { return job_; }

 private:
  struct Run {
    FriendsAction action;
    FriendsState state;
  };
  Job<Run> job_;
  FriendsView view_;
  std::string last_logged_;
};

// Whether the Online page starts a refresh-only session now: none is running and none has
// ended yet, or the last one ended more than 30 s ago.
bool friends_refresh_due(const FriendsView& v, std::uint64_t now_ms);

struct BugView {
  bool running = false;
  bool ok = false;
  Text message;
  int left = -1;  // reports left today, -1 until a server has said
};

class BugJob {
 public:
  // Sends `report` as it is (the text the player previewed), on the worker thread.
  void start(const Settings& settings, const Identity& id, BugReport report);
  // Takes in a report that has ended; true when one was. Call once a frame.
  bool take();
  // Takes in a report that has ended, then returns the fields; `clear_note` is true on the one
  // call that took an accepted report.
  BugView poll(bool& clear_note) {
    clear_note = take() && view_.ok;
    return view_;
  }
  const BugView& view() const { return view_; }
  const JobBase& job() const { return job_; }

 private:
  Job<BugResult> job_;
  BugView view_;
};

}  // namespace qvn::net
