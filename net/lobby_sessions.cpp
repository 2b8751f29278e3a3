#include "net/lobby_sessions.h"

#include "common/i18n.h"
#include "net/exchange.h"
#include "net/friends.h"
#include "net/lobby.h"
#include "net/report.h"

namespace qvn::net {

namespace {

constexpr const char* kUnsafeUrl = tr_noop("refusing to log in over unencrypted ws:// to a public server (use wss://)");

const Json* find(const Answers& a, std::int64_t rid) {
  auto it = a.find(rid);
  return it == a.end() ? nullptr : &it->second;
}

}  // namespace

FriendsState run_friends_session(std::string_view lobby_url, std::string_view configured_name,
                                 const Identity& id, const FriendsAction& action) {
  FriendsState s;
  if (!id.ok) {
    s.error = format_text(tr("no online identity: %s"), id.error.c_str());
    return s;
  }
  if (!lobby_url_safe_for_secret(lobby_url)) {
    s.error = tr(kUnsafeUrl);
    return s;
  }
  const std::vector<Json> requests = friends_requests(configured_name, id, action);
  ExchangeOptions opts;
  opts.deadline_ms = 5000;
  opts.done = [expected = requests.size()](const Answers& a) {
    const Json* hello = find(a, 1);
    return a.size() >= expected || (hello && lobby_error_code(*hello) != 0);
  };
  ExchangeResult x = lobby_exchange(lobby_url, requests, opts);
  if (!x.connected) {
    s.error = format_text(tr("cannot connect to the lobby: %s"), x.error.c_str());
    return s;
  }
  if (!x.sent) {
    s.error = tr("send to the lobby failed");
    return s;
  }
  return judge_friends_answers(action, x.answers);
}

BugResult send_bug_report(std::string_view lobby_url, std::string_view configured_name, const Identity& id,
                          const BugReport& report) {
  BugResult r;
  if (!id.ok) {
    r.message = format_text(tr("no online identity: %s"), id.error.c_str());
    return r;
  }
  if (!lobby_url_safe_for_secret(lobby_url)) {
    r.message = tr(kUnsafeUrl);
    return r;
  }
  ExchangeOptions opts;
  opts.deadline_ms = 10000;
  opts.done = [](const Answers& a) { return a.contains(2); };
  ExchangeResult x = lobby_exchange(lobby_url, {login_hello(configured_name, id), bug_report_message(report)}, opts);
  if (!x.connected) {
    r.message = format_text(tr("cannot connect to the server: %s"), x.error.c_str());
    return r;
  }
  if (!x.sent) {
    r.message = tr("send to the server failed");
    return r;
  }
  return judge_bug_answers(find(x.answers, 1), find(x.answers, 2));
}

}  // namespace qvn::net
