// The two exchanges that log in with the identity: the friends session and the bug report. Each
// connects, sends and waits for its answers on the calling thread (the launcher runs them as
// background jobs, net/online_jobs.h); they refuse to send the identity over ws:// to a public
// server.
#pragma once

#include "net/friends.h"
#include "net/identity.h"
#include "net/report.h"

#include <string_view>

namespace qvn::net {

// Logs in with the identity, performs the action and reads both lists (5 s for the answers).
FriendsState run_friends_session(std::string_view lobby_url, std::string_view configured_name,
                                 const Identity& id, const FriendsAction& action);

// Logs in, sends the report and waits up to 10 s for its answer.
BugResult send_bug_report(std::string_view lobby_url, std::string_view configured_name,
                          const Identity& id, const BugReport& report);

}  // namespace qvn::net
