// The release check: which published release is newer than the running launcher, which of
// them carries the Linux build, and its notes as display lines. `check` blocks (a worker
// thread or the console mode); everything else is pure.
#pragma once

#include "common/result.h"

#include <atomic>
#include <compare>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::update {

// The project's releases: its REST list and the page people are sent to.
inline constexpr std::string_view kApiUrl = "https://api.github.com/repos/vantorell/Vantorell-PC/releases?per_page=20";
inline constexpr std::string_view kReleasesPage = "https://github.com/vantorell/Vantorell-PC/releases";

struct Version {
  std::int32_t major = 0, minor = 0, patch = 0, build = 0;
  bool ok = false;
};

struct Asset {
  std::string name;
  std::string url;
  std::string sha256;      // 64 lower-case hex digits, or empty
  std::int64_t size = -1;  // bytes, -1 when unknown
};

struct Release {
  std::string tag;
  std::string name;
  std::string body;  // Markdown
  std::string page;
  bool draft = false;
  bool prerelease = false;
  Version version;
  std::vector<Asset> assets;
};

// What a line of the notes is: a release's heading, a heading inside its notes, a bullet
// (indented 0..4), plain text, or a blank between blocks.
enum class NoteKind { kRelease, kHeading, kBullet, kText, kBlank };

struct NoteLine {
  NoteKind kind = NoteKind::kText;
  int indent = 0;  // kBullet only
  std::string text;
};

// A release check's findings. A failed check still names the running version and the releases
// page (the page links it), so the outcome is this whole record rather than a Result.
struct ReleaseCheck {
  bool ok = false;
  Text error;  // why the check failed, shown in the language in effect
  std::string current;
  std::string latest;      // newest newer version, empty when none
  bool available = false;  // a newer release with a Linux build exists
  std::string tag;
  Asset asset;
  std::vector<NoteLine> notes;  // every newer release, newest first
  std::string page;
};

// The release list's URL: QVN_UPDATE_API when set, else kApiUrl. *local says whether it names
// this machine (localhost or 127.0.0.1).
std::string api_url(bool* local);
// The request header lines every update request carries, in this order.
std::vector<std::string> headers(std::string_view version, std::string_view accept);

// The whole release check (every redirect, the list included) ends within this bound,
// whatever the server does; each wait (the name's look-up, connecting, every read) also ends
// after kCheckTimeoutMs without a byte.
inline constexpr int kCheckDeadlineMs = 30000;
inline constexpr int kCheckTimeoutMs = 15000;
// The release check's wait bound: kCheckTimeoutMs, or QVN_UPDATE_CHECK_MS for tests (a bad
// value is refused with a line on standard error). The whole check's deadline stays.
int check_timeout_ms();

// Fetches and judges the release list for the running `version`, within kCheckDeadlineMs.
ReleaseCheck check(std::string_view version, const std::atomic<bool>* cancel);

// The releases of the list's JSON text (entries that are no object skipped), or why the text is
// no list.
qvn::Result<std::vector<Release>> parse_releases(std::string_view text);
Version parse_version(std::string_view text);
// `a` against `b`, field by field (`ok` is not looked at).
std::strong_ordering compare(const Version& a, const Version& b);
std::string str(const Version& v);
bool is_linux_asset(std::string_view name);
ReleaseCheck evaluate(const std::vector<Release>& releases, std::string_view version,
                bool (*is_build)(std::string_view name));

// The most note lines a check keeps, all releases together; a line "... N more lines" follows
// them when the notes go on (N counts the text lines left out).
inline constexpr std::size_t kMaxNoteLines = 20000;

// Markdown to plain display lines.
std::string md_inline(std::string_view line);
// At most kMaxNoteLines lines.
std::vector<NoteLine> notes_from_markdown(std::string_view body);
// At most `max_lines` lines; *more is the number of text lines of `body` left out after them.
std::vector<NoteLine> notes_from_markdown(std::string_view body, std::size_t max_lines, std::size_t* more);
// The lines of `text`: its line feeds, plus one for a last line without one.
std::size_t count_lines(std::string_view text);
std::string notes_text(const std::vector<NoteLine>& lines);
// Server text made safe for a terminal: ASCII control bytes (escape sequences included) and
// DEL become "?", a tab a blank, the C1 controls U+0080-U+009F and bytes that are not UTF-8
// "?"; other UTF-8 passes unchanged.
std::string terminal_text(std::string_view text);

// The console check: prints the answer to `out`, every text from the server through
// terminal_text; the process exit code (0, or 1 when it failed). `flatpak`: the launcher runs
// as a Flatpak, and the answer ends with the line saying the software centre updates it.
int console_check(std::string_view version, std::FILE* out, bool flatpak = false);

}  // namespace qvn::update
