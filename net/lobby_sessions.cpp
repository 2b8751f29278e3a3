/*
 * Runs the two lobby exchanges that log in with the identity. Each first checks that the identity
 * is usable and that the URL may carry its secret. It then hands its messages to lobby_exchange
 * and turns a failed connect or send into a message. Reading the answers is left to the friends or
 * report module. Answers are looked up by request id, and the answer to rid 1 is read as the login
 * hello's answer.
 */
#include "net/lobby_sessions.h"

#include "common/i18n.h"
#include "common/text.h"
#include "net/exchange.h"
#include "net/friends.h"
#include "net/lobby.h"
#include "net/report.h"

namespace qvn::net {

namespace {

constexpr const char* kUnsafeUrl = tr_noop("refusing to log in over unencrypted ws:// to a public server (use wss://)");

// Why the login hello with `id` may not go to `lobby_url`; empty when it may.
Text login_refusal(std::string_view lobby_url, const Identity& id) {
  if (!id.ok) return tr_text("no online identity: %s", id.error);
  if (!lobby_url_safe_for_secret(lobby_url)) return tr_text(kUnsafeUrl);
  return {};
}

const Json* find(const Answers& a, std::int64_t rid) {
  auto it = a.find(rid);
  return it == a.end() ? nullptr : &it->second;
}

}  // namespace

FriendsState run_friends_session(std::string_view lobby_url, std::string_view configured_name,
                                 const Identity& id, const FriendsAction& action) {
  FriendsState s;
  if (s.error = login_refusal(lobby_url, id); !s.error.empty()) return s;
  const std::vector<Json> requests = friends_requests(configured_name, id, action);
  ExchangeOptions opts;
  opts.deadline_ms = 5000;
  // Done when every request has an answer, or as soon as the login answer (rid 1) is a refusal, so
  // a refused login does not wait out the 5 s deadline.
  opts.done = [expected = requests.size()](const Answers& a) {
    return a.size() >= expected || judge_login(find(a, 1)).state == LoginAnswer::State::kRefused;
  };
  ExchangeResult x = lobby_exchange(lobby_url, requests, opts);
  if (!x.connected) {
    s.error = tr_text("cannot connect to the lobby: %s", x.error);
    return s;
  }
  if (!x.sent) {
    s.error = tr_text("send to the lobby failed");
    return s;
  }
  // Reached once the send succeeded, even if the deadline passed with answers missing;
  // judge_friends_answers gets whatever arrived.
  return judge_friends_answers(action, x.answers);
}

BugResult send_bug_report(std::string_view lobby_url, std::string_view configured_name, const Identity& id,
                          const BugReport& report) {
  BugResult r;
  if (r.message = login_refusal(lobby_url, id); !r.message.empty()) return r;
  ExchangeOptions opts;
  opts.deadline_ms = 10000;
  // Only the report's answer (rid 2) ends the wait early; the login answer alone does not.
  opts.done = [](const Answers& a) { return a.contains(2); };
  ExchangeResult x = lobby_exchange(lobby_url, {login_hello(configured_name, id), bug_report_message(report)}, opts);
  if (!x.connected) {
    r.message = tr_text("cannot connect to the server: %s", x.error);
    return r;
  }
  if (!x.sent) {
    r.message = tr_text("send to the server failed");
    return r;
  }
  // Either pointer is null when its answer did not arrive before the deadline.
  return judge_bug_answers(find(x.answers, 1), find(x.answers, 2));
}

}  // namespace qvn::net
