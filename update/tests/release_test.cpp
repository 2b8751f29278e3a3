// Versions, the release list, the choice of the update and the check against a local server.
#include "update/release.h"
#include "update/tests/test_server.h"
#include "tests/process.h"
#include "common/testing/env_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace qvn::update {
namespace {

using test::asset_json;
using test::release_json;

TEST(Version, ParsesNumberedTagsOnly) {
  struct Case {
    const char* text;
    bool ok;
    int major = 0, minor = 0, patch = 0, build = 0;
    const char* str = "";
  } cases[] = {
      {"v1.2", true, 1, 2, 0, 0, "1.2.0"},
      {"V1.2.3.4", true, 1, 2, 3, 4, "1.2.3.4"},
      {"1", true, 1, 0, 0, 0, "1.0.0"},
      {"0.0.0.0", true, 0, 0, 0, 0, "0.0.0"},
      {"1000000.1", true, 1000000, 1, 0, 0, "1000000.1.0"},
      {"1000001", false},
      {"1.2-mac.2", false},
      {"1..2", false},
      {"1.2.", false},
      {".1", false},
      {"1.2.3.4.5", false},
      {"vv1", false},
      {"", false},
      {"v", false},
      {"1.2 ", false},
      {"dev", false},
      {"99999999999999999999", false},
  };
  for (const Case& c : cases) {
    Version v = parse_version(c.text);
    EXPECT_EQ(v.ok, c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(v.major, c.major) << c.text;
    EXPECT_EQ(v.minor, c.minor) << c.text;
    EXPECT_EQ(v.patch, c.patch) << c.text;
    EXPECT_EQ(v.build, c.build) << c.text;
    EXPECT_EQ(str(v), c.str) << c.text;
  }
  EXPECT_EQ(compare(parse_version("1.2"), parse_version("1.2.0.0")), std::strong_ordering::equal);
  EXPECT_EQ(compare(parse_version("1.2.1"), parse_version("1.2")), std::strong_ordering::greater);
  EXPECT_EQ(compare(parse_version("1.10"), parse_version("1.9.9.9")), std::strong_ordering::greater);
  EXPECT_EQ(compare(parse_version("1.2.0.1"), parse_version("1.3")), std::strong_ordering::less);
}

// A Linux asset name is "Vantorell-", a non-empty version and "-x86_64.AppImage" exactly, matched
// case-sensitively and with nothing after it.
TEST(Version, LinuxAssetNames) {
  EXPECT_TRUE(is_linux_asset("Vantorell-1.2.1-x86_64.AppImage"));
  EXPECT_TRUE(is_linux_asset("Vantorell-1-x86_64.AppImage"));
  EXPECT_FALSE(is_linux_asset("Vantorell--x86_64.AppImage"));  // 26 characters
  EXPECT_FALSE(is_linux_asset("Vantorell-1.2.1-aarch64.AppImage"));
  EXPECT_FALSE(is_linux_asset("Vantorell-1.2.1-x86_64.AppImage.zsync"));
  EXPECT_FALSE(is_linux_asset("vantorell-1.2.1-x86_64.AppImage"));
  EXPECT_FALSE(is_linux_asset("Vantorell-1.2.1-mac.dmg"));
}

// Uppercase hex digits, which parsing turns to lowercase.
const std::string kDigest = "sha256:" + std::string(64, 'A');

// Elements of the list that are not objects, here 7 and "x", are skipped, leaving two releases; a
// digest that is not 64 hex digits leaves the asset's checksum empty, and a tag that does not
// parse still keeps its release.
TEST(Releases, ReadsTheReleaseHostsShape) {
  std::string text = "[" + release_json("v1.3", asset_json("Vantorell-1.3-x86_64.AppImage", "https://x/a", 1234, kDigest) +
                                                 "," + asset_json("notes.txt", "https://x/n", 5, "sha256:abc")) +
                     ",7,\"x\"," + release_json("1.4-beta", "", true, true) + "]";
  const qvn::Result<std::vector<Release>> parsed = parse_releases(text);
  ASSERT_TRUE(parsed) << parsed.error();
  std::vector<Release> rs = *parsed;
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].tag, "v1.3");
  EXPECT_EQ(rs[0].name, "Release v1.3");
  EXPECT_EQ(rs[0].body, "Notes of this release");
  EXPECT_EQ(rs[0].page, "https://github.com/vantorell/Vantorell-PC/releases/tag/v1.3");
  EXPECT_FALSE(rs[0].draft);
  EXPECT_TRUE(rs[0].version.ok);
  ASSERT_EQ(rs[0].assets.size(), 2u);
  EXPECT_EQ(rs[0].assets[0].name, "Vantorell-1.3-x86_64.AppImage");
  EXPECT_EQ(rs[0].assets[0].url, "https://x/a");
  EXPECT_EQ(rs[0].assets[0].size, 1234);
  EXPECT_EQ(rs[0].assets[0].sha256, std::string(64, 'a'));
  EXPECT_EQ(rs[0].assets[1].sha256, "");
  EXPECT_TRUE(rs[1].draft);
  EXPECT_TRUE(rs[1].prerelease);
  EXPECT_FALSE(rs[1].version.ok);

  // Members of the wrong type read as empty.
  const qvn::Result<std::vector<Release>> odd =
      parse_releases(R"([{"tag_name":5,"draft":"true","assets":[{"size":"9","digest":7}]}])");
  ASSERT_TRUE(odd) << odd.error();
  rs = *odd;
  EXPECT_EQ(rs[0].tag, "");
  EXPECT_FALSE(rs[0].draft);
  // A size that is not a number reads as -1.
  EXPECT_EQ(rs[0].assets[0].size, -1);
  EXPECT_EQ(rs[0].assets[0].sha256, "");
}

// Only a lowercase "sha256:" prefix followed by exactly 64 hex digits gives a checksum, stored in
// lowercase; every other digest gives an empty one, yet the list still parses.
TEST(Releases, DigestMustBeSixtyFourHexDigits) {
  struct Case {
    std::string digest;
    std::string want;
  } cases[] = {
      {"sha256:" + std::string(63, 'a'), ""},
      {"sha256:" + std::string(65, 'a'), ""},
      {"sha256:" + std::string(63, 'a') + "g", ""},
      {"sha512:" + std::string(64, 'a'), ""},
      {"SHA256:" + std::string(64, 'a'), ""},
      {"sha256:" + std::string(32, 'F') + std::string(32, '0'), std::string(32, 'f') + std::string(32, '0')},
  };
  for (const Case& c : cases) {
    const qvn::Result<std::vector<Release>> rs =
        parse_releases("[" + release_json("1.3", asset_json("a", "u", 1, c.digest)) + "]");
    ASSERT_TRUE(rs) << rs.error();
    EXPECT_EQ((*rs)[0].assets[0].sha256, c.want) << c.digest;
  }
}

// An answer that is not a list fails: text that is not JSON fails as invalid, and an object's
// non-empty string message is appended to the error with newlines turned to spaces.
TEST(Releases, AnswersThatAreNoList) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"<html>", "the update server sent invalid JSON"},
      {"", "the update server sent invalid JSON"},
      {R"({"message":"Not Found","documentation_url":"https://docs.github.com"})",
       "unexpected answer from the update server: Not Found"},
      {R"({"message":""})", "unexpected answer from the update server"},
      {R"({"message":7})", "unexpected answer from the update server"},
      {R"("text")", "unexpected answer from the update server"},
      {R"({"message":"two\nlines"})", "unexpected answer from the update server: two lines"},
  };
  for (const Case& c : cases) {
    const qvn::Result<std::vector<Release>> rs = parse_releases(c.text);
    EXPECT_FALSE(rs) << c.text;
    EXPECT_EQ(rs.error(), c.error) << c.text;
  }
  // A message of 300 characters is cut to its first 160.
  const qvn::Result<std::vector<Release>> rs = parse_releases(R"({"message":")" + std::string(300, 'm') + "\"}");
  EXPECT_FALSE(rs);
  EXPECT_EQ(rs.error(), "unexpected answer from the update server: " + std::string(160, 'm'));
}

// Builds a release whose name equals its tag, so its notes heading shows the tag alone, and whose
// version comes from the tag, so "1.4-beta" or "nightly" give a version that does not parse.
Release rel(const std::string& tag, std::vector<Asset> assets = {}, std::string body = "", bool draft = false,
            bool pre = false) {
  Release r;
  r.tag = tag;
  r.name = tag;
  r.body = std::move(body);
  r.page = "https://github.com/vantorell/Vantorell-PC/releases/tag/" + tag;
  r.draft = draft;
  r.prerelease = pre;
  r.version = parse_version(tag);
  r.assets = std::move(assets);
  return r;
}

// An asset that is_linux_asset accepts, with a URL, a 64-digit checksum and a size of 100.
Asset linux_asset(const std::string& v) {
  return {"Vantorell-" + v + "-x86_64.AppImage", "https://github.com/dl/" + v, std::string(64, 'b'), 100};
}

// Running 1.2: 1.3 is the newest and sets latest to 1.3.0, but it has no asset, so the update is
// 1.2.1, the newest release with a Linux build, and its page is used. The notes cover every newer
// release newest first, with the name after the tag when it differs; 1.4-beta does not parse and
// is left out.
TEST(Evaluate, NewerBuildBehindANewerReleaseWithoutOne) {
  std::vector<Release> rs = {rel("1.3", {}, "Big things"), rel("1.2.1", {linux_asset("1.2.1")}, "- fix"),
                             rel("1.4-beta", {linux_asset("1.4")})};
  rs[0].name = "The big one";
  ReleaseCheck r = evaluate(rs, "1.2", is_linux_asset);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.current, "1.2");
  EXPECT_EQ(r.latest, "1.3.0");
  EXPECT_TRUE(r.available);
  EXPECT_EQ(r.tag, "1.2.1");
  EXPECT_EQ(r.asset.name, "Vantorell-1.2.1-x86_64.AppImage");
  EXPECT_EQ(r.page, rs[1].page);
  EXPECT_EQ(notes_text(r.notes), "== 1.3 - The big one ==\nBig things\n\n== 1.2.1 ==\n- fix\n");
}

TEST(Evaluate, Candidates) {
  // Drafts and prereleases never count, even when newer.
  ReleaseCheck r =
      evaluate({rel("2.0", {linux_asset("2.0")}, "", true), rel("3.0", {linux_asset("3.0")}, "", false, true),
                rel("1.2", {linux_asset("1.2")}), rel("1.1", {linux_asset("1.1")})},
               "1.2", is_linux_asset);
  EXPECT_TRUE(r.ok);
  // 2.0 is a draft and 3.0 a prerelease, 1.2 equals the running version and 1.1 is older, so
  // nothing is newer: latest stays empty, the page is the general releases page and the asset
  // keeps size -1.
  EXPECT_EQ(r.latest, "");
  EXPECT_FALSE(r.available);
  EXPECT_TRUE(r.notes.empty());
  EXPECT_EQ(r.page, kReleasesPage);
  EXPECT_EQ(r.asset.size, -1);

  // A running version that does not parse takes every valid release, newest first.
  r = evaluate({rel("0.9", {linux_asset("0.9")}), rel("1.1", {linux_asset("1.1")}), rel("nightly")}, "dev",
               is_linux_asset);
  // With "dev" running, 0.9 and 1.1 both count though given oldest first, and "nightly" is
  // dropped; a release with no body gets the "(no release notes)" line.
  EXPECT_EQ(r.latest, "1.1.0");
  EXPECT_EQ(r.tag, "1.1");
  EXPECT_EQ(notes_text(r.notes), "== 1.1 ==\n(no release notes)\n\n== 0.9 ==\n(no release notes)\n");

  // Newer without any Linux build; an asset without a URL is no build; equal versions keep
  // their order.
  Asset no_url = linux_asset("1.5");
  no_url.url.clear();
  // 1.5 and v1.5.0 compare equal and the first given stays first, so latest is 1.5.0 while the
  // page and first notes heading come from 1.5; with no asset to install the asset name stays
  // empty.
  r = evaluate({rel("1.5", {no_url}), rel("v1.5.0", {})}, "1.2", is_linux_asset);
  EXPECT_EQ(r.latest, "1.5.0");
  EXPECT_FALSE(r.available);
  EXPECT_EQ(r.page, "https://github.com/vantorell/Vantorell-PC/releases/tag/1.5");
  EXPECT_EQ(r.notes[0].text, "1.5");
  EXPECT_EQ(r.asset.name, "");
}

// The notes of all releases together keep at most kMaxNoteLines lines; a last line says how many
// text lines were left out, the cut release's rest and every later release (heading included).
TEST(Evaluate, NotesAreCappedWithACountOfTheRest) {
  auto lines = [](std::size_t n, const std::string& word) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += word + std::to_string(i) + "\n";
    return s;
  };
  // Each release adds a heading line before its body, so one release with kMax - 1 body lines
  // fills exactly kMax; with kMax body lines the last one is left out and counted. For three
  // million lines, kMax - 1 are kept and 3000000 - (kMax - 1) counted.
  const std::size_t kMax = kMaxNoteLines;
  const struct Case {
    const char* what;
    std::vector<std::size_t> bodies;  // lines of each release's notes, newest first
    std::size_t kept;                 // note lines before the count line
    std::size_t more;                 // 0: no count line
  } cases[] = {
      {"all fit", {kMax - 3}, kMax - 2, 0},
      {"just fits", {kMax - 1}, kMax, 0},
      {"one over", {kMax}, kMax, 1},
      {"millions", {3000000}, kMax, 3000000 - (kMax - 1)},
      {"the second release is cut", {10, kMax}, kMax, 13},  // 12 lines before its heading, kMax - 13 after
      {"later releases only counted", {kMax + 5, 7, 0}, kMax, 6 + (1 + 7) + 1},
  };
  for (const Case& c : cases) {
    std::vector<Release> rs;
    // Tags 2.9, 2.8, 2.7 and so on are all newer than 1.2, so every release enters the notes,
    // newest first.
    for (std::size_t i = 0; i < c.bodies.size(); ++i)
      rs.push_back(rel("2." + std::to_string(9 - i), {}, lines(c.bodies[i], "line ")));
    ReleaseCheck r = evaluate(rs, "1.2", is_linux_asset);
    ASSERT_EQ(r.notes.size(), c.kept + (c.more > 0 ? 1 : 0)) << c.what;
    EXPECT_EQ(r.notes[0].kind, NoteKind::kRelease) << c.what;
    if (c.more > 0) EXPECT_EQ(r.notes.back().text, "... " + std::to_string(c.more) + " more lines") << c.what;
    else EXPECT_NE(r.notes.back().text.rfind("... ", 0), 0u) << c.what;
  }
}

// Runs the check against the local server with QVN_UPDATE_API pointing at it.
class Check : public ::testing::Test {
 protected:
  // An ASSERT failing here stops the test before its body runs, so no case talks to a server that
  // did not start.
  void SetUp() override {
    root = test::fresh_dir("check");
    server = std::make_unique<test::TestServer>(root, false);
    ASSERT_TRUE(server->running());
  }
  // Unset after each test so a later test does not reach a server that is gone.
  void TearDown() override { ::unsetenv("QVN_UPDATE_API"); }
  // The server serves this file as /files/releases.json.
  void serve(const std::string& text) { std::ofstream(root + "/releases.json") << text; }
  void point_at(const std::string& path) { ::setenv("QVN_UPDATE_API", server->url(path).c_str(), 1); }
  std::string root;
  std::unique_ptr<test::TestServer> server;
};

TEST_F(Check, ApiUrlFromTheEnvironment) {
  // Starts true so the call must clear it.
  bool local = true;
  ::unsetenv("QVN_UPDATE_API");
  // Unset, the built-in URL is used and is not local.
  EXPECT_EQ(api_url(&local), kApiUrl);
  EXPECT_FALSE(local);
  struct Case {
    const char* value;
    bool local;
  } cases[] = {{"http://127.0.0.1:8080/r", true}, {"https://LocalHost/r", true}, {"http://127.0.0.2/r", false},
               {"https://api.github.com/x", false}, {"not a url", false}};
  for (const Case& c : cases) {
    ::setenv("QVN_UPDATE_API", c.value, 1);
    EXPECT_EQ(api_url(&local), c.value);
    EXPECT_EQ(local, c.local) << c.value;
  }
  ::setenv("QVN_UPDATE_API", "", 1);
  EXPECT_EQ(api_url(&local), kApiUrl);
}

// The check's wait bound is kCheckTimeoutMs unless QVN_UPDATE_CHECK_MS sets another, and it
// bounds the head of the answer: a server trickling its head ends the check within it.
TEST_F(Check, WaitBoundFromTheEnvironment) {
  test::EnvGuard env("QVN_UPDATE_CHECK_MS", nullptr);
  // Unset, and likewise set to 0, the default bound applies.
  EXPECT_EQ(check_timeout_ms(), kCheckTimeoutMs);
  env.set("QVN_UPDATE_CHECK_MS", "0");
  EXPECT_EQ(check_timeout_ms(), kCheckTimeoutMs);
  env.set("QVN_UPDATE_CHECK_MS", "700");
  EXPECT_EQ(check_timeout_ms(), 700);
  // The server trickles its headers 100 ms apart; the check fails with a timeout instead of
  // waiting for the whole head.
  point_at("/trickleheaders?ms=100");
  const auto t0 = std::chrono::steady_clock::now();
  const ReleaseCheck r = check("1.2", nullptr);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error.english(), "timed out waiting for 127.0.0.1");
  EXPECT_LT(took, std::chrono::milliseconds(700 + 4000));  // room for a busy machine
}

TEST_F(Check, FetchesAndJudgesTheList) {
  serve("[" + release_json("v1.3", asset_json("Vantorell-1.3-x86_64.AppImage", server->url("/files/a"), 42, kDigest)) +
        "]");
  point_at("/files/releases.json?per_page=20");
  ReleaseCheck r = check("1.2", nullptr);
  ASSERT_TRUE(r.ok) << r.error.english();
  EXPECT_TRUE(r.available);
  EXPECT_EQ(r.tag, "v1.3");
  EXPECT_EQ(r.asset.size, 42);
  // The server's log of requests must show the User-Agent with the running version and the two API
  // headers.
  std::string seen = server->requests();
  for (const char* h : {"User-Agent: Vantorell-Launcher/1.2\n", "Accept: application/vnd.github+json\n",
                        "X-GitHub-Api-Version: 2022-11-28\n"})
    EXPECT_NE(seen.find(h), std::string::npos) << h << seen;
}

TEST_F(Check, FailuresCarryTheReleasesPage) {
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"/status/403?message=API+rate+limit+exceeded", "HTTP 403 from 127.0.0.1 (rate limited? try again later)"},
      {"/status/200?message=Moved", "unexpected answer from the update server: Moved"},
      {"/files/garbage.txt", "the update server sent invalid JSON"},
      {"/cut/releases.json", "truncated body from 127.0.0.1"},
  };
  serve("[" + release_json("1.3", "") + "]");
  std::ofstream(root + "/garbage.txt") << "<html>";
  for (const Case& c : cases) {
    point_at(c.path);
    ReleaseCheck r = check("1.2", nullptr);
    EXPECT_FALSE(r.ok) << c.path;
    EXPECT_EQ(r.error.english(), c.error) << c.path;
    // Every failure still reports the general releases page and the running version.
    EXPECT_EQ(r.page, kReleasesPage);
    EXPECT_EQ(r.current, "1.2");
  }
  // Loopback is allowed only through QVN_UPDATE_API naming it: a redirect elsewhere is not.
  ::setenv("QVN_UPDATE_API", server->url("/redirect/302?to=http://example.org/x").c_str(), 1);
  EXPECT_EQ(check("1.2", nullptr).error.english(), "refusing to connect to http://example.org (redirect)");
}

// What --update-check prints of the server's texts reaches a terminal without its control
// bytes: an escape sequence cannot clear the screen, set the title or fake a line.
TEST_F(Check, ConsoleAnswerCarriesNoControlBytes) {
  // The release name carries ESC and BEL, and the body a carriage return, ESC and U+009B; each of
  // these comes out as a single '?', so the spoofed text stays on the same line.
  serve(R"([{"tag_name":"v1.3","name":"Big\u001b]0;owned\u0007","draft":false,"prerelease":false,)"
        R"("html_url":"https://github.com/x/y/releases/tag/v1.3","assets":[)" +
        asset_json("Vantorell-1.3-x86_64.AppImage", server->url("/files/a"), 42, kDigest) +
        R"(],"body":"Fixed\rupdate check failed: spoofed line\u001b[2J\n- item \u009b31m"}])");
  point_at("/files/releases.json");
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The summary shows the 42-byte size as "42 B" and the checksum in lowercase.
  EXPECT_EQ(console_check("1.2", out), 0);
  std::rewind(out);
  std::string text;
  for (int c; (c = std::fgetc(out)) != EOF;) text += char(c);
  std::fclose(out);
  EXPECT_EQ(text, "update available: v1.3 (Vantorell-1.3-x86_64.AppImage, 42 B, sha256 " + std::string(64, 'a') +
                      ")\n== v1.3 - Big?]0;owned? ==\nFixed?update check failed: spoofed line?[2J\n- item ?31m\n");

  // Inside a Flatpak: the same answer and notes, then where updates come from.
  out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  // The third argument marks a Flatpak install, which adds one closing line.
  EXPECT_EQ(console_check("1.2", out, true), 0);
  std::rewind(out);
  std::string store;
  for (int c; (c = std::fgetc(out)) != EOF;) store += char(c);
  std::fclose(out);
  EXPECT_EQ(store, text +
                       "This launcher is installed as a Flatpak: updates come from the software centre (or "
                       "\"flatpak update\"), not from here.\n");

  // An asset whose name carries control bytes is no build of ours.
  EXPECT_FALSE(is_linux_asset("Vantorell-1.3\x1b[2J-x86_64.AppImage"));
  EXPECT_FALSE(is_linux_asset("Vantorell-1.3-\n-x86_64.AppImage"));
}

// Valid UTF-8 passes, U+00A0 included; a tab becomes a space, and each C0 control, DEL or C1
// control becomes one '?'. In invalid UTF-8 each byte of the bad sequence becomes '?': a lone 0x9b
// or a cut two-byte lead gives one, a cut three-byte form or an overlong pair two, an encoded
// surrogate three and a lead byte above f4 with its tail four.
TEST(Notes, TerminalText) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\tb\x1b[0m\x7f\r\n", "a b?[0m???"},
      {"c1 \xc2\x9b" "31m \xc2\x85 \xc2\xa0", "c1 ?31m ? \xc2\xa0"},  // U+009B CSI, U+0085 NEL; U+00A0 stays
      {"bad \x9b \xc3 \xe2\x82 \xc0\xaf \xed\xa0\x80 \xf5\x80\x80\x80", "bad ? ? ?? ?? ??? ????"},
  };
  for (const auto& c : cases) EXPECT_EQ(terminal_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qvn::update
