#include "net/report.h"

#include "common/i18n.h"
#include "common/path.h"
#include "common/settings.h"
#include "net/lobby.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#if defined(__APPLE__)
#include <sys/sysctl.h>
#endif

namespace qvn::net {

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex_digit(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

char fold_path_char(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  if (c == '\\') return '/';
  return c;
}

char fold_case(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

enum class Match { kPath, kWord, kWordAnyCase };

// Replaces every occurrence of `needle` in `text`. Path mode ignores ASCII case and takes "/"
// and "\" as one character; word mode is exact and needs a non-word character (or the text's
// edge) on both sides; WordAnyCase is word mode ignoring ASCII case. Needles of 2 characters or fewer are left alone: they would hit
// everywhere and hide nothing.
std::string replace_all(std::string_view text, std::string_view needle, std::string_view with, Match mode) {
  if (needle.size() <= 2 || text.size() < needle.size()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t last = text.size() - needle.size();
  while (i < text.size()) {
    bool hit = false;
    if (i <= last) {
      if (mode == Match::kPath) {
        hit = fold_path_char(text[i]) == fold_path_char(needle[0]);
        for (std::size_t k = 1; hit && k < needle.size(); ++k)
          hit = fold_path_char(text[i + k]) == fold_path_char(needle[k]);
      } else {
        hit = (i == 0 || !word_char(text[i - 1])) &&
              (i + needle.size() == text.size() || !word_char(text[i + needle.size()]));
        if (mode == Match::kWord) {
          hit = hit && text.compare(i, needle.size(), needle) == 0;
        } else {
          for (std::size_t k = 0; hit && k < needle.size(); ++k) hit = fold_case(text[i + k]) == fold_case(needle[k]);
        }
      }
    }
    if (hit) {
      out += with;
      i += needle.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The distinct non-empty texts among `values`, sanitised as the log is, in their order.
std::vector<std::string> forms(std::initializer_list<const char*> values) {
  std::vector<std::string> out;
  for (const char* v : values) {
    if (!v || !*v) continue;
    std::string f = printable_bytes(v);
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  }
  return out;
}

std::size_t run_length(std::string_view t, std::size_t i, bool (*pred)(char)) {
  std::size_t j = i;
  while (j < t.size() && pred(t[j])) ++j;
  return j - i;
}

// The length of a dotted IPv4 address (with ":port") at `i`, or 0. A dot that is followed by a
// digit continues a longer dotted number ("1.2.3.4.5" is not an address); a dot that ends a
// sentence does not.
std::size_t ipv4_length(std::string_view t, std::size_t i) {
  std::size_t j = i;
  for (int group = 0; group < 4; ++group) {
    if (group > 0) {
      if (j >= t.size() || t[j] != '.') return 0;
      ++j;
    }
    std::size_t n = run_length(t, j, digit);
    if (n < 1 || n > 3) return 0;
    j += n;
  }
  if (j < t.size() && digit(t[j])) return 0;
  if (j + 1 < t.size() && t[j] == '.' && digit(t[j + 1])) return 0;
  if (j + 1 < t.size() && t[j] == ':' && digit(t[j + 1])) j += 1 + run_length(t, j + 1, digit);
  return j - i;
}

bool ipv6_char(char c) { return hex_digit(c) || c == ':' || c == '.'; }

// The length of an IPv6 address at `i` (with a zone such as "%eth0"), or 0, and whether it is
// loopback or unspecified (kept, as 127.x and 0.0.0.0 are). The longest run of hex digits,
// colons and dots that the system's parser takes as an address, after dropping the dots and
// colons that end a sentence.
std::size_t ipv6_length(std::string_view t, std::size_t i, bool* local) {
  std::size_t run = 0;
  while (i + run < t.size() && ipv6_char(t[i + run])) ++run;
  if (run < 2 || run > 45) return 0;  // INET6_ADDRSTRLEN - 1
  std::string_view cand = t.substr(i, run);
  in6_addr a{};
  for (;;) {
    if (std::count(cand.begin(), cand.end(), ':') < 2) return 0;
    if (::inet_pton(AF_INET6, std::string(cand).c_str(), &a) == 1) break;
    if (cand.back() != '.' && cand.back() != ':') return 0;
    cand.remove_suffix(1);
  }
  *local = IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_UNSPECIFIED(&a) || (IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127);
  std::size_t n = cand.size();
  if (i + n + 1 < t.size() && t[i + n] == '%' && (word_char(t[i + n + 1]))) {
    ++n;
    while (i + n < t.size() &&
           (word_char(t[i + n]) || ((t[i + n] == '-' || t[i + n] == '.') && i + n + 1 < t.size() && word_char(t[i + n + 1]))))
      ++n;
  }
  return n;
}

// The final scan: long hex runs, other players' account ids and non-local IP addresses.
std::string redact_tokens(std::string_view t, std::uint64_t own_account) {
  const std::string own = own_account ? u64_str(own_account) : std::string();
  std::string out;
  out.reserve(t.size());
  std::size_t i = 0;
  while (i < t.size()) {
    const bool word_start = i == 0 || !word_char(t[i - 1]);
    // Addresses may be glued to a word ("peer_203.0.113.5", "at203.0.113.6"), but do not begin
    // inside a longer dotted number or another address.
    // An IPv6 address, made of hex letters, may follow "_" but no other letter ("std::x").
    const char before = i == 0 ? ' ' : t[i - 1];
    const bool addr_start = !(digit(before) || before == '.' || before == ':');
    if (addr_start && (before == '_' || !word_char(before)) && (hex_digit(t[i]) || t[i] == ':')) {
      bool local = false;
      if (std::size_t n = ipv6_length(t, i, &local)) {
        out += local ? t.substr(i, n) : std::string_view("<ip>");
        i += n;
        continue;
      }
    }
    if (word_start) {
      auto ends_word = [&](std::size_t end) { return end == t.size() || !word_char(t[end]); };
      std::size_t hex = run_length(t, i, hex_digit);
      if (hex >= 32 && ends_word(i + hex)) {
        out += "<hex>";
        i += hex;
        continue;
      }
      std::size_t dec = run_length(t, i, digit);
      if (dec >= 15 && ends_word(i + dec)) {
        std::string_view number = t.substr(i, dec);
        out += number == own ? number : std::string_view("<id>");
        i += dec;
        continue;
      }
    }
    if (addr_start && digit(t[i])) {
      std::size_t dec = run_length(t, i, digit);
      if (dec >= 1 && dec <= 3) {
        if (std::size_t n = ipv4_length(t, i)) {
          std::string_view addr = t.substr(i, n);
          bool local = (dec == 3 && addr.substr(0, 4) == "127.") || addr.substr(0, 7) == "0.0.0.0";
          out += local ? addr : std::string_view("<ip>");
          i += n;
          continue;
        }
      }
    }
    if (digit(t[i])) {
      // A number that is no token is copied with the dotted digits after it, so that a tail
      // such as "2.3.4.5" inside "1.2.3.4.5" is not taken for an address.
      std::size_t j = i;
      while (j < t.size() && (digit(t[j]) || (t[j] == '.' && j + 1 < t.size() && digit(t[j + 1])))) ++j;
      out.append(t.substr(i, j - i));
      i = j;
      continue;
    }
    out += t[i++];
  }
  return out;
}

// Reads at most `max` bytes of a regular file, never waiting on a FIFO or a device.
bool read_regular_file(const std::string& path, std::size_t max, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  out.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max));
  std::size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return true;
}

}  // namespace

std::string printable_bytes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || u == '\n' || u == '\r' || (u >= 0x20 && u <= 0x7e))) c = '?';
  }
  return out;
}

namespace {

// Opens the log read-only without following a link in its place or its folder's: its
// descriptor, or why not. `st` describes the open file.
Result<int> open_log(const std::string& path, struct stat& st, bool& missing) {
  missing = false;
  const std::size_t slash = path.rfind('/');
  const std::string dir = parent_folder(path);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const auto fail = [&](int e) -> Result<int> {
    missing = e == ENOENT;
    return Failure{e == ELOOP || e == ENOTDIR ? tr_text(kLogNotOurs) : Text::verbatim(std::strerror(e))};
  };
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) return fail(errno);
  const int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  const int open_errno = errno;
  ::close(dfd);
  if (fd < 0) return fail(open_errno);
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(e);
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    ::close(fd);
    return Failure{tr_text(kLogNotOurs)};
  }
  return fd;
}

}  // namespace

Status log_problem(const std::string& path, bool* missing) {
  struct stat st{};
  bool none = false;
  const Result<int> fd = open_log(path, st, none);
  if (missing) *missing = none;
  if (!fd) return Failure{fd.why()};
  ::close(*fd);
  return {};
}

std::string log_tail_text(const std::string& path, std::size_t max_bytes) {
  struct stat st{};
  bool missing = false;
  const Result<int> opened = open_log(path, st, missing);
  if (!opened) return {};
  const int fd = *opened;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t start = size > max_bytes ? size - max_bytes : 0;
  std::string text(static_cast<std::size_t>(size - start), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(start + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (start != 0) {
    std::size_t lf = text.find('\n');
    text.erase(0, lf == std::string::npos ? text.size() : lf + 1);
  }
  return printable_bytes(text);
}

RedactionFacts redaction_facts(const Identity& id) {
  RedactionFacts f;
  f.secret = id.secret;
  f.account_id = id.account_id;
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0) found = nullptr;
  f.homes = forms({std::getenv("HOME"), found ? found->pw_dir : nullptr});
  f.users = forms({std::getenv("USER"), found ? found->pw_name : nullptr});
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  f.hosts = forms({host});
  return f;
}

std::string redact_log(std::string_view text, const RedactionFacts& facts) {
  std::string t(text);
  if (!facts.secret.empty()) t = replace_all(t, facts.secret, "<secret>", Match::kPath);
  for (const auto& home : facts.homes) {
    // "/home/bob/" and "/home/bob" are one folder.
    std::string_view h = home;
    while (h.size() > 1 && (h.back() == '/' || h.back() == '\\')) h.remove_suffix(1);
    t = replace_all(t, h, "$HOME", Match::kPath);
  }
  for (const auto& user : facts.users) t = replace_all(t, user, "<user>", Match::kWord);
  // A host name is one name in any letter case (DNS ignores it): "BOBS-PC" is "bobs-pc".
  for (const auto& host : facts.hosts) t = replace_all(t, host, "<pc>", Match::kWordAnyCase);
  return redact_tokens(t, facts.account_id);
}

std::string redact_log(std::string_view text, const Identity& id) {
  return redact_log(text, redaction_facts(id));
}

std::string macos_description(std::string_view product_version, std::string_view release,
                              std::string_view machine) {
  std::string out = "macOS";
  if (!product_version.empty()) out.append(" ").append(product_version);
  out.append(" (Darwin ").append(release).append(", ").append(machine).append(")");
  return out;
}

std::string linux_description(std::string_view pretty_name, std::string_view release,
                              std::string_view machine) {
  std::string out(pretty_name.empty() ? std::string_view("Linux") : pretty_name);
  out.append(" (Linux ").append(release).append(", ").append(machine).append(")");
  return out;
}

std::string os_release_pretty_name(std::string_view text) {
  std::string value;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_view(text.substr(pos, end - pos));
    pos = end + 1;
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view v = line.substr(kKey.size());
    value.clear();
    if (!v.empty() && (v.front() == '"' || v.front() == '\'')) {
      const char quote = v.front();
      for (std::size_t i = 1; i < v.size() && v[i] != quote; ++i) {
        if (v[i] == '\\' && quote == '"' && i + 1 < v.size()) ++i;
        value += v[i];
      }
    } else {
      value = v;
    }
  }
  return printable_bytes(trim_view(value));
}

std::string os_description() {
  utsname u{};
  const bool have_uname = ::uname(&u) == 0;
  std::string release = have_uname ? u.release : "?";
  std::string machine = have_uname ? u.machine : "?";
#if defined(__APPLE__)
  char version[64] = {};
  size_t len = sizeof version - 1;
  if (::sysctlbyname("kern.osproductversion", version, &len, nullptr, 0) != 0) version[0] = '\0';
  return printable_bytes(macos_description(version, release, machine));
#else
  std::string text;
  if (!read_regular_file("/etc/os-release", 16384, text)) read_regular_file("/usr/lib/os-release", 16384, text);
  return printable_bytes(linux_description(os_release_pretty_name(text), release, machine));
#endif
}

std::string report_log(const std::string& log_path, const Identity& id) {
  std::string out = "OS: " + os_description() + "\n";
  std::string tail = log_tail_text(log_path, kReportLogBytes);
  if (!tail.empty()) {
    out += '\n';
    out += redact_log(tail, id);
  }
  return out;
}

std::string report_version_text() { return std::string("launcher ") + __DATE__; }

BugReport make_bug_report(std::string_view note, std::string log, const Identity& id, std::string version) {
  BugReport r;
  r.note = std::string(trim_view(note));
  if (!id.secret.empty()) r.note = replace_all(r.note, id.secret, "<secret>", Match::kPath);
  r.log = std::move(log);
  r.version = std::move(version);
  return r;
}

std::string report_preview(const BugReport& report) {
  // The log part is the system line, then the redacted tail when the game has written a log.
  const std::size_t blank = report.log.find("\n\n");
  const bool tail = blank != std::string::npos;
  // The size of the tail that goes with the report (a short log says so), in KB rounded up.
  const std::size_t tail_bytes = tail ? report.log.size() - blank - 2 : 0;
  const std::string heading = tail ? format_text(tr("Log (%d KB, redacted):"), static_cast<int>((tail_bytes + 1023) / 1024))
                                   : std::string(tr("Log (none: the game has not written one):"));
  return std::string(tr("Note:")) + "\n" + report.note + "\n\n" + heading + "\n" + report.log;
}

int print_report_preview(std::string_view note, const std::string& log_path, const Identity& id, std::FILE* out,
                         std::FILE* err) {
  // The same checks log_tail_text makes, with the reason: a FIFO is never waited on.
  if (const Status readable = log_problem(log_path); !readable) {
    std::fprintf(err, "%s\n",
                 format_text(tr("report preview: cannot read the game log %s: %s"), printable_bytes(log_path).c_str(),
                             readable.why().shown().c_str())
                     .c_str());
    return 1;
  }
  std::string text = report_preview(make_bug_report(note, report_log(log_path, id), id));
  if (text.empty() || text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), out);
  return 0;
}

Json bug_report_message(const BugReport& report) {
  Json m;
  m["op"] = "bug_report";
  m["rid"] = 2;
  m["text"] = report.note;
  m["log"] = report.log;
  m["version"] = report.version;
  return m;
}

BugResult judge_bug_answers(const Json* hello, const Json* report) {
  BugResult r;
  switch (const LoginAnswer login = judge_login(hello); login.state) {
    case LoginAnswer::State::kNoAnswer: r.message = tr_text("no answer from the server within 10 s"); return r;
    case LoginAnswer::State::kRefused:
      r.message = tr_text("server refused the login: %s", friends_error_text(login.code));
      return r;
    case LoginAnswer::State::kUnverified: r.message = tr_text("this server does not take bug reports"); return r;
    case LoginAnswer::State::kLoggedIn: break;
  }
  if (!report) {
    r.message = tr_text("no answer to the report (the server may be out of date)");
    return r;
  }
  if (report->has("left")) {
    const Json& left = report->get("left");
    std::int64_t n = left.kind == Json::kNumber ? left.integer() : 0;
    // A count below zero is no count: the page then shows none.
    r.left = n < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(n, 1000000));
  }
  std::uint32_t err = lobby_error_code(*report);
  if (err == 0x80550c02) {
    r.message = tr_text("The server refused the report (empty or too long).");
  } else if (err == 0x80550c0a) {
    r.message = tr_text("Daily report limit reached; please try again tomorrow.");
  } else if (err != 0) {
    r.message = tr_text("report failed: %s", friends_error_text(err));
  } else {
    const Json& id = report->get("id");
    r.ok = true;
    r.message = tr_text("Report #%lld sent. Thank you!",
                        static_cast<long long>(id.kind == Json::kNumber ? id.integer() : 0));
  }
  return r;
}

}  // namespace qvn::net
