// Friends: one short lobby session per refresh or action. It logs in, performs at most one
// action (send, accept, decline or cancel, remove), asks for both lists and closes.
//
// The message building and the judging of the answers are pure functions; run_friends_session
// (net/lobby_sessions.h) adds the connection. No thread here: the launcher's FriendsJob runs sessions in the
// background.
#pragma once

#include "net/identity.h"
#include "net/json.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::net {

struct FriendsAction {
  enum Kind : int { kRefresh = 0, kRequest = 1, kAccept = 2, kDecline = 3, kRemove = 4 };
  int kind = kRefresh;
  std::string arg;  // the normalised friend code (kRequest) or the other player's account id
};

struct FriendInfo {
  std::string account_id;
  std::string name;
  bool online = false;
  std::string join_code;  // non-empty while the friend is in a room
};

struct FriendRequestInfo {
  std::string account_id;
  std::string name;
  std::int64_t ms = 0;
};

struct FriendsState {
  bool ok = false;            // login and both lists succeeded
  std::string error;          // why not; empty when ok
  std::string friend_code;    // the player's own code
  std::vector<FriendInfo> friends;
  std::vector<FriendRequestInfo> incoming;
  std::vector<FriendRequestInfo> outgoing;
  bool action_ok = false;
  std::string action_text;
};

// The operation name of an action kind; empty for a refresh or an unknown kind.
std::string_view friends_op(int kind);

// The requests of one session in rid order: the login hello (1), the action (2) when there is
// one, "friend_requests" (3) and "friend_list" (4).
std::vector<Json> friends_requests(std::string_view configured_name, const Identity& id,
                                   const FriendsAction& action);

// Judges the answers of a session, kept by rid (the login must already have been attempted).
FriendsState judge_friends_answers(const FriendsAction& action, const std::map<std::int64_t, Json>& answers);

// A copy of `friends` in display order: online first, then by name ignoring ASCII case; equal
// names keep the lobby's order.
std::vector<FriendInfo> sorted_friends(const std::vector<FriendInfo>& friends);

// What "Paste" puts into the add-friend field for the clipboard's text: the code's display form
// ("ABCD-EFGH") when the trimmed text is a friend code, else the trimmed text upper-cased, cut to
// 11 bytes.
std::string pasted_friend_code(std::string_view clipboard);

}  // namespace qvn::net
