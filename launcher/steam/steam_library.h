// Putting the game into Steam's library: the Steam installations under the player's home, their
// accounts, and our shortcut with its artwork added to or taken from each account's list.
//
// Steam's files are the player's: a shortcut list is read whole and refused when anything in it
// is not understood (it then stays exactly as it is); only our entry changes; the new list goes
// through a temporary file in the same folder (fsync, rename) and the previous one is kept as
// shortcuts.vdf.bak. Nothing is written while Steam runs (it would write its own copy back when
// it quits), and a run that would change nothing writes nothing.
// Blocking file work, no threads; callable from any one thread at a time.
#pragma once

#include "common/i18n.h"
#include "common/text.h"
#include "launcher/steam/steam_art.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qvn::steam {

inline constexpr const char* kSteamRunning = tr_noop("Steam is running: quit Steam, then add the game again.");
inline constexpr size_t kMaxShortcutFile = size_t{16} << 20;

struct Installation {
  std::string path;                   // the real path
  std::vector<std::string> accounts;  // folder names under userdata/: numbers other than 0
};

// ~/.steam/steam, ~/.local/share/Steam and the Flatpak Steam's folder under `home`.
std::vector<std::string> steam_places(const std::string& home);
// The places that are folders, each once by its real path, with their accounts.
std::vector<Installation> find_installations(const std::string& home);
// A process named "steam" shows in `proc` (its comm).
bool steam_running(const std::string& proc = "/proc");

// The flatpak command on the host, where Steam runs the shortcut.
inline constexpr const char* kHostFlatpak = "/usr/bin/flatpak";
// What the shortcut starts: inside a Flatpak kHostFlatpak (the shortcut's options are then
// "run ID --play"), else APPIMAGE when it names a regular file, else this program.
std::string launcher_path();

struct Report {
  std::vector<Text> lines;  // one per account, or one saying why nothing was done
  int exit_code = 2;        // 0 when every account found was done
  Text summary;             // one line for the Game page's status line
};

// Adds (or replaces) the shortcut starting `program` with "--play" in every account, with the
// artwork `art` in its grid folder.
Report add_to_steam(const std::string& home, const std::string& program, const Artwork& art,
                    const std::string& proc = "/proc");
// Takes our shortcut and its artwork out of every account.
Report remove_from_steam(const std::string& home, const std::string& program, const std::string& proc = "/proc");

// --add-to-steam / --remove-from-steam: the dump of launcher.ini gives the artwork (nothing of
// the launcher's own is written); prints the report's lines to `out`, returns its exit code.
int steam_console(bool remove, std::FILE* out);

}  // namespace qvn::steam
