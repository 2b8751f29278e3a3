// The Report a Bug page and its preview on Dear ImGui without a window, against the test lobby
// (which writes each report it takes to a file): buttons pressed as the pad's A presses them, the
// report's job polled as the frame loop polls it.
#include "net/report.h"
#include "net/report_page.h"
#include "net/tests/peer.h"

#include "common/i18n.h"
#include "common/testing/imgui_frames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

namespace qvn::net {
namespace {

using namespace test;

// The preview popup's title, used both to find the popup and to press its buttons.
const char* const kPreview = trl("Report preview");
const std::string kSecret(64, 'a');
// The log holds a public IPv4 address, the account secret and a 19-digit account id. The preview
// must replace all three.
const std::string kLogText =
    "boot ok\nconnected to 203.0.113.7:3658\nhello secret=" + kSecret + "\npeer 7777777777777777777 joined\n";

Identity ann() {
  Identity id;
  id.ok = true;
  id.account_id = 1000000000000000001ull;
  id.secret = kSecret;
  return id;
}

// The page in the launcher's place: its lobby, its log and its frames.
struct Desk {
  TempFolder dir{"report-page"};
  std::string reports = dir.file("reports.jsonl");
  std::string log = dir.file("last_run.log");
  Lobby lobby;
  Settings settings;
  Identity id = ann();
  ReportPage page;
  ui::PageContext ctx;
  qvn::test::ImGuiFrames ui;

  // `limit` becomes the lobby's daily report limit, and the lobby appends each report it takes to
  // `reports`, which `received()` reads back.
  explicit Desk(int limit = 5)
      : lobby(dir.file("lobby.log"), {"--reports", reports, "--report-limit", std::to_string(limit)}) {
    EXPECT_NE(lobby.port, 0);
    settings.lobby = lobby.url();
    write_file(log, kLogText);
  }
  // Any finished job result is taken in before each frame. The pad's B flag is cleared after one
  // frame, so a single press cancels only once.
  void frame(int n = 1) {
    for (int i = 0; i < n; ++i) {
      (void)take_bug_result(page);
      ui.run([&] { draw_report_page(page, ctx, settings, id, log); });
      ctx.pad_cancel = false;
    }
  }
  // `snprintf` cuts notes that are too long to the page's buffer and always ends them with a
  // terminator.
  void type(const char* note) { std::snprintf(page.note, sizeof page.note, "%s", note); }
  void press(const char* window, const char* label) {
    ASSERT_TRUE(ui.press(window, label)) << label;
    // Three frames give the popup time to open or close and the job time to start after the press.
    frame(3);
  }
  // Frames until the report's session has ended and been taken in.
  void settle() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (page.bug.view().running && std::chrono::steady_clock::now() < end) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One more frame after the job stops lets the page take in its result before the checks.
    frame();
    ASSERT_FALSE(page.bug.view().running);
  }
  // The reports the lobby took, oldest first.
  std::vector<BugReport> received() const {
    std::vector<BugReport> out;
    std::istringstream lines(slurp(reports));
    for (std::string line; std::getline(lines, line);) {
      Json j;
      EXPECT_TRUE(Json::parse(line, &j)) << line;
      // Each line of the reports file is one JSON report; its text, log and version fields fill a
      // BugReport.
      out.push_back({std::string(j.get("text").as_string()), std::string(j.get("log").as_string()),
                     std::string(j.get("version").as_string())});
    }
    return out;
  }
};

TEST(ReportPreview, ShowsTheRedactedReportAndSendsExactlyWhatItShows) {
  Desk desk;
  desk.frame(2);
  desk.type("It froze after the title screen");

  // Previewed, then closed by its button and by the pad's B: nothing goes out.
  desk.press(qvn::test::kPageWindow, trl("Preview##bug"));
  ASSERT_TRUE(desk.ui.popup_open(kPreview));
  const std::string shown = desk.page.preview;
  EXPECT_NE(shown.find("It froze after the title screen"), std::string::npos) << shown;
  EXPECT_NE(shown.find("connected to <ip>"), std::string::npos) << shown;
  EXPECT_NE(shown.find("peer <id> joined"), std::string::npos) << shown;
  for (const std::string& gone : {std::string("203.0.113.7"), kSecret, std::string("7777777777777777777")})
    EXPECT_EQ(shown.find(gone), std::string::npos) << gone;
  // Closing the preview by its button and then by B must send nothing: no job runs and no reports
  // file exists.
  desk.press(kPreview, trl("Close##preview"));
  EXPECT_FALSE(desk.ui.popup_open(kPreview));
  desk.press(qvn::test::kPageWindow, trl("Preview##bug"));
  desk.ctx.pad_cancel = true;
  desk.frame(2);
  EXPECT_FALSE(desk.ui.popup_open(kPreview));
  EXPECT_FALSE(desk.page.bug.view().running);
  EXPECT_FALSE(qvn::test::exists(desk.reports));

  // Sent from the preview: the lobby gets the texts the preview showed, and the note is cleared.
  desk.press(qvn::test::kPageWindow, trl("Preview##bug"));
  // With the log unchanged, a second preview is identical to the first.
  EXPECT_EQ(desk.page.preview, shown);
  desk.press(kPreview, trl("Send report##preview"));
  EXPECT_FALSE(desk.ui.popup_open(kPreview));
  desk.settle();
  const std::vector<BugReport> got = desk.received();
  ASSERT_EQ(got.size(), 1u);
  // Rebuilding the preview from the report the lobby got gives exactly the text that was shown.
  EXPECT_EQ(report_preview(got[0]), shown);
  EXPECT_EQ(got[0].version, report_version_text());
  EXPECT_TRUE(desk.page.bug.view().ok) << desk.page.bug.view().message.english();
  // A limit of 5 minus the one report just taken leaves 4. On success the note is cleared.
  EXPECT_EQ(desk.page.bug.view().left, 4);
  EXPECT_STREQ(desk.page.note, "");
}

TEST(ReportPreview, ALogThatChangedSinceThePreviewIsShownAgainBeforeItGoes) {
  Desk desk;
  desk.frame(2);
  desk.type("Crash when joining");
  desk.press(qvn::test::kPageWindow, trl("Preview##bug"));
  desk.press(kPreview, trl("Close##preview"));

  write_file(desk.log, kLogText + "joined lobby 198.51.100.4:9000\n");  // the game wrote on
  // The page's own Send button, pressed after the log has changed, opens the preview again instead
  // of sending.
  desk.press(qvn::test::kPageWindow, trl("Send report##send"));
  ASSERT_TRUE(desk.ui.popup_open(kPreview));
  EXPECT_FALSE(desk.page.bug.view().running);
  const std::string shown = desk.page.preview;
  EXPECT_EQ(shown.rfind("The game log changed since the preview: this is what is sent now.\n\n", 0), 0u) << shown;
  EXPECT_NE(shown.find("joined lobby <ip>"), std::string::npos) << shown;

  desk.press(kPreview, trl("Send report##preview"));
  desk.settle();
  const std::vector<BugReport> got = desk.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].note, "Crash when joining");
  EXPECT_NE(got[0].log.find("joined lobby <ip>"), std::string::npos) << got[0].log;
  // The later preview is the notice followed by the preview of exactly what the lobby got.
  EXPECT_NE(shown.find(report_preview(got[0])), std::string::npos);
}

TEST(ReportPreview, TheDailyLimitKeepsTheNoteAndSaysWhy) {
  // A limit of 0 makes the lobby refuse the first report. The note is kept and the page shows 0
  // left.
  Desk desk(0);
  desk.frame(2);
  desk.type("Sound stutters");
  desk.press(qvn::test::kPageWindow, trl("Send report##send"));  // no preview first: sent as read now
  EXPECT_FALSE(desk.ui.popup_open(kPreview));
  desk.settle();
  const BugView v = desk.page.bug.view();
  EXPECT_FALSE(v.ok);
  EXPECT_EQ(v.message.english(), "Daily report limit reached; please try again tomorrow.");
  EXPECT_EQ(v.left, 0);
  EXPECT_STREQ(desk.page.note, "Sound stutters");
  EXPECT_TRUE(desk.received().empty());
}

TEST(ReportPreview, NothingGoesOutWithoutANoteOrAnIdentity) {
  Desk desk;
  struct Case {
    const char* what;
    const char* note;
    bool identity;
  };
  // A note of only whitespace and a missing identity must each block both send buttons. The
  // preview's Send leaves its popup open.
  const Case cases[] = {{"a blank note", "  \n\t ", true}, {"no identity", "It froze", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    desk.id.ok = c.identity;
    desk.type(c.note);
    desk.frame(2);
    desk.press(qvn::test::kPageWindow, trl("Send report##send"));
    EXPECT_FALSE(desk.page.bug.view().running);
    desk.press(qvn::test::kPageWindow, trl("Preview##bug"));
    ASSERT_TRUE(desk.ui.popup_open(kPreview));
    desk.press(kPreview, trl("Send report##preview"));
    EXPECT_TRUE(desk.ui.popup_open(kPreview));
    EXPECT_FALSE(desk.page.bug.view().running);
    // The same Desk is reused for each case, so the popup is closed before the next one starts.
    desk.press(kPreview, trl("Close##preview"));
  }
  EXPECT_TRUE(desk.received().empty());
}

}  // namespace
}  // namespace qvn::net
