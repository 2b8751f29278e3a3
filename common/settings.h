// The user folder and the launcher's own settings file, launcher.ini.
#pragma once

#include "common/atomic_write.h"
#include "common/result.h"

#include <string>
#include <string_view>
#include <utility>

namespace qvn {

inline constexpr const char* kDefaultLobby = "wss://lobby.vantorell.net/";

// The player's choices, one record per run. Field names are the launcher.ini keys.
struct Settings {
  std::string dump;
  std::string saves;  // empty: the user folder + "/saves"
  bool saves_chosen = false;
  bool fullscreen = false;
  bool uhd = false;
  std::string renderer = "auto";  // auto | gpu | gl
  bool vsync = false;
  bool fsr = false;
  int sharpening = 0;  // 0..100
  std::string render_res = "native";  // 720p | native | 1440p | 2160p | window
  int width = 1280;   // 320..16384
  int height = 720;   // 180..16384
  std::string language = "en";  // the game's language
  std::string launcher_language;  // the launcher's own: a code of launcher_languages(), empty for the system's
  std::string lobby = kDefaultLobby;
  std::string name;
  bool upnp = true;
  bool check_updates = true;
  bool chat = true;
  bool own_camera = true;
  bool rumble = true;
  bool confirm = false;  // true: Circle confirms ("circle"), false: Cross ("cross")

  // Not a key: the lobby that stands for the default in this run (QVN_LAUNCHER_LOBBY replaces
  // it for a developer or a test harness). A lobby equal to it is written as kDefaultLobby, so
  // a run's replacement never reaches the file.
  std::string run_default_lobby = kDefaultLobby;

  bool operator==(const Settings&) const = default;
};

// Removes blanks, tabs, carriage returns and line feeds at both ends.
std::string_view trim_view(std::string_view s);
std::string trim(std::string_view s);

// The environment variable is set, not empty and not exactly "0".
bool env_on(const char* name);

// The user folder when QVN_USER_DIR does not name one: XDG_DATA_HOME + "/Vantorell" when that is
// absolute, else the platform's folder under `home` (trailing slashes dropped from both).
std::string data_dir_under(std::string_view home);
// The user folder: QVN_USER_DIR, else data_dir_under(HOME, or "." without it). Reads the
// environment only.
std::string user_dir();

// HOME when it is absolute and an existing folder, else "/".
std::string home_dir();

// The application id when running inside a Flatpak sandbox (FLATPAK_ID, which Flatpak sets), else
// "". An id of other characters than A-Z, a-z, 0-9, ".", "_" and "-" counts as none: it goes into
// the command line of a Steam shortcut.
std::string flatpak_id();
// Inside the sandbox XDG_DATA_HOME is the application's own folder, so the user folder is not the
// one a native install used. When running as a Flatpak without QVN_USER_DIR and the user folder
// has no launcher.ini yet: a line telling where a native install kept it (HOME + the platform's
// folder), else "".
std::string native_user_dir_note();

// A developer or a test harness may point the default lobby elsewhere for a run with
// QVN_LAUNCHER_LOBBY (set, not empty): a lobby equal to the default becomes it, and it becomes
// the run's default, so it is never written to launcher.ini. Every mode that reads the lobby
// applies it, the console modes too.
void apply_lobby_override(Settings& s);

// Reads launcher.ini text over the defaults (no name rule).
Settings parse_settings(std::string_view text);
// The exact text save_settings writes.
std::string format_settings(const Settings& s);

// Reads the file over `s` (a missing or unreadable file leaves `s` as it is).
// Done when the file was read or is missing, else why it could not be read.
Status load_settings(const std::string& path, Settings& s);
// Writes the whole file through a temporary file in the same folder; a failure says "cannot
// write PATH: reason". The running launcher writes through its SettingsFile.
Status save_settings(const std::string& path, const Settings& s);

// launcher.ini of the running launcher: its one writer, which keeps the last write's failure in
// one place for every page to show. Frame thread; a write is one small file's replacement.
class SettingsFile {
 public:
  SettingsFile() = default;
  explicit SettingsFile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // Writes `s` (save_settings), or nothing when `only_if_changed` and the file already holds
  // exactly its text. A failure is kept as problem() and said on standard error ("launcher:
  // Settings not saved: cannot write PATH: reason") unless quiet; a write that succeeds clears it.
  Status write(const Settings& s, bool only_if_changed = false);
  // Why the last write failed ("cannot write PATH: reason"); empty after a good one.
  const Text& problem() const { return problem_; }
  // Failures are no longer said on standard error (a problem with the user folder was said
  // already); they are still kept.
  void quiet() { quiet_ = true; }

 private:
  std::string path_;
  Text problem_;
  bool quiet_ = false;
};

// 3 to 16 bytes of A-Z, a-z, 0-9, "_" and "-".
bool valid_player_name(std::string_view name);
// Replaces an invalid name with "Player" + 4 digits drawn by `draw_below_9000`; true when replaced.
bool apply_name_rule(Settings& s, int (*draw_below_9000)());

}  // namespace qvn
