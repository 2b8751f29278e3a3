// The friends and report jobs against the test lobby: what the pages read from them.
#include "net/online_jobs.h"
#include "net/tests/peer.h"

#include <SDL3/SDL_timer.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace qvn::net {
namespace {

using namespace test;

Identity ann() {
  Identity id;
  id.ok = true;
  id.account_id = 1000000000000000001ull;
  id.secret = std::string(64, 'a');
  return id;
}

// Polls the job as the page does once a frame, until its session has been taken in.
const FriendsView& settle(FriendsJob& job) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (job.poll().running && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return job.poll();
}

TEST(FriendsJob, FailedSessionKeepsTheListsAndReportsTheAction) {
  TempFolder dir("jobs");
  auto lobby = std::make_unique<Lobby>(dir.file("lobby.log"),
                                       std::vector<std::string>{"--seed", "1000000000000000001:AAAA2222:Ann:3:1"});
  ASSERT_NE(lobby->port, 0);
  Settings settings;
  settings.lobby = "  " + lobby->url() + " \n";  // trimmed before use
  settings.name = "Annie";

  SDL_GetTicks();  // SDL's clock runs before the first session ends, as in the launcher
  FriendsJob job;
  EXPECT_FALSE(job.poll().finished_at);
  EXPECT_TRUE(friends_refresh_due(job.poll(), 1));
  job.start(settings, ann(), {});
  EXPECT_TRUE(job.poll().running);
  EXPECT_FALSE(friends_refresh_due(job.poll(), 1'000'000));
  FriendsView v = settle(job);
  ASSERT_TRUE(v.has_data) << v.error.english();
  EXPECT_EQ(v.held.friend_code, "AAAA2222");
  EXPECT_EQ(v.held.friends.size(), 3u);
  EXPECT_EQ(v.action_text.english(), "");
  ASSERT_TRUE(v.finished_at);
  EXPECT_FALSE(friends_refresh_due(v, *v.finished_at + 30000));
  EXPECT_TRUE(friends_refresh_due(v, *v.finished_at + 30001));
  // A session that ended at tick 0 has ended: no refresh for the next 30 s.
  FriendsView at_zero = v;
  at_zero.finished_at = 0;
  EXPECT_FALSE(friends_refresh_due(at_zero, 1));
  EXPECT_TRUE(friends_refresh_due(at_zero, 30001));

  // The lobby goes away: the lists stay, the error shows, the action reports the error.
  lobby->peer.stop();
  job.start(settings, ann(), {FriendsAction::kAccept, v.held.incoming.at(0).account_id});
  v = settle(job);
  EXPECT_TRUE(v.has_data);
  EXPECT_EQ(v.held.friends.size(), 3u);
  EXPECT_EQ(v.held.friend_code, "AAAA2222");
  EXPECT_EQ(v.error.english().rfind("cannot connect to the lobby: ", 0), 0u) << v.error.english();
  EXPECT_FALSE(v.action_ok);
  EXPECT_EQ(v.action_text.english(), v.error.english());

  // A refresh-only session leaves the last action's sentence alone.
  job.start(settings, ann(), {});
  v = settle(job);
  EXPECT_EQ(v.action_text.english().rfind("cannot connect to the lobby: ", 0), 0u);
}

TEST(BugJob, AcceptedReportClearsTheNoteOnce) {
  TempFolder dir("jobs");
  Lobby lobby(dir.file("lobby.log"), {"--report-limit", "1"});
  ASSERT_NE(lobby.port, 0);
  Settings settings;
  settings.lobby = lobby.url();
  BugJob job;
  bool clear = true;
  EXPECT_EQ(job.poll(clear).left, -1);
  EXPECT_FALSE(clear);

  auto settle_bug = [&job](bool& clear_note) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    BugView v = job.poll(clear_note);
    while (v.running && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      v = job.poll(clear_note);
    }
    return v;
  };
  job.start(settings, ann(), make_bug_report("It froze", report_log(dir.file("no.log"), ann()), ann()));
  BugView v = settle_bug(clear);
  EXPECT_TRUE(v.ok) << v.message.english();
  EXPECT_TRUE(clear);
  EXPECT_EQ(v.left, 0);
  job.poll(clear);
  EXPECT_FALSE(clear);  // once only

  job.start(settings, ann(), make_bug_report("Again", report_log(dir.file("no.log"), ann()), ann()));
  v = settle_bug(clear);
  EXPECT_FALSE(v.ok);
  EXPECT_FALSE(clear);
  EXPECT_EQ(v.message.english(), "Daily report limit reached; please try again tomorrow.");
}

}  // namespace
}  // namespace qvn::net
