#include "net/report.h"
#include "common/testing/env_guard.h"
#include "common/testing/temp_folder.h"
#include "common/testing/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace qvn::net {
namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
constexpr std::uint64_t kOwnId = 1234567890123456789ull;

RedactionFacts facts() {
  RedactionFacts f;
  f.secret = kSecret;
  f.account_id = kOwnId;
  f.homes = {"/home/bob", "/srv/Users/bob/"};
  f.users = {"bob", "bo"};
  f.hosts = {"deck-42"};
  return f;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

TEST(Redact, TableOfLogLines) {
  struct Case {
    std::string line;
    std::string want;
  };
  const Case cases[] = {
      // the secret, in any case and inside longer hex runs
      {"secret=" + kSecret, "secret=<secret>"},
      {"SECRET " + upper(kSecret) + " end", "SECRET <secret> end"},
      {"ff" + kSecret + "00", "ff<secret>00"},
      {"x" + kSecret.substr(0, 63), "x" + kSecret.substr(0, 63)},  // no word start, one short
      // the home folder, in another case and with backslashes
      {"open /home/bob/saves/a.bin", "open $HOME/saves/a.bin"},
      {"open \\home\\bob\\saves", "open $HOME\\saves"},
      {"open /HOME/Bob/x", "open $HOME/x"},
      {"C:\\srv\\users\\BOB\\game", "C:$HOME\\game"},
      {"/home/bobby/x", "$HOMEby/x"},  // a path matches as a prefix: more is hidden, never less
      // user and computer names, whole words only; two-letter names are never replaced
      {"bob: hello", "<user>: hello"},
      {"/Users/bob", "/Users/<user>"},
      {"bobby and bob_x and xbob", "bobby and bob_x and xbob"},
      {"Bob is not bob", "Bob is not <user>"},
      {"bo went home", "bo went home"},
      {"host deck-42 up; deck-420 not", "host <pc> up; deck-420 not"},
      {"DECK-42 and Deck-42", "<pc> and <pc>"},  // a host name in any letter case
      // long hex runs
      {"sha " + std::string(40, 'a'), "sha <hex>"},
      {"sha " + std::string(31, 'a'), "sha " + std::string(31, 'a')},
      {"k=" + std::string(32, 'F') + ",", "k=<hex>,"},
      {"k=" + std::string(40, 'a') + "g", "k=" + std::string(40, 'a') + "g"},
      {"_" + std::string(40, 'a'), "_" + std::string(40, 'a')},
      // account ids: the player's own stays, another becomes <id>, short numbers stay
      {"me 1234567890123456789 them 9876543210987654321", "me 1234567890123456789 them <id>"},
      {"n=12345678901234 m=123456789012345", "n=12345678901234 m=<id>"},
      {"id 123456789012345x", "id 123456789012345x"},
      // IPv4 addresses, with ports, loopback and 0.0.0.0 kept
      {"peer 192.168.1.20:3658 joined", "peer <ip> joined"},
      {"to 8.8.8.8:53.", "to <ip>."},
      {"to 8.8.8.8.", "to <ip>."},
      {"(203.0.113.7)", "(<ip>)"},
      {"bind 127.0.0.1:8080 ok", "bind 127.0.0.1:8080 ok"},
      {"bind 0.0.0.0 and 0.0.0.0:3658", "bind 0.0.0.0 and 0.0.0.0:3658"},
      {"1270.0.0.1 12.0.0.1", "1270.0.0.1 <ip>"},
      {"1.2.3.4.5", "1.2.3.4.5"},
      {"version 1.2.3 build 4", "version 1.2.3 build 4"},
      {"v1.2.3 and 10.2.3", "v1.2.3 and 10.2.3"},  // dotted versions stay
      {"v1.2.3.4", "v<ip>"},                        // a four-part one may go: never less hidden
      // glued to a word
      {"peer_203.0.113.5 at203.0.113.6:99", "peer_<ip> at<ip>"},
      {"x127.0.0.1", "x127.0.0.1"},
      // IPv6, with brackets, ports, zones and embedded IPv4; loopback and unspecified kept
      {"[2001:db8::1]:3658", "[<ip>]:3658"},
      {"from fe80::1ff:fe23:4567:890a%eth0.", "from <ip>."},
      {"::ffff:198.51.100.7 ok", "<ip> ok"},
      {"2001:0DB8:85A3:0000:0000:8A2E:0370:7334", "<ip>"},
      {"peer=2001:db8::2,", "peer=<ip>,"},
      {"bind [::1]:8080 and :: and ::ffff:127.0.0.1", "bind [::1]:8080 and :: and ::ffff:127.0.0.1"},
      {"at 12:34:56, mac 00:1a:2b:3c:4d:5e, std::string", "at 12:34:56, mac 00:1a:2b:3c:4d:5e, std::string"},
      {"a=10.0.0.1:", "a=<ip>:"},
      {"ip=10.0.0.1\n10.0.0.2", "ip=<ip>\n<ip>"},
      {"", ""},
  };
  const RedactionFacts f = facts();
  for (const Case& c : cases) EXPECT_EQ(redact_log(c.line, f), c.want) << c.line;
}

TEST(Redact, NoFactsStillScans) {
  RedactionFacts none;
  EXPECT_EQ(redact_log("a 1.2.3.4 b " + kSecret, none), "a <ip> b <hex>");
  // Without an account of our own, every long number is someone else's.
  EXPECT_EQ(redact_log("123456789012345", none), "<id>");
}

TEST(Redact, MachineFactsFromTheEnvironment) {
  qvn::test::EnvGuard env("HOME", "/tmp/qvn-home\x01x");
  env.set("USER", "zyxwv");
  Identity id;
  id.secret = kSecret;
  id.account_id = kOwnId;
  RedactionFacts f = redaction_facts(id);
  // Sanitised as the log is, so they match the sanitised log.
  EXPECT_EQ(f.homes.front(), "/tmp/qvn-home?x");
  EXPECT_EQ(f.users.front(), "zyxwv");
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  std::string line = std::string("zyxwv@") + host + " in /tmp/qvn-home?x/a";
  std::string want = std::string("<user>@") + (std::string(host).size() > 2 ? "<pc>" : host) + " in $HOME/a";
  EXPECT_EQ(redact_log(line, id), want);
}

// The run log of one test, in a folder of its own.
struct TempFile {
  qvn::test::TempFolder folder{"report"};
  std::string path = folder / "last_run.log";
  void write(const std::string& data) const { (void)qvn::test::write_text(path, data); }
};

// Numbered lines of 100 bytes each ("line 000001 xxx...\n").
std::string lines(std::size_t bytes) {
  std::string out;
  for (std::size_t n = 0; out.size() < bytes; ++n) {
    char head[16];
    std::snprintf(head, sizeof head, "line %06zu ", n);
    std::string l = head;
    l.resize(99, 'x');
    out += l + "\n";
  }
  out.resize(bytes);
  return out;
}

TEST(LogTail, CutAtALineStartAndSanitised) {
  TempFile f;
  f.write(lines(200 * 1024));
  std::string tail = log_tail_text(f.path, kReportLogBytes);
  EXPECT_LE(tail.size(), kReportLogBytes);
  EXPECT_GT(tail.size(), kReportLogBytes - 100);
  EXPECT_EQ(tail.substr(0, 5), "line ");
  EXPECT_EQ(tail.back(), '\n');

  f.write(lines(100 * 1024));
  EXPECT_EQ(log_tail_text(f.path, kReportLogBytes), lines(100 * 1024));

  // A cut tail without a line feed has no line start: nothing is sent.
  f.write(std::string(kReportLogBytes + 10, 'a'));
  EXPECT_EQ(log_tail_text(f.path, kReportLogBytes), "");

  f.write(std::string("tab\tcr\r\nbell\x07 caf\xc3\xa9 del\x7f nul") + '\0' + "!");
  EXPECT_EQ(log_tail_text(f.path, kReportLogBytes), "tab\tcr\r\nbell? caf?? del? nul?!");
}

TEST(LogTail, MissingFolderAndFifoGiveNothing) {
  TempFile f;
  EXPECT_EQ(log_tail_text(f.path, kReportLogBytes), "");
  EXPECT_EQ(log_tail_text(f.folder.path(), kReportLogBytes), "");
  ASSERT_EQ(::mkfifo(f.path.c_str(), 0600), 0);
  EXPECT_EQ(log_tail_text(f.path, kReportLogBytes), "");  // returns at once, no writer needed
}

// Only the log file itself is read: a link in its place or in place of its folder, or a second
// name of a file elsewhere, gives nothing and says why, so nothing of the other file is sent.
TEST(LogTail, LinksAndSecondNamesGiveNothing) {
  TempFile f;
  const std::string secret = f.folder.path() + "/secret.txt";
  std::ofstream(secret) << "password line\n";
  const std::string logs = f.folder.path() + "/logs";
  const std::string other = f.folder.path() + "/other";
  ::mkdir(logs.c_str(), 0700);
  ::mkdir(other.c_str(), 0700);
  std::ofstream(other + "/last_run.log") << "from another folder\n";
  const std::string log = logs + "/last_run.log";
  const struct {
    const char* name;
    int (*make)(const std::string& secret, const std::string& logs, const std::string& other);
  } cases[] = {
      {"link to a file", [](const std::string& s, const std::string& l, const std::string&) {
         return ::symlink(s.c_str(), (l + "/last_run.log").c_str());
       }},
      {"hard link", [](const std::string& s, const std::string& l, const std::string&) {
         return ::link(s.c_str(), (l + "/last_run.log").c_str());
       }},
      {"linked folder", [](const std::string&, const std::string& l, const std::string& o) {
         return ::rmdir(l.c_str()) | ::symlink(o.c_str(), l.c_str());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(secret, logs, other), 0);
    bool missing = true;
    EXPECT_EQ(log_problem(log, &missing).error(), kLogNotOurs);
    EXPECT_FALSE(missing);
    EXPECT_EQ(log_tail_text(log, kReportLogBytes), "");
    EXPECT_EQ(report_log(log, Identity{}).find("password"), std::string::npos);
    ::unlink(log.c_str());
    ::unlink(logs.c_str());
    ::mkdir(logs.c_str(), 0700);
  }
  // A plain log of its own is read; no log at all is missing, not a problem of its kind.
  std::ofstream(log) << "played\n";
  EXPECT_TRUE(log_problem(log));
  EXPECT_EQ(log_tail_text(log, kReportLogBytes), "played\n");
  ::unlink(log.c_str());
  bool missing = false;
  EXPECT_EQ(log_problem(log, &missing).error(), std::strerror(ENOENT));
  EXPECT_TRUE(missing);
}

TEST(OsLine, Shapes) {
  EXPECT_EQ(macos_description("14.5", "23.5.0", "arm64"), "macOS 14.5 (Darwin 23.5.0, arm64)");
  EXPECT_EQ(macos_description("", "23.5.0", "arm64"), "macOS (Darwin 23.5.0, arm64)");
  EXPECT_EQ(linux_description("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64", "x86_64"),
            "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64, x86_64)");
  EXPECT_EQ(linux_description("", "6.1", "aarch64"), "Linux (Linux 6.1, aarch64)");
  EXPECT_EQ(os_release_pretty_name("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME='Steam OS'"), "Steam OS");
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=Arch"), "Arch");
  EXPECT_EQ(os_release_pretty_name("PRETTY_NAME=\"say \\\"hi\\\"\""), "say \"hi\"");
  EXPECT_EQ(os_release_pretty_name("NAME=x\n"), "");
  std::string os = os_description();
  EXPECT_NE(os.find(" (Linux "), std::string::npos) << os;
}

TEST(Report, LogPreviewAndMessageCarryTheSameTexts) {
  TempFile f;
  f.write("start\nsecret " + kSecret + " from 93.184.216.34:443\n");
  Identity id;
  id.ok = true;
  id.secret = kSecret;
  id.account_id = kOwnId;
  std::string log = report_log(f.path, id);
  EXPECT_EQ(log.substr(0, 4), "OS: ");
  EXPECT_NE(log.find("\n\nstart\nsecret <secret> from <ip>\n"), std::string::npos) << log;
  EXPECT_EQ(log.find(kSecret), std::string::npos);

  BugReport r = make_bug_report("  it froze, my key is " + upper(kSecret) + "\n", log, id, "launcher Dec 13 2026");
  EXPECT_EQ(r.note, "it froze, my key is <secret>");
  // The heading gives the tail's own size (a few bytes: 1 KB), not the most a report may carry.
  EXPECT_EQ(report_preview(r), "Note:\n" + r.note + "\n\nLog (1 KB, redacted):\n" + log);
  // No log yet: the system line alone, and the heading says so rather than promising a tail.
  TempFile none;
  const std::string os_only = report_log(none.path, id);
  EXPECT_EQ(report_preview(make_bug_report("x", os_only, id, "v")),
            "Note:\nx\n\nLog (none: the game has not written one):\n" + os_only);
  Json m = bug_report_message(r);
  EXPECT_EQ(m.dump(), Json(m).dump());
  EXPECT_EQ(m.get("op").as_string(), "bug_report");
  EXPECT_EQ(m.get("rid").integer(), 2);
  EXPECT_EQ(m.get("text").as_string(), r.note);
  EXPECT_EQ(m.get("log").as_string(), log);
  EXPECT_EQ(m.get("version").as_string(), "launcher Dec 13 2026");

  // No log: the OS line only.
  EXPECT_EQ(report_log(f.folder.path() + "/none.log", id), "OS: " + os_description() + "\n");
  EXPECT_EQ(report_version_text().substr(0, 9), "launcher ");
  EXPECT_EQ(report_version_text().size(), 9u + 11u);
}

TEST(Report, Judging) {
  auto parse = [](const char* text) {
    Json j;
    EXPECT_TRUE(Json::parse(text, &j)) << text;
    return j;
  };
  struct Case {
    const char* hello;  // null: no answer
    const char* report;
    bool ok;
    const char* message;
    int left;
  };
  const Case cases[] = {
      {nullptr, nullptr, false, "no answer from the server within 10 s", -1},
      {R"({"rid":1,"err":2153057287})", nullptr, false,
       "server refused the login: the lobby knows this account with a different secret (identity.ini replaced?)", -1},
      {R"({"rid":1})", R"({"rid":2})", false, "this server does not take bug reports", -1},
      {R"({"rid":1,"verified":1})", R"({"rid":2})", false, "this server does not take bug reports", -1},
      {R"({"rid":1,"verified":true})", nullptr, false, "no answer to the report (the server may be out of date)", -1},
      {R"({"rid":1,"verified":true})", R"({"rid":2,"err":2153057282})", false,
       "The server refused the report (empty or too long).", -1},
      {R"({"rid":1,"verified":true})", R"({"rid":2,"err":2153057290,"left":0})", false,
       "Daily report limit reached; please try again tomorrow.", 0},
      {R"({"rid":1,"verified":true})", R"({"rid":2,"err":2153057289})", false,
       "report failed: not found (no player with that code, or the request is gone)", -1},
      {R"({"rid":1,"verified":true})", R"({"rid":2,"id":17,"left":4})", true, "Report #17 sent. Thank you!", 4},
      {R"({"rid":1,"verified":true})", R"({"rid":2,"left":"many"})", true, "Report #0 sent. Thank you!", 0},
      // A count below zero is no count: the page shows none rather than "0 left".
      {R"({"rid":1,"verified":true})", R"({"rid":2,"id":3,"left":-1})", true, "Report #3 sent. Thank you!", -1},
  };
  for (const Case& c : cases) {
    Json hello = c.hello ? parse(c.hello) : Json();
    Json report = c.report ? parse(c.report) : Json();
    BugResult r = judge_bug_answers(c.hello ? &hello : nullptr, c.report ? &report : nullptr);
    EXPECT_EQ(r.ok, c.ok) << c.message;
    EXPECT_EQ(r.message.english(), c.message);
    EXPECT_EQ(r.left, c.left) << c.message;
  }
}

}  // namespace
}  // namespace qvn::net
