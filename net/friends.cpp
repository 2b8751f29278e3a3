/*
 * Builds the requests of one friends session and turns the lobby's answers into a FriendsState,
 * with helpers for pasting a code and ordering the list. Requests use fixed rids: 1 for the login
 * hello, 2 for the optional action, 3 for friend_requests and 4 for friend_list.
 * judge_friends_answers looks the answers up by those same numbers, so the two functions must
 * change together. Judging stops at a failed login or a failed list, while a failed action only
 * sets action_text and lets the lists still be read.
 */
#include "net/friends.h"

#include "common/i18n.h"
#include "common/settings.h"
#include "net/lobby.h"

#include <strings.h>

#include <algorithm>

namespace qvn::net {

namespace {

// Null when no answer with that rid came; otherwise points into the map and stays valid while the
// map lives unchanged.
const Json* answer(const std::map<std::int64_t, Json>& answers, std::int64_t rid) {
  auto it = answers.find(rid);
  return it == answers.end() ? nullptr : &it->second;
}

std::string text_of(const Json& entry, std::string_view key) { return std::string(entry.get(key).as_string()); }

std::vector<FriendRequestInfo> request_list(const Json& list) {
  std::vector<FriendRequestInfo> out;
  // A missing key or any non-array gives an empty list rather than an error.
  if (list.kind != Json::kArray) return out;
  for (const Json& e : list.items()) {
    FriendRequestInfo r;
    r.account_id = text_of(e, "account_id");
    r.name = text_of(e, "name");
    const Json& ms = e.get("ms");
    // A missing or non-numeric ms reads as 0.
    r.ms = ms.kind == Json::kNumber ? ms.integer() : 0;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<FriendInfo> friend_list(const Json& list) {
  std::vector<FriendInfo> out;
  if (list.kind != Json::kArray) return out;
  for (const Json& e : list.items()) {
    FriendInfo f;
    f.account_id = text_of(e, "account_id");
    f.name = text_of(e, "name");
    const Json& online = e.get("online");
    // Only a JSON true counts as online; a string or a number reads as offline.
    f.online = online.kind == Json::kBool && online.boolean;
    f.join_code = text_of(e, "join_code");
    out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::string_view friends_op(int kind) {
  switch (kind) {
    case FriendsAction::kRequest: return "friend_request";
    case FriendsAction::kAccept: return "friend_accept";
    case FriendsAction::kDecline: return "friend_decline";
    case FriendsAction::kRemove: return "friend_remove";
  }
  // kRefresh and unknown kinds reach here; empty means the session carries no action.
  return {};
}

std::vector<Json> friends_requests(std::string_view configured_name, const Identity& id,
                                   const FriendsAction& action) {
  std::vector<Json> out;
  out.push_back(login_hello(configured_name, id));
  if (std::string_view op = friends_op(action.kind); !op.empty()) {
    Json m;
    m["op"] = op;
    m["rid"] = 2;
    // A request names its target by friend code, the other actions by account id.
    m[action.kind == FriendsAction::kRequest ? "code" : "account_id"] = action.arg;
    out.push_back(std::move(m));
  }
  Json requests;
  requests["op"] = "friend_requests";
  requests["rid"] = 3;
  out.push_back(std::move(requests));
  Json list;
  list["op"] = "friend_list";
  list["rid"] = 4;
  out.push_back(std::move(list));
  return out;
}

FriendsState judge_friends_answers(const FriendsAction& action, const std::map<std::int64_t, Json>& answers) {
  FriendsState s;
  const Json* hello = answer(answers, 1);
  switch (const LoginAnswer login = judge_login(hello); login.state) {
    case LoginAnswer::State::kNoAnswer: s.error = tr_text("no answer from the lobby within 5 s"); return s;
    case LoginAnswer::State::kRefused:
      s.error = tr_text("lobby refused the login: %s", friends_error_text(login.code));
      return s;
    case LoginAnswer::State::kUnverified:
      s.error = tr_text("this lobby does not support friends yet (server update needed)");
      return s;
    case LoginAnswer::State::kLoggedIn: break;
  }
  s.friend_code = text_of(*hello, "friend_code");

  if (!friends_op(action.kind).empty()) {
    const Json* a = answer(answers, 2);
    // A missing action answer counts as kLobbyUnreachable. A failure only fills action_text; the
    // lists below are still judged.
    std::uint32_t code = a ? lobby_error_code(*a) : kLobbyUnreachable;
    if (code != 0) {
      s.action_text = friends_error_text(code);
    } else {
      s.action_ok = true;
      switch (action.kind) {
        case FriendsAction::kRequest:
          s.action_text = text_of(*a, "state") == "friends"
                              // TRANSLATORS: %s is the other player's name.
                              ? tr_text("You and %s are now friends.", text_of(*a, "name"))
                              // TRANSLATORS: %s is the other player's name.
                              : tr_text("Request sent to %s.", text_of(*a, "name"));
          break;
        case FriendsAction::kAccept: s.action_text = tr_text("Accepted."); break;
        case FriendsAction::kDecline: s.action_text = tr_text("Request removed."); break;
        case FriendsAction::kRemove: s.action_text = tr_text("Friend removed."); break;
      }
    }
  }

  const Json* requests = answer(answers, 3);
  const Json* list = answer(answers, 4);
  // The requests answer is checked first and the list answer only when it succeeded, so a single
  // error is shown: with both answers missing, the text is that of kLobbyUnreachable from rid 3.
  std::uint32_t code = requests ? lobby_error_code(*requests) : kLobbyUnreachable;
  if (code == 0) code = list ? lobby_error_code(*list) : kLobbyUnreachable;
  if (code != 0) {
    s.error = tr_text("friend lists: %s", friends_error_text(code));
    return s;
  }
  s.incoming = request_list(requests->get("incoming"));
  s.outgoing = request_list(requests->get("outgoing"));
  s.friends = friend_list(list->get("friends"));
  s.ok = true;
  return s;
}

std::string pasted_friend_code(std::string_view clipboard) {
  clipboard = trim_view(clipboard);
  std::string code = friend_code_normalize(clipboard);
  if (!code.empty()) return friend_code_display(code);
  // Not a code: the first 11 bytes, which with the NUL fill the add-code field, upper-cased for
  // ASCII letters only, so 'hello world!' gives 'HELLO WORLD'.
  std::string text(clipboard.substr(0, 11));
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::vector<FriendInfo> sorted_friends(const std::vector<FriendInfo>& friends) {
  std::vector<FriendInfo> out = friends;
  std::stable_sort(out.begin(), out.end(), [](const FriendInfo& a, const FriendInfo& b) {
    // Online sorts before offline; within each group strcasecmp orders by name, and stable_sort
    // keeps the lobby's order for names equal when case is ignored.
    if (a.online != b.online) return a.online;
    return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return out;
}

}  // namespace qvn::net
