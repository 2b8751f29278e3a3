// The Online and Report a Bug pages of the real launcher, driven by pad scripts (and touches)
// against the test lobby on loopback. Screenshots land in the shots folder (QVN_TEST_KEEP=1
// keeps it for a look).
#include "net/tests/peer.h"
#include "tests/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qvn::test {
namespace {

using qvn::net::test::Lobby;

const std::string kSecretAnn(64, 'a');
const std::string kSecretBen(64, 'b');
const std::string kAnnId = "1000000000000000001";
const std::string kBenId = "1000000000000000003";
const std::vector<std::string> kSeeds = {"--seed", kAnnId + ":AAAA2222:Ann", "--seed", kBenId + ":BBBB3333:Ben"};

// From the side bar (the first press only wakes the pad) into the page's first item.
const std::string kIntoPage = "wait:20 a right ";

class OnlinePages : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d) GTEST_SKIP() << "no display: run the tests under xvfb-run (scripts/test.sh does)";
    shots = fresh_dir("online_shots");
  }

  // A user folder with the account and launcher.ini pointing at `lobby_url`.
  std::string user(const std::string& account, const std::string& secret, const std::string& name,
                   const std::string& lobby_url) {
    std::string dir = fresh_dir("online_user");
    std::ofstream(dir + "/identity.ini") << "# test account\naccount_id = " << account << "\nsecret = " << secret << "\n";
    std::ofstream(dir + "/launcher.ini") << "lobby = " << lobby_url << "\nname = " << name << "\nsaves_chosen = true\n";
    return dir;
  }

  Result launch(const std::string& user_dir, const std::string& page, const std::string& script,
                std::map<std::string, std::string> extra = {}) {
    extra.emplace("QVN_USER_DIR", user_dir);
    extra.emplace("QVN_LAUNCHER_WINDOW", "1280x800");
    extra.emplace("QVN_LAUNCHER_SHOT_DIR", shots);
    extra.emplace("QVN_LAUNCHER_PAD_SCRIPT", script);
    Result r = run({"--tab", page}, extra, std::chrono::seconds(90));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("TIMEOUT"), std::string::npos) << r.err;
    return r;
  }

  std::string shots;
};

std::string lobby_log(const Lobby& l) { return l.peer.log_text(); }

TEST_F(OnlinePages, AddByCodeAcceptOnTheSecondAccountAndBothLists) {
  Lobby lobby(fresh_dir("lobby") + "/lobby.log", kSeeds);
  ASSERT_NE(lobby.port, 0);
  const std::string ann = user(kAnnId, kSecretAnn, "Annie", lobby.url());
  const std::string ben = user(kBenId, kSecretBen, "Benny", lobby.url());

  // Ann: paste Ben's code as he would send it, then "Send request".
  Result r = launch(ann, "Online",
                    "waitjobs:600 clip:%20bbbb-3333%20 " + kIntoPage +
                        "down down down down down down down right a right a waitjobs:600 shot:ann_sent quit");
  EXPECT_NE(r.err.find("launcher: friends: code AAAA2222, 0 friends, 0 incoming, 1 outgoing; action: Request "
                       "sent to Ben."),
            std::string::npos)
      << r.err;
  EXPECT_NE(lobby_log(lobby).find(R"(RECV {"code":"BBBB3333","op":"friend_request","rid":2})"), std::string::npos);

  // Ben: the request is waiting; "Accept" on it.
  r = launch(ben, "Online", "waitjobs:600 " + kIntoPage + "down down down down down down down down a waitjobs:600 shot:ben_friends quit");
  EXPECT_NE(r.err.find("launcher: friends: code BBBB3333, 0 friends, 1 incoming, 0 outgoing"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("launcher: friends: code BBBB3333, 1 friends, 0 incoming, 0 outgoing; action: Accepted."),
            std::string::npos)
      << r.err;
  EXPECT_NE(lobby_log(lobby).find(R"(RECV {"account_id":")" + kAnnId + R"(","op":"friend_accept","rid":2})"),
            std::string::npos);

  // Ann sees Ben in her list.
  r = launch(ann, "Online", "waitjobs:600 shot:ann_friends quit");
  EXPECT_NE(r.err.find("launcher: friends: code AAAA2222, 1 friends, 0 incoming, 0 outgoing"), std::string::npos)
      << r.err;
  // The secrets went to the lobby only inside the login hello.
  EXPECT_EQ(r.err.find(kSecretAnn), std::string::npos);
}

TEST_F(OnlinePages, RemoveAskedTwiceByTouch) {
  Lobby lobby(fresh_dir("lobby") + "/lobby.log", {"--seed", kAnnId + ":AAAA2222:Ann:1"});
  ASSERT_NE(lobby.port, 0);
  const std::string ann = user(kAnnId, kSecretAnn, "Annie", lobby.url());
  // The one friend's "Remove" sits at the right end of the first table row.
  const std::string remove = "tap:0.898:0.689 ";
  Result r = launch(ann, "Online",
                    "waitjobs:600 " + remove + "shot:remove_asks " + remove + "waitjobs:600 shot:removed quit");
  EXPECT_NE(r.err.find("launcher: friends: code AAAA2222, 1 friends, 0 incoming, 0 outgoing\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("launcher: friends: code AAAA2222, 0 friends, 0 incoming, 0 outgoing; action: Friend "
                       "removed."),
            std::string::npos)
      << r.err;
  // Exactly one removal reached the lobby: the first tap only asked.
  std::string seen = lobby_log(lobby);
  EXPECT_EQ(seen.find("friend_remove"), seen.rfind("friend_remove"));
}

// A real mouse (xdotool) clicks "Accept" while the launcher waits in its pad script.
TEST_F(OnlinePages, MouseAcceptsARequest) {
  Lobby lobby(fresh_dir("lobby") + "/lobby.log", {"--seed", kAnnId + ":AAAA2222:Ann:0:1"});
  ASSERT_NE(lobby.port, 0);
  const std::string dir = user(kAnnId, kSecretAnn, "Annie", lobby.url());
  const std::string tools = fresh_dir("xdotool");
  const std::string err = tools + "/stderr.txt";
  Proc p = start({"--tab", "Online"},
                 {{"QVN_USER_DIR", dir},
                  {"QVN_LAUNCHER_WINDOW", "1280x800"},
                  {"QVN_LAUNCHER_SHOT_DIR", shots},
                  {"QVN_LAUNCHER_PAD_SCRIPT", "wait:5000 quit"}},
                 err);
  ASSERT_TRUE(wait_for_text(err, "launcher: friends: code AAAA2222, 0 friends, 1 incoming, 0 outgoing\n"))
      << slurp(err);
  const std::string found = tools + "/search.txt";
  ASSERT_EQ(qvn::net::test::run_command({"xdotool", "search", "--sync", "--pid", std::to_string(p.pid)}, found,
                                        std::chrono::seconds(20)),
            0)
      << slurp(found);
  std::string window = slurp(found).substr(0, slurp(found).find('\n'));
  // "Accept" of the one request, below the add-friend row.
  EXPECT_EQ(qvn::net::test::run_command(
                {"xdotool", "mousemove", "--sync", "--window", window, "416", "528", "click", "1"},
                tools + "/click.txt", std::chrono::seconds(20)),
            0)
      << slurp(tools + "/click.txt");
  EXPECT_TRUE(wait_for_text(err, "launcher: friends: code AAAA2222, 1 friends, 0 incoming, 0 outgoing; action: "
                                 "Accepted."))
      << slurp(err);
  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(wait_exit(p), 0) << slurp(err);
}

TEST_F(OnlinePages, NameFieldKeepsNameCharactersAndRestoresAnInvalidName) {
  const std::string dir = user(kAnnId, kSecretAnn, "Annie", "ws://127.0.0.1:9/");
  // The keyboard on screen opens with the caret after "Annie": Y deletes it letter by letter.
  const std::string clear = "y y y y y ";
  // "a b" becomes "ab", too short: the start-up name comes back once the field is left.
  launch(dir, "Online", kIntoPage + "down a " + clear + "type:a%20b a shot:name_restored quit");
  std::string ini = slurp(dir + "/launcher.ini");
  EXPECT_NE(ini.find("\nname = Annie\n"), std::string::npos) << ini;
  // A valid name stays; characters outside the rule never get in.
  launch(dir, "Online", kIntoPage + "down a " + clear + "type:Zed%C3%A9_9!x a quit");
  ini = slurp(dir + "/launcher.ini");
  EXPECT_NE(ini.find("\nname = Zed_9x\n"), std::string::npos) << ini;
}

TEST_F(OnlinePages, ReportSentRedactedThenTheDailyLimit) {
  const std::string reports = fresh_dir("reports") + "/reports.jsonl";
  Lobby lobby(fresh_dir("lobby") + "/lobby.log", {"--report-limit", "1", "--reports", reports});
  ASSERT_NE(lobby.port, 0);
  const std::string home = fresh_dir("home");
  const std::string dir = user(kAnnId, kSecretAnn, "Annie", lobby.url());
  std::filesystem::create_directories(dir + "/logs");
  std::string secret_upper(64, 'A');
  std::ofstream(dir + "/logs/last_run.log")
      << "boot\nsave " << home << "/saves/slot1.bin\npeer 198.51.100.23:3658 joined; bound 127.0.0.1:3658\n"
      << "login secret=" << secret_upper << "\nfriend " << kBenId << " me " << kAnnId << "\n";

  const std::string send = "a type:It%20froze%20at%20the%20boss a down a waitjobs:600 ";
  Result r = launch(dir, "Report a Bug",
                    kIntoPage + send + "shot:report_sent right a shot:report_preview b up " + send +
                        "shot:report_limit quit",
                    {{"HOME", home}});
  EXPECT_NE(r.err.find("launcher: bug report: Report #1 sent. Thank you!"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("launcher: bug report: Daily report limit reached; please try again tomorrow."),
            std::string::npos)
      << r.err;

  std::string seen = slurp(reports);
  EXPECT_NE(seen.find(R"("text": "It froze at the boss")"), std::string::npos) << seen;
  EXPECT_NE(seen.find(R"(\nsave $HOME/saves/slot1.bin\npeer <ip> joined; bound 127.0.0.1:3658\nlogin )"
                      R"(secret=<secret>\nfriend <id> me )" +
                      kAnnId + R"(\n")"),
            std::string::npos)
      << seen;
  EXPECT_NE(seen.find(R"("log": "OS: )"), std::string::npos);
  EXPECT_NE(seen.find(R"("version": "launcher )"), std::string::npos);
  for (const std::string& leak : {secret_upper, kSecretAnn, home, std::string("198.51.100.23"), kBenId})
    EXPECT_EQ(seen.find(leak), std::string::npos) << leak;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1);  // the second report was refused
}

// A line the game adds to its log while the preview is open is not sent unseen: "Send report"
// shows the report again first, and sends it from there.
TEST_F(OnlinePages, ReportSendsWhatThePreviewShowed) {
  const std::string reports = fresh_dir("reports") + "/reports.jsonl";
  Lobby lobby(fresh_dir("lobby") + "/lobby.log", {"--reports", reports});
  ASSERT_NE(lobby.port, 0);
  const std::string dir = user(kAnnId, kSecretAnn, "Annie", lobby.url());
  std::filesystem::create_directories(dir + "/logs");
  std::ofstream(dir + "/logs/last_run.log") << "boot\n";
  const std::string err = fresh_dir("late_log") + "/stderr.txt";
  Proc p = start({"--tab", "Report a Bug"},
                 {{"QVN_USER_DIR", dir},
                  {"QVN_LAUNCHER_WINDOW", "1280x800"},
                  {"QVN_LAUNCHER_SHOT_DIR", shots},
                  {"QVN_LAUNCHER_PAD_SCRIPT", kIntoPage + "a type:Late a down right a wait:300 b left a waitjobs:600 "
                                                          "shot:report_changed b a waitjobs:600 quit"}},
                 err);
  // The preview is open (the launcher's input log says so): the game writes on meanwhile.
  ASSERT_TRUE(wait_for_text(err, "focus Report preview/")) << slurp(err);
  std::ofstream(dir + "/logs/last_run.log", std::ios::app) << "a late line\n";
  EXPECT_EQ(wait_exit(p), 0) << slurp(err);
  const std::string said = slurp(err);
  const size_t shown = said.find("shot:report_changed");
  const size_t sent = said.find("launcher: bug report: Report #1 sent.");
  ASSERT_NE(sent, std::string::npos) << said;
  EXPECT_LT(shown, sent) << said;
  const std::string seen = slurp(reports);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1) << seen;
  EXPECT_NE(seen.find(R"(\nboot\na late line\n")"), std::string::npos) << seen;
}

TEST_F(OnlinePages, NoteOfBlanksSendsNothing) {
  Lobby lobby(fresh_dir("lobby") + "/lobby.log");
  ASSERT_NE(lobby.port, 0);
  const std::string dir = user(kAnnId, kSecretAnn, "Annie", lobby.url());
  // "Send report" stays off, so the pad passes over it to "Preview", whose popup shows an
  // empty note. Then "café" joins the blanks: the counter reads 7, é counting once (shot).
  Result r = launch(dir, "Report a Bug",
                    kIntoPage + "a type:%20%20%20 a down a waitjobs:600 shot:note_blank b up a type:caf%C3%A9 a "
                                "shot:note_counter quit");
  EXPECT_EQ(r.err.find("launcher: bug report:"), std::string::npos) << r.err;
  EXPECT_EQ(lobby_log(lobby).find("bug_report"), std::string::npos);
}

TEST_F(OnlinePages, LoginRefusedWithEachCode) {
  const std::pair<const char*, const char*> codes[] = {
      {"0x80550c01", "lobby unreachable"},
      {"0x80550c02", "invalid request (check the friend code)"},
      {"0x80550c04", "lobby protocol mismatch (update the launcher)"},
      {"0x80550c07", "the lobby knows this account with a different secret (identity.ini replaced?)"},
      {"0x80550c08", "this connection has no verified identity"},
      {"0x80550c09", "not found (no player with that code, or the request is gone)"},
      {"0x80550c0a", "list full (200 friends / 50 pending requests)"},
      {"0x80550c03", "lobby error 0x80550c03"},
  };
  for (const auto& [code, text] : codes) {
    Lobby lobby(fresh_dir("lobby") + "/lobby.log", {"--behave", std::string("err:") + code});
    ASSERT_NE(lobby.port, 0);
    const std::string dir = user(kAnnId, kSecretAnn, "Annie", lobby.url());
    Result r = launch(dir, "Online", std::string("waitjobs:600 shot:refused_") + code + " quit");
    EXPECT_NE(r.err.find(std::string("launcher: friends: lobby refused the login: ") + text + "\n"),
              std::string::npos)
        << r.err;
  }
  // The report names the refusal in its own words.
  Lobby lobby(fresh_dir("lobby") + "/lobby.log", {"--behave", "err:0x80550c07"});
  ASSERT_NE(lobby.port, 0);
  const std::string dir = user(kAnnId, kSecretAnn, "Annie", lobby.url());
  Result r = launch(dir, "Report a Bug", kIntoPage + "a type:x a down a waitjobs:600 shot:report_refused quit");
  EXPECT_NE(r.err.find("launcher: bug report: server refused the login: the lobby knows this account with a "
                       "different secret (identity.ini replaced?)"),
            std::string::npos)
      << r.err;
}

// Screenshots of the full lists and of every other error state, with the line each shows.
TEST_F(OnlinePages, FullListsAndErrorStates) {
  Lobby full(fresh_dir("lobby") + "/lobby.log", {"--seed", kAnnId + ":AAAA2222:Ann:200:50"});
  ASSERT_NE(full.port, 0);
  Result r = launch(user(kAnnId, kSecretAnn, "Annie", full.url()), "Online",
                    "waitjobs:600 shot:full_top " + kIntoPage + "rstick:0:1:12 shot:full_friends rstick:0:1:200 shot:full_end quit");
  EXPECT_NE(r.err.find("launcher: friends: code AAAA2222, 200 friends, 50 incoming, 0 outgoing"), std::string::npos)
      << r.err;

  Lobby unverified(fresh_dir("lobby") + "/lobby.log", {"--behave", "unverified"});
  ASSERT_NE(unverified.port, 0);
  r = launch(user(kAnnId, kSecretAnn, "Annie", unverified.url()), "Online", "waitjobs:600 shot:err_unverified quit");
  EXPECT_NE(r.err.find("launcher: friends: this lobby does not support friends yet (server update needed)"),
            std::string::npos)
      << r.err;

  Lobby silent(fresh_dir("lobby") + "/lobby.log", {"--behave", "silent"});
  ASSERT_NE(silent.port, 0);
  r = launch(user(kAnnId, kSecretAnn, "Annie", silent.url()), "Online", "waitjobs:900 shot:err_silent quit");
  EXPECT_NE(r.err.find("launcher: friends: no answer from the lobby within 5 s"), std::string::npos) << r.err;

  r = launch(user(kAnnId, kSecretAnn, "Annie", "ws://lobby.example.net/"), "Online", "waitjobs:600 shot:err_public_ws quit");
  EXPECT_NE(r.err.find("launcher: friends: refusing to log in over unencrypted ws:// to a public server (use wss://)"),
            std::string::npos)
      << r.err;

  int port = qvn::net::test::free_port(false);
  std::string closed = "ws://127.0.0.1:" + std::to_string(port) + "/";
  std::string dir = user(kAnnId, kSecretAnn, "Annie", closed);
  r = launch(dir, "Online", "waitjobs:600 shot:err_unreachable quit");
  EXPECT_NE(r.err.find("launcher: friends: cannot connect to the lobby: cannot connect to 127.0.0.1:" +
                       std::to_string(port)),
            std::string::npos)
      << r.err;
  r = launch(dir, "Report a Bug", kIntoPage + "a type:x a down a waitjobs:600 shot:report_unreachable quit");
  EXPECT_NE(r.err.find("launcher: bug report: cannot connect to the server: cannot connect to 127.0.0.1:"),
            std::string::npos)
      << r.err;

  // A broken identity file: both pages say why, and nothing is sent.
  dir = user("42", kSecretAnn, "Annie", closed);
  r = launch(dir, "Online", "wait:30 shot:err_identity_online quit");
  EXPECT_EQ(r.err.find("launcher: friends:"), std::string::npos) << r.err;
  r = launch(dir, "Report a Bug", "wait:30 shot:err_identity_report quit");
  EXPECT_NE(slurp(dir + "/identity.ini").find("account_id = 42\n"), std::string::npos);  // left as it is
}

}  // namespace
}  // namespace qvn::test
