#include "launcher/steam/steam_library.h"

#include "common/atomic_write.h"
#include "common/i18n.h"
#include "common/path.h"
#include "common/read_file.h"
#include "common/settings.h"
#include "launcher/steam/steam_shortcuts.h"
#include "launcher/steam/steam_vdf.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

namespace qvn::steam {
namespace {

namespace fs = std::filesystem;

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string errno_text(int e) { return std::strerror(e); }

// A grid picture of ours: a regular file (not followed through a link) that carries our mark.
// Anything else there is the player's own artwork.
bool picture_is_ours(const std::string& path) {
  ReadFile f(path, true);
  if (!f.is_open()) return false;
  std::string head(kMarkedHead, '\0');
  head.resize(f.read_some(0, head.data(), head.size()));
  return made_by_us(head);
}

// Writes a picture of ours unless it already holds `bytes`; a file the player put there stays.
// `changed` tells whether it wrote, `kept` whether the player's own picture stayed.
Status write_picture(const std::string& path, const std::string& bytes, bool& changed, bool& kept) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !picture_is_ours(path)) {
    kept = true;
    return {};
  }
  const FileText old = read_small_file(path, bytes.size());
  if (old.ok && old.text == bytes) return {};
  changed = true;
  return write_file_atomic(path, bytes, {0644});
}

// Makes a folder with its parents.
Status make_folder(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failure{"cannot write in " + parent_folder(dir) + ": " + ec.message()};
  return {};
}

// One account's shortcut list as it is on disk.
struct ListFile {
  std::string path;      // where the list is written: the link's target when it is a link
  bool exists = false;
  std::string bytes;
  mode_t mode = 0644;
};

// The list, or why it cannot be read (its path and the reason).
Result<ListFile> read_list(const std::string& config) {
  ListFile f;
  f.path = config + "/shortcuts.vdf";
  struct stat st {};
  if (::lstat(f.path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return Failure{f.path + ": " + errno_text(errno)};
    return f;
  }
  if (S_ISLNK(st.st_mode)) {
    char* real = ::realpath(f.path.c_str(), nullptr);
    if (!real) return Failure{f.path + ": a link to nothing readable"};
    f.path = real;
    std::free(real);
  }
  FileText text = read_small_file(f.path, kMaxShortcutFile);
  if (!text.ok) return Failure{text.error};
  if (::stat(f.path.c_str(), &st) == 0) f.mode = st.st_mode & 07777;
  f.exists = true;
  f.bytes = std::move(text.text);
  return f;
}

// Writes the new list, keeping the previous one as shortcuts.vdf.bak.
Status write_list(const ListFile& f, const std::string& bytes) {
  if (Status made = make_folder(parent_folder(f.path)); !made) return made;
  if (f.exists)
    if (Status kept = write_file_atomic(f.path + ".bak", f.bytes, {int(f.mode)}); !kept) return kept;
  return write_file_atomic(f.path, bytes, {int(f.mode)});
}

// Inside a Flatpak the program is the host's flatpak command, which starts the application.
Shortcut our_shortcut(const std::string& program) {
  Shortcut s;
  s.exe = quoted_path(program);
  s.start_dir = quoted_path(parent_folder(program));
  const std::string id = flatpak_id();
  s.launch_options = id.empty() || program != kHostFlatpak ? "--play" : "run " + id + " --play";
  return s;
}

struct Account {
  Text label;          // "Steam account N" (and the installation when there are several)
  std::string config;  // userdata/N/config
};

// An account's outcome: its line for the log (in English) and for people.
struct Outcome {
  bool ok = false;
  bool changed = false;
  Text line;
};

// The outcome "LABEL: TEXT": `format` (marked for the catalogue where it is written) takes the
// account as its first %s and then `args`.
template <class... Args>
Outcome said(bool ok, bool changed, const Account& a, const char* format, const Args&... args) {
  return {ok, changed, tr_text(format, a.label, args...)};
}

Outcome left_alone(const Account& a, const Text& why) {
  // TRANSLATORS: the first %s is a Steam account ("Steam account N")
  return said(false, false, a, tr_noop("%s: %s; left as it is"), why);
}

Outcome failed(const Account& a, bool changed, const Text& why) {
  return {false, changed, Text::layout("%s: %s", a.label, why)};
}

Outcome add_one(const Account& a, const std::string& program, const Artwork& art) {
  const Result<ListFile> read = read_list(a.config);
  if (!read) return left_alone(a, read.why());
  const ListFile& f = *read;
  Result<std::vector<VdfNode>> parsed = f.exists ? parse_vdf(f.bytes) : std::vector<VdfNode>{};
  if (!parsed) return left_alone(a, Text::layout("%s: %s", f.path, parsed.why()));

  Shortcut s = our_shortcut(program);
  const uint32_t appid = shortcut_appid(s.exe, s.name);
  const std::string grid = a.config + "/grid";
  if (!art.icon.empty()) s.icon = grid + "/" + grid_icon(appid);
  const EditResult e = add_shortcut(*parsed, s);
  if (e.edit == Edit::kFailed) return left_alone(a, Text::layout("%s: %s", f.path, e.error));
  const std::string name(kGameName);
  if (e.edit == Edit::kTheirs)
    return said(true, false, a,
                // TRANSLATORS: the first %s is a Steam account ("Steam account N")
                tr_noop("%s: your own shortcut named %s for this launcher is there; left as it is"), name);
  if (e.edit == Edit::kClash)
    return said(false, false, a,
                // TRANSLATORS: a Steam account ("Steam account N"), another program's shortcut ("NAME" (PROGRAM)),
                // then the game's name three times.
                tr_noop("%s: the shortcut %s holds the Steam id %s needs, so %s was not added; remove or rename that "
                        "shortcut in Steam, then add %s again"),
                e.other, name, name, name);
  // Refused before anything is written: a list past the limit could not be read back, not even
  // to take our entry out again.
  const std::string bytes = write_vdf(*parsed);
  if (bytes.size() > kMaxShortcutFile)
    return said(false, false, a,
                // TRANSLATORS: the first %s is a Steam account ("Steam account N")
                tr_noop("%s: %s: would grow past %zu bytes; left as it is"), f.path, kMaxShortcutFile);

  bool art_changed = false, art_kept = false;
  if (!art.empty()) {
    if (const Status made = make_folder(grid); !made) return failed(a, false, made.why());
    const std::pair<std::string, const std::string*> files[] = {{grid_portrait(appid), &art.portrait},
                                                                {grid_wide(appid), &art.wide},
                                                                {grid_hero(appid), &art.hero},
                                                                {grid_icon(appid), &art.icon}};
    for (const auto& [file, picture] : files) {
      if (picture->empty()) continue;
      if (const Status written = write_picture(grid + "/" + file, *picture, art_changed, art_kept); !written)
        return failed(a, art_changed, written.why());
    }
  }
  const bool list_changed = !f.exists || bytes != f.bytes;
  if (list_changed)
    if (const Status written = write_list(f, bytes); !written) return failed(a, art_changed, written.why());
  if (e.edit == Edit::kAdded)
    return said(true, true, a,
                // TRANSLATORS: the first %s is a Steam account ("Steam account N")
                art_kept ? tr_noop("%s: added %s (your own artwork kept); restart Steam to see it")
                         : tr_noop("%s: added %s; restart Steam to see it"),
                name);
  if (list_changed || art_changed)
    return said(true, true, a,
                // TRANSLATORS: the first %s is a Steam account ("Steam account N")
                art_kept ? tr_noop("%s: updated %s (your own artwork kept); restart Steam to see it")
                         : tr_noop("%s: updated %s; restart Steam to see it"),
                name);
  // TRANSLATORS: the first %s is a Steam account ("Steam account N")
  return said(true, false, a, tr_noop("%s: %s already there"), name);
}

Outcome remove_one(const Account& a, const std::string& program) {
  const std::string name(kGameName);
  const Result<ListFile> read = read_list(a.config);
  if (!read) return left_alone(a, read.why());
  const ListFile& f = *read;
  // TRANSLATORS: the first %s is a Steam account ("Steam account N")
  if (!f.exists) return said(true, false, a, tr_noop("%s: %s was not there"), name);
  Result<std::vector<VdfNode>> parsed = parse_vdf(f.bytes);
  if (!parsed) return left_alone(a, Text::layout("%s: %s", f.path, parsed.why()));
  const Shortcut s = our_shortcut(program);
  EditResult e = remove_shortcut(*parsed, s);
  if (e.edit == Edit::kFailed) return left_alone(a, Text::layout("%s: %s", f.path, e.error));
  if (e.edit == Edit::kAbsent)
    // TRANSLATORS: the first %s is a Steam account ("Steam account N")
    return said(true, false, a, tr_noop("%s: %s was not there"), name);
  if (const Status written = write_list(f, write_vdf(*parsed)); !written) return failed(a, false, written.why());
  // Only pictures this launcher wrote go; the player's own stay for their own shortcut.
  e.appids.push_back(shortcut_appid(s.exe, s.name));
  for (uint32_t id : e.appids)
    for (const std::string& file : {grid_portrait(id), grid_wide(id), grid_hero(id), grid_icon(id)})
      if (const std::string path = a.config + "/grid/" + file; picture_is_ours(path)) ::unlink(path.c_str());
  return said(true, true, a,
              // TRANSLATORS: the first %s is a Steam account ("Steam account N")
              tr_noop("%s: removed %s; restart Steam to see it"), name);
}

template <class Each>
Report run(bool remove, const std::string& home, const std::string& program, const std::string& proc, Each each) {
  Report r;
  const auto say = [&r](Text line) {
    r.summary = line;
    r.lines.push_back(std::move(line));
    return r;
  };
  const std::vector<Installation> found = find_installations(home);
  if (found.empty()) {
    const std::vector<std::string> places = steam_places(home);
    // "A, B and C": all but the last joined by commas, then the last.
    std::string head;
    for (size_t i = 0; i + 1 < places.size(); ++i) head += (i == 0 ? "" : ", ") + places[i];
    const std::string& last = places.back();
    // TRANSLATORS: the end of a list of folders: "A, B" and "C"
    const Text where = head.empty() ? Text::verbatim(last) : tr_text("%s and %s", head, last);
    return say(tr_text("No Steam installation found (looked in %s).", where));
  }
  if (steam_running(proc)) return say(tr_text(kSteamRunning));
  if (program.empty() || program.find('"') != std::string::npos)
    return say(tr_text("The launcher's own path (%s) cannot be given to Steam.", program));
  // Two installations may share one userdata folder through a link: each account once.
  std::vector<Account> accounts;
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const Installation& inst : found)
    for (const std::string& id : inst.accounts) {
      struct stat st {};
      const std::string dir = inst.path + "/userdata/" + id;
      if (::stat(dir.c_str(), &st) == 0 && !seen.insert({st.st_dev, st.st_ino}).second) continue;
      if (found.size() > 1)
        accounts.push_back({tr_text("Steam account %s in %s", id, inst.path), dir + "/config"});
      else
        accounts.push_back({tr_text("Steam account %s", id), dir + "/config"});
    }
  if (accounts.empty())
    return say(tr_text("Steam at %s has no account yet: start Steam and sign in once, then try again.",
                       found.front().path));

  int failed = 0, changed = 0;
  for (const Account& a : accounts) {
    Outcome o = each(a);
    failed += !o.ok;
    changed += o.changed;
    if (!o.ok && failed == 1) r.summary = o.line;
    r.lines.push_back(std::move(o.line));
  }
  r.exit_code = failed ? 2 : 0;
  if (failed) return r;
  const std::string name(kGameName);
  const unsigned long n = static_cast<unsigned long>(changed);
  if (remove)
    r.summary = changed ? trn_text("Removed from Steam (%d account): restart Steam to see it.",
                                   "Removed from Steam (%d accounts): restart Steam to see it.", n, changed)
                        : tr_text("%s was not in Steam.", name);
  else
    r.summary = changed ? trn_text("Added to Steam (%d account): restart Steam to see it.",
                                   "Added to Steam (%d accounts): restart Steam to see it.", n, changed)
                        : tr_text("%s is already in Steam.", name);
  return r;
}

}  // namespace

std::vector<std::string> steam_places(const std::string& home) {
  return {home + "/.steam/steam", home + "/.local/share/Steam", home + "/.var/app/com.valvesoftware.Steam/.local/share/Steam"};
}

std::vector<Installation> find_installations(const std::string& home) {
  std::vector<Installation> out;
  if (home.empty() || home[0] != '/') return out;
  std::set<std::string> seen;
  for (const std::string& place : steam_places(home)) {
    struct stat st {};
    if (::stat(place.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    char* real = ::realpath(place.c_str(), nullptr);
    if (!real) continue;
    Installation inst{real, {}};
    std::free(real);
    if (!seen.insert(inst.path).second) continue;
    std::error_code ec;
    for (fs::directory_iterator it(inst.path + "/userdata", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (all_digits(name) && name.find_first_not_of('0') != std::string::npos && it->is_directory(ec))
        inst.accounts.push_back(name);
    }
    std::sort(inst.accounts.begin(), inst.accounts.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    out.push_back(std::move(inst));
  }
  return out;
}

bool steam_running(const std::string& proc) {
  std::error_code ec;
  for (fs::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (!all_digits(pid)) continue;
    const FileText comm = read_small_file(proc + "/" + pid + "/comm", 64);
    if (comm.ok && (comm.text == "steam\n" || comm.text == "steam")) return true;
  }
  return false;
}

std::string launcher_path() {
  if (!flatpak_id().empty()) return kHostFlatpak;
  const char* app = std::getenv("APPIMAGE");
  struct stat st {};
  if (app && app[0] == '/' && ::stat(app, &st) == 0 && S_ISREG(st.st_mode)) return app;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

Report add_to_steam(const std::string& home, const std::string& program, const Artwork& art, const std::string& proc) {
  return run(false, home, program, proc, [&](const Account& a) { return add_one(a, program, art); });
}

Report remove_from_steam(const std::string& home, const std::string& program, const std::string& proc) {
  return run(true, home, program, proc, [&](const Account& a) { return remove_one(a, program); });
}

int steam_console(bool remove, std::FILE* out) {
  const char* h = std::getenv("HOME");
  const std::string home = h ? h : "";
  Report r;
  if (remove) {
    r = remove_from_steam(home, launcher_path());
  } else {
    Settings s;
    if (const Status loaded = load_settings(user_dir() + "/launcher.ini", s); !loaded)
      std::fprintf(out, "%s\n", format_text(tr("%s: no artwork from the dump"), loaded.why().shown().c_str()).c_str());
    r = add_to_steam(home, launcher_path(), make_artwork(trim(s.dump)));
  }
  for (const Text& line : r.lines) std::fprintf(out, "%s\n", line.shown().c_str());
  return r.exit_code;
}

}  // namespace qvn::steam
