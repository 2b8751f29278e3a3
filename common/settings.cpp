/*
 * Reads and writes launcher.ini and finds the user folder from the environment. Each key lives
 * once in kKeys, which pairs a reader that checks or clamps a value into Settings with a writer
 * that formats it back. parse_settings runs each "key = value" line through the matching reader
 * over default Settings, and format_settings walks the same table in order, so a key added there
 * is both read and written. load_settings replaces the whole record, so apply_lobby_override has
 * to run after loading or its run default is lost.
 */
#include "common/settings.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/numbers.h"
#include "common/platform.h"
#include "common/read_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvn {

std::string_view trim_view(std::string_view s) {
  // Only space, tab, CR and LF count as blank. An empty or all-blank input gives an empty view,
  // because b stops at e.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string trim(std::string_view s) { return std::string(trim_view(s)); }

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  // Only an unset variable, an empty value or exactly "0" is off, so "00" or "false" counts as on.
  return v && *v && std::string_view(v) != "0";
}

std::string data_dir_under(std::string_view home) {
  auto strip = [](std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
  };
  // A relative XDG_DATA_HOME is ignored and the home folder is used instead. For example, "/x/"
  // gives "/x/Vantorell".
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return strip(x) + "/Vantorell";
  return strip(std::string(home)) + std::string(platform::kPlatform.user_dir_suffix);
}

std::string user_dir() {
  if (const char* d = std::getenv("QVN_USER_DIR"); d && *d) return d;
  const char* home = std::getenv("HOME");
  // Without HOME the folder is relative to the working directory.
  return data_dir_under(home && *home ? home : ".");
}

std::string home_dir() {
  const char* home = std::getenv("HOME");
  struct stat st;
  // stat follows symbolic links, so a link to a folder is accepted.
  if (home && home[0] == '/' && ::stat(home, &st) == 0 && S_ISDIR(st.st_mode)) return home;
  return "/";
}

std::string flatpak_id() {
  const char* v = std::getenv("FLATPAK_ID");
  // Any character outside the allowed set empties the whole id rather than trimming it.
  if (!v || !*v || std::strlen(v) > 255) return {};
  for (const char* c = v; *c; ++c)
    if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '_' && *c != '-') return {};
  return v;
}

std::string native_user_dir_note() {
  if (flatpak_id().empty()) return {};
  if (const char* d = std::getenv("QVN_USER_DIR"); d && *d) return {};
  const std::string now = user_dir();
  struct stat st;
  // The note is only for a user folder that has no launcher.ini yet.
  if (::stat((now + "/launcher.ini").c_str(), &st) == 0) return {};
  const char* home = std::getenv("HOME");
  // This builds the native folder as data_dir_under would without XDG_DATA_HOME, since inside the
  // sandbox that variable points at the application's own folder. Here a lone "/" is kept.
  std::string old = home && *home ? home : ".";
  while (old.size() > 1 && old.back() == '/') old.pop_back();
  old += platform::kPlatform.user_dir_suffix;
  // When both paths match, there is no other folder to point to.
  if (old == now) return {};
  return format_text(tr("Running as a Flatpak, the launcher keeps its settings and saves in %s. A launcher installed "
                        "without Flatpak kept them in %s: copy launcher.ini and the saves folder from there to keep "
                        "them."),
                     now.c_str(), old.c_str());
}

namespace {

bool known_launcher_language(const std::string& v) {
  // An unknown code reads as empty, which means the system's language.
  for (const Language& l : launcher_languages())
    if (v == l.code) return true;
  return false;
}

// The comparison is exact, so "True" or "yes" read as false. Values arrive already trimmed.
bool truthy(const std::string& v) { return v == "1" || v == "true"; }

int clamp_int(const std::string& v, int lo, int hi) { return clamped_int(v, lo, hi); }

// One key of launcher.ini: its name, how its value is read over the settings, and its value as
// written (none: the key is left out of the file).
struct Key {
  std::string_view name;
  // Plain function pointers need captureless lambdas, which lets kKeys be constexpr.
  void (*read)(Settings& s, const std::string& v);
  std::optional<std::string> (*write)(const Settings& s);
};

template <bool Settings::*kField>
std::optional<std::string> flag_of(const Settings& s) {
  // Writes "true" or "false", which truthy reads back.
  return s.*kField ? "true" : "false";
}

// A key of a plain true/false flag.
template <bool Settings::*kField>
constexpr Key flag(std::string_view name) {
  // The field comes from the template argument, so the lambda captures nothing and converts to a
  // function pointer.
  return {name, [](Settings& s, const std::string& v) { s.*kField = truthy(v); }, flag_of<kField>};
}

template <std::string Settings::*kField>
std::optional<std::string> text_of(const Settings& s) {
  return s.*kField;
}

template <int Settings::*kField>
std::optional<std::string> number_of(const Settings& s) {
  return std::to_string(s.*kField);
}

// Every key, in the order the file is written.
constexpr Key kKeys[] = {
    {"dump", [](Settings& s, const std::string& v) { s.dump = v; }, text_of<&Settings::dump>},
    {"saves",
     [](Settings& s, const std::string& v) {
       s.saves = v;
       // saves_chosen's reader only ORs, so a non-empty saves keeps it true whichever of the two
       // lines comes first in the file.
       if (!v.empty()) s.saves_chosen = true;
     },
     text_of<&Settings::saves>},
    {"saves_chosen", [](Settings& s, const std::string& v) { s.saves_chosen = s.saves_chosen || truthy(v); },
     flag_of<&Settings::saves_chosen>},
    flag<&Settings::uhd>("uhd"),
    {"renderer", [](Settings& s, const std::string& v) { s.renderer = (v == "gl" || v == "gpu") ? v : "auto"; },
     text_of<&Settings::renderer>},
    flag<&Settings::vsync>("vsync"),
    flag<&Settings::fsr>("fsr"),
    {"sharpening", [](Settings& s, const std::string& v) { s.sharpening = clamp_int(v, 0, 100); },
     number_of<&Settings::sharpening>},
    {"render_res",
     [](Settings& s, const std::string& v) {
       // Any other value, misspellings included, falls back to "native".
       s.render_res = (v == "720p" || v == "1440p" || v == "2160p" || v == "window") ? v : "native";
     },
     text_of<&Settings::render_res>},
    flag<&Settings::fullscreen>("fullscreen"),
    {"width", [](Settings& s, const std::string& v) { s.width = clamp_int(v, 320, 16384); },
     number_of<&Settings::width>},
    {"height", [](Settings& s, const std::string& v) { s.height = clamp_int(v, 180, 16384); },
     number_of<&Settings::height>},
    {"language", [](Settings& s, const std::string& v) { s.language = v; }, text_of<&Settings::language>},
    // A lobby equal to this run's default is written as the default: a run's replacement
    // (apply_lobby_override) never reaches the file.
    {"lobby", [](Settings& s, const std::string& v) { s.lobby = v.empty() ? kDefaultLobby : v; },
     [](const Settings& s) -> std::optional<std::string> {
       return s.lobby == s.run_default_lobby ? std::string(kDefaultLobby) : s.lobby;
     }},
    {"name", [](Settings& s, const std::string& v) { s.name = v.substr(0, 16); }, text_of<&Settings::name>},
    flag<&Settings::upnp>("upnp"),
    {"check_updates", [](Settings& s, const std::string& v) { s.check_updates = !(v == "0" || v == "false"); },
     flag_of<&Settings::check_updates>},
    flag<&Settings::chat>("chat"),
    flag<&Settings::own_camera>("own_camera"),
    {"confirm", [](Settings& s, const std::string& v) { s.confirm = v == "circle"; },
     [](const Settings& s) -> std::optional<std::string> { return s.confirm ? "circle" : "cross"; }},
    flag<&Settings::rumble>("rumble"),
    // The system's language is the default and leaves the key out: a file written before the
    // launcher spoke other languages stays as it was.
    {"launcher_language",
     [](Settings& s, const std::string& v) { s.launcher_language = known_launcher_language(v) ? v : ""; },
     [](const Settings& s) -> std::optional<std::string> {
       // nullopt makes format_settings leave the line out, and parsing then keeps the empty
       // default.
       if (s.launcher_language.empty()) return std::nullopt;
       return s.launcher_language;
     }},
};

void apply_key(Settings& s, const std::string& key, const std::string& v) {
  // Unknown keys are ignored. A key given twice is applied twice, so the last one usually wins.
  for (const Key& k : kKeys)
    if (k.name == key) return k.read(s, v);
}

}  // namespace

Settings parse_settings(std::string_view text) {
  Settings s;
  size_t pos = 0;
  // Using <= reads a last line that has no newline. Empty text yields one empty line, which is
  // skipped.
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    // Trimming also drops a CR, so CRLF files parse the same.
    std::string line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    apply_key(s, trim(std::string_view(line).substr(0, eq)), trim(std::string_view(line).substr(eq + 1)));
  }
  return s;
}

std::string format_settings(const Settings& s) {
  // The header starts with '#', so parsing skips it.
  std::string out = "# VantorellPC Launcher settings\n";
  for (const Key& k : kKeys)
    if (const std::optional<std::string> v = k.write(s)) out.append(k.name).append(" = ").append(*v).append("\n");
  return out;
}

void apply_lobby_override(Settings& s) {
  const char* lobby = std::getenv("QVN_LAUNCHER_LOBBY");
  // When the variable is unset or empty, both the lobby and the run default stay as they are.
  if (!lobby || !*lobby) return;
  // Only a lobby still at the default follows the override; a lobby the user chose stays.
  if (s.lobby == kDefaultLobby) s.lobby = lobby;
  s.run_default_lobby = lobby;
}

Status load_settings(const std::string& path, Settings& s) {
  const FileText file = read_small_file(path);
  // On failure s is untouched. On success it is replaced whole, so defaults fill any key the file
  // lacks.
  if (file.ok) s = parse_settings(file.text);
  // A missing file is not a failure, as on a first run.
  if (file.ok || file.missing) return {};
  return Failure{file.error};
}

Status save_settings(const std::string& path, const Settings& s) {
  return write_file_atomic(path, format_settings(s));
}

Status SettingsFile::write(const Settings& s, bool only_if_changed) {
  // Formatted once: the text compared with the file's is the text written.
  const std::string text = format_settings(s);
  if (only_if_changed) {
    // If the file cannot be read, whether missing, too large or not regular, the write goes ahead.
    const FileText held = read_small_file(path_);
    if (held.ok && held.text == text) return {};
  }
  const Status saved = write_file_atomic(path_, text);
  if (saved) {
    problem_ = {};
    return {};
  }
  // A failure with empty text would show nothing, so a line naming the path stands in.
  problem_ = saved.why().empty() ? Text::verbatim("cannot write " + path_) : saved.why();
  // The failure is kept in problem_ whether or not quiet() was called.
  if (!quiet_) diag("Settings not saved: %s", problem_.english().c_str());
  return Failure{problem_};
}

bool valid_player_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 16) return false;
  for (unsigned char c : name) {
    // Each byte is compared on its own, so any non-ASCII byte fails.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool apply_name_rule(Settings& s, int (*draw_below_9000)()) {
  if (valid_player_name(s.name)) return false;
  // A draw in 0..8999 gives 1000..9999, always four digits: 42 gives "Player1042", which itself
  // passes valid_player_name.
  s.name = "Player" + std::to_string(1000 + draw_below_9000());
  return true;
}

}  // namespace qvn
