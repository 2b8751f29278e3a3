// Bug reports: the player's note plus the redacted end of the last game log, sent to the lobby.
//
// Everything here is pure or reads only local files and system facts (net/lobby_sessions.h sends);
// the page builds its preview with the same functions the sending thread uses, so the preview
// holds exactly the texts that go out. Nothing here logs: the secret, the home folder and the
// names it removes never reach standard error.
#pragma once

#include "common/i18n.h"
#include "common/result.h"
#include "common/text.h"
#include "net/identity.h"
#include "net/json.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::net {

inline constexpr std::size_t kReportLogBytes = 131072;  // the log tail sent with a report
inline constexpr std::size_t kReportNoteBytes = 256;

inline constexpr const char* kLogNotOurs = tr_noop("not a regular file of the user folder");

// Whether the game log at `path` (the user folder's logs/last_run.log) can be read, or why
// not. The log must be a regular file of its own in its folder: a symbolic link in its place
// or in place of its folder (to a key or a password file elsewhere), a file with other names
// elsewhere (hard links), a FIFO or a device gives kLogNotOurs; links are never followed and a
// FIFO is never waited on. `missing` tells that there is no log yet.
Status log_problem(const std::string& path, bool* missing = nullptr);

// The last `max_bytes` of the file at `path`, starting after a line feed when cut, with every
// byte other than tab, line feed, carriage return and 0x20-0x7E replaced by '?'. Empty when the
// log cannot be read (log_problem).
std::string log_tail_text(const std::string& path, std::size_t max_bytes);

// Replaces every byte other than tab, line feed, carriage return and 0x20-0x7E with '?'.
std::string printable_bytes(std::string_view text);

// What the redaction removes, gathered from this machine by redaction_facts().
struct RedactionFacts {
  std::string secret;                 // the identity's secret; empty when none
  std::uint64_t account_id = 0;       // the player's own account: kept in the log
  std::vector<std::string> homes;     // HOME and the password database's home folder
  std::vector<std::string> users;     // USER and the password database's login name
  std::vector<std::string> hosts;     // the host name
};
RedactionFacts redaction_facts(const Identity& id);

// The redaction of a log text, in this order: the secret ("<secret>", any letter case, also
// inside longer runs), the home folders ("$HOME", any case, "/" and "\" alike), the user names
// ("<user>") and host name ("<pc>") as whole words, then one scan replacing at word starts:
// runs of 32+ hex digits ("<hex>"), runs of 15+ decimal digits other than the player's own
// account id ("<id>"), and dotted IPv4 addresses with their port ("<ip>") unless they are
// loopback (127.x) or 0.0.0.0.
std::string redact_log(std::string_view text, const RedactionFacts& facts);
std::string redact_log(std::string_view text, const Identity& id);

// "macOS 14.5 (Darwin 23.5.0, arm64)"; the product version is left out when empty.
std::string macos_description(std::string_view product_version, std::string_view release,
                              std::string_view machine);
// "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-18-amd64, x86_64)"; "Linux" when no name.
std::string linux_description(std::string_view pretty_name, std::string_view release,
                              std::string_view machine);
// The PRETTY_NAME of an os-release text (quotes and escapes removed); empty when absent.
std::string os_release_pretty_name(std::string_view os_release);
// This system's line, built by the function above that fits it.
std::string os_description();

// "OS: " + os_description() + "\n", then "\n" + the redacted log tail when there is one.
std::string report_log(const std::string& log_path, const Identity& id);

// "launcher " + the build date as the compiler writes it ("Dec 13 2026").
std::string report_version_text();

// What one report sends. The note is trimmed; a secret typed or pasted into it is replaced too.
struct BugReport {
  std::string note;
  std::string log;      // report_log()
  std::string version;  // report_version_text()
  bool operator==(const BugReport&) const = default;
};
BugReport make_bug_report(std::string_view note, std::string log, const Identity& id,
                          std::string version = report_version_text());

// The preview shown before sending: the note and the log exactly as they go out.
std::string report_preview(const BugReport& report);
// The console preview (--report-preview): writes to `out` exactly what the page's Preview shows
// for `note` and the log at `log_path`, sends nothing and writes no file. Returns 0, or 1 after
// one line on `err` when the log cannot be read (missing, not a regular file, unreadable).
int print_report_preview(std::string_view note, const std::string& log_path, const Identity& id, std::FILE* out,
                         std::FILE* err);

// The "bug_report" request (rid 2) that follows the login hello.
Json bug_report_message(const BugReport& report);

struct BugResult {
  bool ok = false;
  Text message;         // the sentence for the page
  int left = -1;        // reports left today as the server said; -1 when it did not
};

// Judges the answers to the hello (rid 1) and the report (rid 2); null when an answer never came.
BugResult judge_bug_answers(const Json* hello, const Json* report);

}  // namespace qvn::net
