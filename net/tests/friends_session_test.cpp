// The friends session and the bug report against the test lobby (python3-websockets) on
// loopback: accounts proved by their secret, friend codes, requests, lists, reports and the
// daily limit, and a lobby refusing the login with each error code.
#include "net/friends.h"
#include "net/lobby.h"
#include "net/lobby_sessions.h"
#include "net/report.h"
#include "net/tests/peer.h"

#include <gtest/gtest.h>

#include <string>

namespace qvn::net {
namespace {

using namespace test;

// Two 64-character secrets that differ, so a login with one against an account known by the other
// is refused, and a long run of one letter is easy to search for in logs and reports.
const std::string kSecretA(64, 'a');
const std::string kSecretB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds an identity marked ok for `account` and `secret`, as if loaded from a file; no test here
// reads or writes that path.
Identity identity(std::uint64_t account, const std::string& secret) {
  Identity id;
  id.ok = true;
  id.account_id = account;
  id.secret = secret;
  id.path = "/nowhere/identity.ini";
  return id;
}

// These account ids are the ones the lobby's "--seed" arguments give as "account:code:name", so
// Ann logs in as the seeded player with code AAAA2222 and Ben as BBBB3333.
const Identity kAnn = identity(1000000000000000001ull, kSecretA);
const Identity kBen = identity(1000000000000000003ull, kSecretB);

// Each test gets its own temporary folder, and each lobby started in it logs to "<tag>.log" there,
// which the assertions print on failure.
struct Fixture : ::testing::Test {
  TempFolder dir{"friends"};
  std::string log_name(const std::string& tag) { return dir.file(tag + ".log"); }
};

using FriendsSession = Fixture;

// A whole friendship against one lobby, one run_friends_session per step, each a fresh login that
// sends at most one action and then reads back the lists, so every step sees what the earlier ones
// left.
TEST_F(FriendsSession, RequestAcceptAndBothLists) {
  Lobby lobby(log_name("lobby"), {"--seed", "1000000000000000001:AAAA2222:Ann", "--seed",
                                  "1000000000000000003:BBBB3333:Ben"});
  ASSERT_NE(lobby.port, 0) << lobby.peer.log_text();
  const std::string url = lobby.url();

  // Ann's request by Ben's friend code is answered with his name, and her outgoing list shows it
  // pending.
  FriendsState a = run_friends_session(url, "Ann", kAnn, {FriendsAction::kRequest, "BBBB3333"});
  ASSERT_TRUE(a.ok) << a.error.english();
  EXPECT_EQ(a.friend_code, "AAAA2222");
  EXPECT_TRUE(a.action_ok);
  EXPECT_EQ(a.action_text.english(), "Request sent to Ben.");
  ASSERT_EQ(a.outgoing.size(), 1u);
  EXPECT_EQ(a.outgoing[0].name, "Ben");

  // With no action, Ben's session only reads the lists: Ann's request arrives keyed by her account
  // id as a decimal string, with a time stamp above zero.
  FriendsState b = run_friends_session(url, "Ben", kBen, {});
  ASSERT_TRUE(b.ok) << b.error.english();
  EXPECT_EQ(b.friend_code, "BBBB3333");
  ASSERT_EQ(b.incoming.size(), 1u);
  EXPECT_EQ(b.incoming[0].account_id, "1000000000000000001");
  EXPECT_EQ(b.incoming[0].name, "Ann");
  EXPECT_GT(b.incoming[0].ms, 0);

  // The accept takes the account id straight from the incoming entry; afterwards the request has
  // left Ben's incoming list and Ann is a friend.
  b = run_friends_session(url, "Ben", kBen, {FriendsAction::kAccept, b.incoming[0].account_id});
  ASSERT_TRUE(b.ok) << b.error.english();
  EXPECT_EQ(b.action_text.english(), "Accepted.");
  ASSERT_EQ(b.friends.size(), 1u);
  EXPECT_EQ(b.friends[0].name, "Ann");
  EXPECT_TRUE(b.incoming.empty());

  // Ann's own lists change too: Ben is her friend and her outgoing request is gone.
  a = run_friends_session(url, "Ann", kAnn, {});
  ASSERT_TRUE(a.ok) << a.error.english();
  ASSERT_EQ(a.friends.size(), 1u);
  EXPECT_EQ(a.friends[0].account_id, "1000000000000000003");
  EXPECT_TRUE(a.outgoing.empty());

  // Accepting again: the request is gone. Removing: gone from both lists.
  b = run_friends_session(url, "Ben", kBen, {FriendsAction::kAccept, "1000000000000000001"});
  EXPECT_FALSE(b.action_ok);
  EXPECT_EQ(b.action_text.english(), "not found (no player with that code, or the request is gone)");
  a = run_friends_session(url, "Ann", kAnn, {FriendsAction::kRemove, "1000000000000000003"});
  EXPECT_EQ(a.action_text.english(), "Friend removed.");
  EXPECT_TRUE(a.friends.empty());
  b = run_friends_session(url, "Ben", kBen, {});
  EXPECT_TRUE(b.friends.empty());

  // Ann asks again; Ben, instead of accepting, sends his own request: friends at once.
  run_friends_session(url, "Ann", kAnn, {FriendsAction::kRequest, "BBBB3333"});
  // Ann's renewed request is still pending, so Ben's request to her code makes them friends in one
  // step instead of adding a second pending request.
  b = run_friends_session(url, "Ben", kBen, {FriendsAction::kRequest, "AAAA2222"});
  EXPECT_TRUE(b.action_ok);
  EXPECT_EQ(b.action_text.english(), "You and Ann are now friends.");
  EXPECT_EQ(b.friends.size(), 1u);

  // The secret never shows in the lobby's log of what it received.
  std::string seen = lobby.peer.log_text();
  EXPECT_EQ(seen.find(kSecretA), std::string::npos);
  // The hello still carries a secret field, but the lobby's log shows it replaced by "<secret>".
  EXPECT_NE(seen.find(R"("secret":"<secret>")"), std::string::npos);
}

// Action failures after a good login: the session stays ok and only action_ok and action_text
// report the error; "77" is no seeded account, so decline and remove find nothing.
TEST_F(FriendsSession, ActionErrors) {
  Lobby lobby(log_name("lobby"), {"--seed", "1000000000000000001:AAAA2222:Ann"});
  ASSERT_NE(lobby.port, 0);
  struct Case {
    FriendsAction action;
    const char* text;
  };
  const Case cases[] = {
      {{FriendsAction::kRequest, "ZZZZ9999"}, "not found (no player with that code, or the request is gone)"},
      {{FriendsAction::kRequest, "AAAA2222"}, "invalid request (check the friend code)"},  // own code
      {{FriendsAction::kDecline, "77"}, "not found (no player with that code, or the request is gone)"},
      {{FriendsAction::kRemove, "77"}, "not found (no player with that code, or the request is gone)"},
  };
  for (const Case& c : cases) {
    FriendsState s = run_friends_session(lobby.url(), "Ann", kAnn, c.action);
    EXPECT_TRUE(s.ok) << s.error.english();
    EXPECT_FALSE(s.action_ok);
    EXPECT_EQ(s.action_text.english(), c.text);
  }
}

TEST_F(FriendsSession, FullListsFromTheLobby) {
  // The fifth and sixth seed fields give Ann 200 friends and 50 incoming requests, as the next two
  // checks count, so both lists are at the limit that the error text names.
  Lobby lobby(log_name("lobby"), {"--seed", "1000000000000000001:AAAA2222:Ann:200:50"});
  ASSERT_NE(lobby.port, 0);
  FriendsState s = run_friends_session(lobby.url(), "Ann", kAnn, {});
  ASSERT_TRUE(s.ok) << s.error.english();
  EXPECT_EQ(s.friends.size(), 200u);
  EXPECT_EQ(s.incoming.size(), 50u);
  // A 201st friend does not fit.
  s = run_friends_session(lobby.url(), "Ann", kAnn, {FriendsAction::kAccept, s.incoming[0].account_id});
  EXPECT_EQ(s.action_text.english(), "list full (200 friends / 50 pending requests)");
}

// Each "--behave" argument makes the lobby refuse the login in one way; 0x80550c03 has no text of
// its own and shows as "lobby error" with the code, and "unverified" is a lobby that answers the
// hello without verifying the account.
TEST_F(FriendsSession, LoginFailures) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{"--behave", "err:0x80550c01"}, "lobby refused the login: lobby unreachable"},
      {{"--behave", "err:0x80550c02"}, "lobby refused the login: invalid request (check the friend code)"},
      {{"--behave", "err:0x80550c04"}, "lobby refused the login: lobby protocol mismatch (update the launcher)"},
      {{"--behave", "err:0x80550c07"},
       "lobby refused the login: the lobby knows this account with a different secret (identity.ini replaced?)"},
      {{"--behave", "err:0x80550c08"}, "lobby refused the login: this connection has no verified identity"},
      {{"--behave", "err:0x80550c09"},
       "lobby refused the login: not found (no player with that code, or the request is gone)"},
      {{"--behave", "err:0x80550c0a"}, "lobby refused the login: list full (200 friends / 50 pending requests)"},
      {{"--behave", "err:0x80550c03"}, "lobby refused the login: lobby error 0x80550c03"},
      {{"--behave", "unverified"}, "this lobby does not support friends yet (server update needed)"},
  };
  for (const Case& c : cases) {
    Lobby lobby(log_name("lobby"), c.args);
    ASSERT_NE(lobby.port, 0);
    FriendsState s = run_friends_session(lobby.url(), "Ann", kAnn, {FriendsAction::kRequest, "BBBB3333"});
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error.english(), c.error);
    EXPECT_EQ(s.action_text.english(), "");
    // A bug report logs in the same way, so it fails for each case as well; the expected text
    // replaces the 25-character "lobby refused the login: " prefix with "server refused the login:
    // ", and `left` stays -1 because no count came back.
    BugResult r = send_bug_report(lobby.url(), "Ann", kAnn, make_bug_report("note", "OS: x\n", kAnn));
    std::string want = c.args[1] == "unverified"
                           ? std::string("this server does not take bug reports")
                           : "server refused the login: " + std::string(c.error).substr(25);
    EXPECT_EQ(r.message.english(), want);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.left, -1);
  }
}

// After a good login, the same account id with another secret is refused, and the error text never
// contains the secret that was sent.
TEST_F(FriendsSession, SecretCheckedAndKeptOffPublicWs) {
  Lobby lobby(log_name("lobby"), {"--seed", "1000000000000000001:AAAA2222:Ann"});
  ASSERT_NE(lobby.port, 0);
  ASSERT_TRUE(run_friends_session(lobby.url(), "Ann", kAnn, {}).ok);
  Identity thief = identity(kAnn.account_id, kSecretB);
  FriendsState s = run_friends_session(lobby.url(), "Ann", thief, {});
  EXPECT_EQ(s.error.english(),
            "lobby refused the login: the lobby knows this account with a different secret (identity.ini replaced?)");
  EXPECT_EQ(s.error.english().find(kSecretB), std::string::npos);

  // No connection is even tried to a public ws:// lobby, nor without an identity.
  const char* kRefusal = "refusing to log in over unencrypted ws:// to a public server (use wss://)";
  EXPECT_EQ(run_friends_session("ws://lobby.example.net/", "Ann", kAnn, {}).error.english(), kRefusal);
  EXPECT_EQ(send_bug_report("ws://8.8.8.8/", "Ann", kAnn, make_bug_report("n", "", kAnn)).message.english(), kRefusal);
  // A default Identity is not ok; its error is passed on behind "no online identity: " by the
  // friends session and the bug report alike.
  Identity broken;
  broken.error = Text::verbatim("malformed /u/identity.ini (left as is; delete it to get a new account)");
  EXPECT_EQ(run_friends_session(lobby.url(), "Ann", broken, {}).error.english(),
            "no online identity: malformed /u/identity.ini (left as is; delete it to get a new account)");
  EXPECT_EQ(send_bug_report(lobby.url(), "Ann", broken, make_bug_report("n", "", broken)).message.english(),
            "no online identity: malformed /u/identity.ini (left as is; delete it to get a new account)");
  // A closed port: the WebSocket's own error follows the prefix.
  int port = free_port(false);
  s = run_friends_session("ws://127.0.0.1:" + std::to_string(port) + "/", "Ann", kAnn, {});
  EXPECT_EQ(s.error.english(), "cannot connect to the lobby: cannot connect to 127.0.0.1:" + std::to_string(port));
}

// The lobby accepts the connection but never answers, so the session gives up with the error that
// names its 5 s wait.
TEST_F(FriendsSession, SilentLobby) {
  Lobby lobby(log_name("lobby"), {"--behave", "silent"});
  ASSERT_NE(lobby.port, 0);
  FriendsState s = run_friends_session(lobby.url(), "Ann", kAnn, {});
  EXPECT_EQ(s.error.english(), "no answer from the lobby within 5 s");
}

using BugReports = Fixture;

// The lobby allows two reports a day per account and writes the reports it accepts to
// reports.jsonl, where the test checks what actually arrived.
TEST_F(BugReports, SentRedactedAndCountedAgainstTheDailyLimit) {
  const std::string reports = dir.file("reports.jsonl");
  Lobby lobby(log_name("lobby"), {"--report-limit", "2", "--reports", reports});
  ASSERT_NE(lobby.port, 0);
  // The log holds a peer address and Ann's secret; both must be gone from the stored report, and
  // the report text arrives trimmed of its spaces.
  write_file(dir.file("last_run.log"), "boot\npeer 198.51.100.7:3658 key " + kSecretA + "\n");
  BugReport report = make_bug_report("  It froze.  ", report_log(dir.file("last_run.log"), kAnn), kAnn);

  // `left` counts the reports still allowed today: 1 after the first, 0 after the second, and
  // still 0 when the third is refused.
  BugResult r = send_bug_report(lobby.url(), "Ann", kAnn, report);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message.english(), "Report #1 sent. Thank you!");
  EXPECT_EQ(r.left, 1);
  std::string seen = slurp(reports);
  EXPECT_NE(seen.find(R"("text": "It froze.")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(peer <ip> key <secret>\n)"), std::string::npos) << seen;
  EXPECT_EQ(seen.find(kSecretA), std::string::npos);
  EXPECT_EQ(seen.find("198.51.100.7"), std::string::npos);

  r = send_bug_report(lobby.url(), "Ann", kAnn, report);
  EXPECT_EQ(r.message.english(), "Report #2 sent. Thank you!");
  EXPECT_EQ(r.left, 0);
  r = send_bug_report(lobby.url(), "Ann", kAnn, report);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message.english(), "Daily report limit reached; please try again tomorrow.");
  EXPECT_EQ(r.left, 0);
  // Another account has its own count.
  EXPECT_TRUE(send_bug_report(lobby.url(), "Ben", kBen, report).ok);

  // A 300-character text is more than the test lobby accepts, and its refusal has its own message.
  r = send_bug_report(lobby.url(), "Ben", kBen, make_bug_report(std::string(300, 'x'), "", kBen));
  EXPECT_EQ(r.message.english(), "The server refused the report (empty or too long).");
}

}  // namespace
}  // namespace qvn::net
