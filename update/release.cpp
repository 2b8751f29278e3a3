/*
 * Fetches the release list as JSON over HTTP, turns it into Release records, and picks the newest
 * release newer than the running version that has a matching build, along with the notes of all
 * newer releases as display lines. check builds the request, passes the body to parse_releases and
 * the result to evaluate. console_check prints that outcome and passes server text through
 * terminal_text. parse_version, compare and str give dotted versions of up to four numbers an
 * order and a printed form.
 */
#include "update/release.h"

#include "common/env.h"
#include "common/i18n.h"
#include "net/json.h"
#include "update/http.h"
#include "update/page_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <iterator>

namespace qvn::update {

using net::Json;

namespace {

// A 16 MiB cap on the list's body, passed to get_string.
constexpr std::size_t kListLimit = 16u << 20;

std::string string_member(const Json& o, std::string_view key) {
  const Json& v = o.get(key);
  return std::string(v.as_string());
}

std::string digest_of(const Json& v) {
  // Accepts only "sha256:" followed by exactly 64 hex digits, folding upper case to lower, so
  // Asset::sha256 is always either 64 lower-case digits or empty.
  if (!v.as_string().starts_with("sha256:")) return {};
  std::string hex(v.as_string().substr(7));
  if (hex.size() != 64) return {};
  for (char& c : hex) {
    if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  }
  return hex;
}

Asset asset_of(const Json& o) {
  Asset a;
  a.name = string_member(o, "name");
  a.url = string_member(o, "browser_download_url");
  const Json& size = o.get("size");
  // size keeps its default of -1 unless the member is a JSON number.
  if (size.kind == Json::kNumber) a.size = size.integer();
  a.sha256 = digest_of(o.get("digest"));
  return a;
}

}  // namespace

std::string api_url(bool* local) {
  *local = false;
  const char* env = std::getenv("QVN_UPDATE_API");
  // An empty QVN_UPDATE_API counts as unset.
  if (!env || !*env) return std::string(kApiUrl);
  http::Url u;
  *local = http::parse_url(env, u) && (u.host == "127.0.0.1" || u.host == "localhost");
  return env;
}

std::vector<std::string> headers(std::string_view version, std::string_view accept) {
  return {"User-Agent: Vantorell-Launcher/" + std::string(version), "Accept: " + std::string(accept)};
}

qvn::Result<std::vector<Release>> parse_releases(std::string_view text) {
  Json doc;
  if (!Json::parse(text, &doc)) return Failure{tr_text("the update server sent invalid JSON")};
  if (doc.kind != Json::kArray) {
    // An answer that is not an array, such as an error object, is shown through its message, cut
    // to 160 bytes with control bytes and DEL turned into blanks.
    if (std::string msg = string_member(doc, "message"); !msg.empty()) {
      msg.resize(std::min<std::size_t>(msg.size(), 160));
      for (char& c : msg)
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = ' ';  // keep the error one line
      // TRANSLATORS: %s is the update server's own message.
      return Failure{tr_text("unexpected answer from the update server: %s", msg)};
    }
    return Failure{tr_text("unexpected answer from the update server")};
  }
  std::vector<Release> out;
  for (const Json& o : doc.items()) {
    if (o.kind != Json::kObject) continue;
    Release r;
    r.tag = string_member(o, "tag_name");
    r.name = string_member(o, "name");
    r.body = string_member(o, "body");
    r.page = string_member(o, "html_url");
    // Only a JSON boolean true counts; a string "true" or a missing member leaves the release as
    // neither draft nor prerelease.
    r.draft = o.get("draft").kind == Json::kBool && o.get("draft").boolean;
    r.prerelease = o.get("prerelease").kind == Json::kBool && o.get("prerelease").boolean;
    r.version = parse_version(r.tag);
    for (const Json& a : o.get("assets").items())
      if (a.kind == Json::kObject) r.assets.push_back(asset_of(a));
    out.push_back(std::move(r));
  }
  return out;
}

Version parse_version(std::string_view t) {
  Version v;
  // Takes an optional leading v or V, then one to four dot-separated digit runs, each at most
  // 1000000. "v1.2.3" gives {1,2,3,0,ok}. "1.2." fails on the empty run after the dot, "1.2.3.4.5"
  // fails at the fifth part and "1.2-rc" fails at '-'; each failure returns all zeros with ok
  // false.
  if (!t.empty() && (t[0] == 'v' || t[0] == 'V')) t.remove_prefix(1);
  std::int32_t parts[4] = {};
  int n = 0;
  for (;;) {
    std::size_t digits = 0;
    std::int64_t x = 0;
    while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') {
      x = x * 10 + (t[digits] - '0');
      // The check runs inside the loop, so a long run of digits stops at 1000001 before int64
      // could overflow.
      if (x > 1000000) return v;
      ++digits;
    }
    if (digits == 0 || n == 4) return v;
    parts[n++] = std::int32_t(x);
    t.remove_prefix(digits);
    if (t.empty()) break;
    if (t[0] != '.') return v;
    t.remove_prefix(1);
  }
  v = {parts[0], parts[1], parts[2], parts[3], true};
  return v;
}

std::strong_ordering compare(const Version& a, const Version& b) {
  const std::int32_t x[4] = {a.major, a.minor, a.patch, a.build};
  const std::int32_t y[4] = {b.major, b.minor, b.patch, b.build};
  for (int i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] <=> y[i];
  return std::strong_ordering::equal;
}

std::string str(const Version& v) {
  std::string s = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
  // build is printed only when non-zero: {1,2,0,0} prints "1.2.0".
  if (v.build != 0) s += "." + std::to_string(v.build);
  return s;
}

bool is_linux_asset(std::string_view name) {
  // A name with control bytes is nobody's build: it would only carry escape sequences.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  // The prefix and ending together are 26 bytes, so 27 requires at least one byte between them.
  return name.size() >= 27 && name.starts_with("Vantorell-") && name.ends_with("-x86_64.AppImage");
}

ReleaseCheck evaluate(const std::vector<Release>& releases, std::string_view version,
                bool (*is_build)(std::string_view)) {
  ReleaseCheck r;
  r.ok = true;
  r.current = std::string(version);
  r.page = std::string(kReleasesPage);
  // When the running version does not parse, every well-formed release that is neither a draft nor
  // a prerelease counts as newer.
  Version running = parse_version(version);

  std::vector<const Release*> newer;
  for (const Release& rel : releases)
    if (!rel.draft && !rel.prerelease && rel.version.ok && (!running.ok || compare(rel.version, running) > 0))
      newer.push_back(&rel);
  // Sorted newest first; stable, so releases with equal versions keep their order from the list.
  std::stable_sort(newer.begin(), newer.end(),
                   [](const Release* a, const Release* b) { return compare(a->version, b->version) > 0; });
  if (newer.empty()) return r;

  // latest is the newest newer version even when it has no build. The search below then walks down
  // to the first release that has one, so latest and tag can name different releases.
  r.latest = str(newer[0]->version);
  if (!newer[0]->page.empty()) r.page = newer[0]->page;
  for (const Release* rel : newer) {
    auto it = std::find_if(rel->assets.begin(), rel->assets.end(),
                           [&](const Asset& a) { return is_build(a.name) && !a.url.empty(); });
    if (it == rel->assets.end()) continue;
    r.available = true;
    r.tag = rel->tag;
    r.asset = *it;
    if (!rel->page.empty()) r.page = rel->page;
    break;
  }
  // Every release's heading and notes, newest first, at most kMaxNoteLines lines in all: notes
  // of millions of short lines would cost many times their size in memory and on the page.
  std::size_t more = 0;
  for (const Release* rel : newer) {
    // Once the budget is spent, each later release only adds its heading and body line count to
    // `more`.
    if (r.notes.size() >= kMaxNoteLines) {
      more += 1 + count_lines(rel->body);  // its heading and its notes
      continue;
    }
    std::string head = rel->tag;
    if (!rel->name.empty() && rel->name != rel->tag) head += " - " + rel->name;
    r.notes.push_back({NoteKind::kRelease, 0, head});
    std::size_t cut = 0;
    // Passes what is left of the budget after this release's heading; the lines cut from this body
    // go into `more`.
    std::vector<NoteLine> lines = notes_from_markdown(rel->body, kMaxNoteLines - r.notes.size(), &cut);
    more += cut;
    // The placeholder appears only when the body gave no lines and none were cut.
    if (lines.empty() && cut == 0) lines.push_back({NoteKind::kText, 0, "(no release notes)"});
    r.notes.insert(r.notes.end(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
    r.notes.push_back({NoteKind::kBlank, 0, {}});
  }
  while (!r.notes.empty() && r.notes.back().kind == NoteKind::kBlank) r.notes.pop_back();
  // `more` is 0 only when every release's notes fit, so the summary line then stays out.
  if (more > 0) r.notes.push_back({NoteKind::kText, 0, "... " + std::to_string(more) + " more lines"});
  return r;
}

int check_timeout_ms() {
  const auto bound = env_milliseconds("QVN_UPDATE_CHECK_MS", std::chrono::milliseconds(kCheckTimeoutMs), 1);
  return static_cast<int>(bound.count());
}

ReleaseCheck check(std::string_view version, const std::atomic<bool>* cancel) {
  bool local = false;
  http::Request req;
  req.url = api_url(&local);
  req.headers = headers(version, "application/vnd.github+json");
  req.headers.push_back("X-GitHub-Api-Version: 2022-11-28");
  // local from api_url is captured so that update_host_allowed can admit a loopback address set
  // through QVN_UPDATE_API.
  req.allow = [local](const http::Url& u) { return http::update_host_allowed(u, local); };
  req.cancel = cancel;
  req.timeout_ms = check_timeout_ms();
  req.deadline_ms = kCheckDeadlineMs;
  req.max_redirects = 5;

  // ok stays false; current and page are filled so a failed check can still name the version and
  // link the releases page.
  ReleaseCheck failed;
  failed.current = std::string(version);
  failed.page = std::string(kReleasesPage);
  std::string body;
  // The body is capped at kListLimit; a larger or failed transfer returns through res.error.
  http::Response res = http::get_string(std::move(req), &body, kListLimit);
  if (!res.ok) {
    failed.error = res.error;
    return failed;
  }
  const qvn::Result<std::vector<Release>> releases = parse_releases(body);
  if (!releases) {
    failed.error = releases.why();
    return failed;
  }
  return evaluate(*releases, version, is_linux_asset);
}

int console_check(std::string_view version, std::FILE* out, bool flatpak) {
  // No cancel flag, so this blocks until the check ends or its deadline passes.
  ReleaseCheck r = check(version, nullptr);
  std::string v(version);
  if (!r.ok) {
    const std::string why = terminal_text(r.error.shown());
    std::fprintf(out, "%s\n", format_text(tr("update check failed: %s"), why.c_str()).c_str());
    return 1;
  }
  // An empty latest means no release is newer; latest with available false means newer releases
  // exist but none has a build.
  if (r.latest.empty()) {
    std::fprintf(out, "%s\n", format_text(tr("up to date (v%s)"), v.c_str()).c_str());
  } else if (!r.available) {
    const std::string line =
        format_text(tr("v%s is out, but has no Linux build newer than v%s"), r.latest.c_str(), v.c_str());
    std::fprintf(out, "%s\n", line.c_str());
  } else {
    std::fprintf(out, "%s\n",
                 // TRANSLATORS: the tag, the file's name, its size in bytes and its SHA-256 digest ("-"
                 // for none).
                 format_text(tr("update available: %s (%s, %lld B, sha256 %s)"), terminal_text(r.tag).c_str(),
                             terminal_text(r.asset.name).c_str(), static_cast<long long>(r.asset.size),
                             r.asset.sha256.empty() ? "-" : r.asset.sha256.c_str())
                     .c_str());
  }
  // Line by line, so that a line feed inside a note's text cannot make a line of its own.
  std::vector<NoteLine> safe = r.notes;
  // The copy lets each note's text be cleaned on its own before notes_text joins the lines.
  for (NoteLine& l : safe) l.text = terminal_text(l.text);
  std::fputs(notes_text(safe).c_str(), out);
  if (flatpak) std::fprintf(out, "%s\n", store_line().c_str());
  return 0;
}

}  // namespace qvn::update
