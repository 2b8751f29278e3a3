/*
 * Checks the friends session's pure parts without a lobby: friends_requests builds the messages
 * with request ids 1 to 4, and judge_friends_answers turns the answers, keyed by those ids, into a
 * FriendsState. The tests cover how the login, the action and the lists each succeed or fail, then
 * the friends sort and the cleaning of pasted friend codes. The ids tie the two together: 1 is the
 * hello, 2 the optional action, 3 the requests and 4 the friend list.
 */
#include "net/friends.h"

#include <gtest/gtest.h>

namespace qvn::net {
namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

Identity identity() {
  Identity id;
  id.ok = true;
  id.account_id = 1234567890123456789ull;
  id.secret = kSecret;
  return id;
}

Json parse(std::string_view text) {
  Json j;
  EXPECT_TRUE(Json::parse(text, &j)) << text;
  return j;
}

// Parses each text and files it under its "rid" value, the form judge_friends_answers expects; a
// later answer with the same rid replaces the earlier one.
std::map<std::int64_t, Json> answers(std::initializer_list<const char*> texts) {
  std::map<std::int64_t, Json> out;
  for (const char* t : texts) {
    Json j = parse(t);
    out[j.get("rid").integer()] = j;
  }
  return out;
}

// Action kinds 1 to 4 add request, accept, decline or remove as rid 2; kind 0 and an unknown kind
// 9 send no action, so rid 2 is skipped and the lists keep rids 3 and 4.
TEST(Friends, RequestsInRidOrder) {
  struct Case {
    FriendsAction action;
    std::vector<std::string> tails;  // the requests after the hello
  };
  const Case cases[] = {
      {{0, ""}, {R"({"op":"friend_requests","rid":3})", R"({"op":"friend_list","rid":4})"}},
      {{1, "ABCDEFGH"},
       {R"({"code":"ABCDEFGH","op":"friend_request","rid":2})", R"({"op":"friend_requests","rid":3})",
        R"({"op":"friend_list","rid":4})"}},
      {{2, "77"}, {R"({"account_id":"77","op":"friend_accept","rid":2})", R"({"op":"friend_requests","rid":3})",
                   R"({"op":"friend_list","rid":4})"}},
      {{3, "77"}, {R"({"account_id":"77","op":"friend_decline","rid":2})", R"({"op":"friend_requests","rid":3})",
                   R"({"op":"friend_list","rid":4})"}},
      {{4, "77"}, {R"({"account_id":"77","op":"friend_remove","rid":2})", R"({"op":"friend_requests","rid":3})",
                   R"({"op":"friend_list","rid":4})"}},
      {{9, "77"}, {R"({"op":"friend_requests","rid":3})", R"({"op":"friend_list","rid":4})"}},
  };
  for (const Case& c : cases) {
    std::vector<Json> msgs = friends_requests("Ana María!", identity(), c.action);
    ASSERT_EQ(msgs.size(), c.tails.size() + 1);
    // The keys come out sorted. The name "Ana María!" is sent as "AnaMara": the space, the
    // accented letter and the exclamation mark are dropped.
    EXPECT_EQ(msgs[0].dump(),
              R"({"account_id":"1234567890123456789","name":"AnaMara","op":"hello","presence":false,"proto":1,)"
              R"("rid":1,"secret":")" + kSecret + R"(","title":"CUSA58192","udp_port":0,"version":34})");
    for (std::size_t i = 0; i < c.tails.size(); ++i) EXPECT_EQ(msgs[i + 1].dump(), c.tails[i]);
  }
}

// Login failures: without a rid 1 answer the session times out even when the other answers came;
// an "err" refuses the login even alongside "verified"; and only a JSON true for "verified"
// counts, so a missing value or the string "true" means a lobby without friends support.
TEST(Friends, JudgingTheLogin) {
  struct Case {
    std::map<std::int64_t, Json> got;
    const char* error;
  };
  const Case cases[] = {
      {answers({}), "no answer from the lobby within 5 s"},
      {answers({R"({"rid":2})", R"({"rid":3})", R"({"rid":4})"}), "no answer from the lobby within 5 s"},
      {answers({R"({"rid":1,"err":2153057287})"}),
       "lobby refused the login: the lobby knows this account with a different secret (identity.ini replaced?)"},
      {answers({R"({"rid":1,"err":2153057283,"verified":true})"}), "lobby refused the login: lobby error 0x80550c03"},
      {answers({R"({"rid":1})", R"({"rid":2})", R"({"rid":3})", R"({"rid":4})"}),
       "this lobby does not support friends yet (server update needed)"},
      {answers({R"({"rid":1,"verified":"true"})", R"({"rid":3})", R"({"rid":4})"}),
       "this lobby does not support friends yet (server update needed)"},
  };
  for (const Case& c : cases) {
    FriendsState s = judge_friends_answers({1, "ABCDEFGH"}, c.got);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error.english(), c.error);
    EXPECT_FALSE(s.action_ok);
    EXPECT_EQ(s.action_text.english(), "") << c.error;
    EXPECT_TRUE(s.friends.empty() && s.incoming.empty() && s.outgoing.empty());
  }
}

// The action's outcome read from the rid 2 answer, with a verified hello: "state" picks the
// request text, and an "err" of 0 counts as success. A missing answer fails with "lobby
// unreachable", and kind 0 gives no text and no success even when rid 2 is present.
TEST(Friends, ActionTexts) {
  struct Case {
    FriendsAction action;
    const char* rid2;  // null: no answer
    bool ok;
    const char* text;
  };
  const Case cases[] = {
      {{1, "ABCDEFGH"}, R"({"rid":2,"state":"friends","name":"Ann"})", true, "You and Ann are now friends."},
      {{1, "ABCDEFGH"}, R"({"rid":2,"state":"pending","name":"Ann"})", true, "Request sent to Ann."},
      {{1, "ABCDEFGH"}, R"({"rid":2,"err":2153057289})", false,
       "not found (no player with that code, or the request is gone)"},
      {{1, "ABCDEFGH"}, R"({"rid":2,"err":2153057290})", false, "list full (200 friends / 50 pending requests)"},
      {{1, "ABCDEFGH"}, R"({"rid":2,"err":2153057282})", false, "invalid request (check the friend code)"},
      {{2, "5"}, R"({"rid":2,"err":0})", true, "Accepted."},
      {{3, "5"}, R"({"rid":2})", true, "Request removed."},
      {{4, "5"}, R"({"rid":2})", true, "Friend removed."},
      {{4, "5"}, nullptr, false, "lobby unreachable"},
      {{0, ""}, R"({"rid":2})", false, ""},
  };
  for (const Case& c : cases) {
    auto got = answers({R"({"rid":1,"verified":true,"friend_code":"WXYZ2345"})", R"({"rid":3})", R"({"rid":4})"});
    if (c.rid2) got[2] = parse(c.rid2);
    FriendsState s = judge_friends_answers(c.action, got);
    EXPECT_TRUE(s.ok) << s.error.english();
    EXPECT_EQ(s.friend_code, "WXYZ2345");
    EXPECT_EQ(s.action_ok, c.ok) << c.text;
    EXPECT_EQ(s.action_text.english(), c.text);
  }
}

// Malformed entries are kept with defaults rather than dropped: a numeric name becomes "", a
// string ms becomes 0, and a bare string becomes an entry with an empty account id.
TEST(Friends, ListsAndTheirErrors) {
  const char* hello = R"({"rid":1,"verified":true,"friend_code":"WXYZ2345"})";
  FriendsState s = judge_friends_answers(
      {0, ""},
      answers({hello,
               R"({"rid":3,"incoming":[{"account_id":"11","name":"In","ms":1700000000000},{"name":7,"ms":"x"}],)"
               R"("outgoing":[{"account_id":"13","name":"Out"}]})",
               R"({"rid":4,"friends":[{"account_id":"15","name":"F","online":true,"join_code":"ROOM"},)"
               R"({"account_id":"17","online":1},"junk"]})"}));
  ASSERT_TRUE(s.ok) << s.error.english();
  ASSERT_EQ(s.incoming.size(), 2u);
  EXPECT_EQ(s.incoming[0].account_id, "11");
  EXPECT_EQ(s.incoming[0].name, "In");
  EXPECT_EQ(s.incoming[0].ms, 1700000000000);
  EXPECT_EQ(s.incoming[1].name, "");
  EXPECT_EQ(s.incoming[1].ms, 0);
  ASSERT_EQ(s.outgoing.size(), 1u);
  EXPECT_EQ(s.outgoing[0].name, "Out");
  ASSERT_EQ(s.friends.size(), 3u);
  EXPECT_TRUE(s.friends[0].online);
  EXPECT_EQ(s.friends[0].join_code, "ROOM");
  EXPECT_FALSE(s.friends[1].online);  // only a JSON true is online
  EXPECT_EQ(s.friends[2].account_id, "");

  // Missing arrays are empty lists.
  s = judge_friends_answers({0, ""}, answers({hello, R"({"rid":3})", R"({"rid":4})"}));
  EXPECT_TRUE(s.ok);
  EXPECT_TRUE(s.friends.empty() && s.incoming.empty() && s.outgoing.empty());

  // The action is reported even when the lists never came.
  s = judge_friends_answers({2, "11"}, answers({hello, R"({"rid":2})"}));
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error.english(), "friend lists: lobby unreachable");
  EXPECT_TRUE(s.action_ok);
  EXPECT_EQ(s.action_text.english(), "Accepted.");
  EXPECT_EQ(s.friend_code, "WXYZ2345");

  // The requests' error comes first.
  s = judge_friends_answers({0, ""}, answers({hello, R"({"rid":3,"err":2153057288})", R"({"rid":4,"err":5})"}));
  EXPECT_EQ(s.error.english(), "friend lists: this connection has no verified identity");
  s = judge_friends_answers({0, ""}, answers({hello, R"({"rid":3})", R"({"rid":4,"err":5})"}));
  EXPECT_EQ(s.error.english(), "friend lists: lobby error 0x00000005");
}

// Online friends come first, then names compare without case, with an empty name first, and equal
// names keep the lobby's order: alice (2) before ALICE (4), then Carl (3); among those offline, ""
// (5), Bob (1), bob (6).
TEST(Friends, SortOnlineFirstThenNameKeepingTheLobbyOrder) {
  std::vector<FriendInfo> lobby = {
      {"1", "Bob", false, ""}, {"2", "alice", true, ""}, {"3", "Carl", true, "R"},
      {"4", "ALICE", true, ""}, {"5", "", false, ""},   {"6", "bob", false, ""},
  };
  std::vector<FriendInfo> sorted = sorted_friends(lobby);
  std::string order;
  for (const FriendInfo& f : sorted) order += f.account_id;
  EXPECT_EQ(order, "243516");
  EXPECT_EQ(lobby[0].account_id, "1");  // the held list is not reordered
}

// Spaces and a dash are removed and the text is uppercased; exactly eight characters are left in
// "ABCD-EFGH", and anything else stays uppercased and trimmed, cut to at most 11 characters, as "A
// VERY LONG" shows.
TEST(Friends, PastedCodes) {
  const std::pair<const char*, const char*> cases[] = {
      {"  abcd efgh \n", "ABCD-EFGH"}, {"abcd-efgh", "ABCD-EFGH"}, {"ABCDEFGH", "ABCD-EFGH"},
      {"hello world", "HELLO WORLD"}, {" abcd-efg1 ", "ABCD-EFG1"},  {"a very long clipboard", "A VERY LONG"},
      {"", ""},
  };
  for (const auto& [clip, field] : cases) {
    EXPECT_EQ(pasted_friend_code(clip), field) << clip;
    EXPECT_LE(pasted_friend_code(clip).size(), 11u);
  }
  // A pasted text that is not a code still fills the field, but normalizing it gives "", while a
  // real code normalizes to its eight characters without the dash.
  EXPECT_EQ(friend_code_normalize(pasted_friend_code("hello world")), "");  // "Send request" stays off
  EXPECT_EQ(friend_code_normalize(pasted_friend_code("abcd efgh")), "ABCDEFGH");
}

}  // namespace
}  // namespace qvn::net
