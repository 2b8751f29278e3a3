// Our one entry in a Steam shortcut list (the model of steam_vdf.h): added, replaced or removed,
// with every other entry and every field we do not set left as it was.
#pragma once

#include "launcher/steam/steam_vdf.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::steam {

inline constexpr std::string_view kGameName = "Quorvane Pro";

// What our shortcut holds. `exe` and `start_dir` are stored as they are here (quoted paths);
// an empty `icon` leaves the icon of an existing entry alone.
struct Shortcut {
  std::string name{kGameName};
  std::string exe;
  std::string start_dir;
  std::string launch_options;
  std::string icon;
};

// Steam's id of a shortcut: the CRC-32 of `exe` followed by `name`, with the top bit set.
// Steam stores it as a signed 32-bit integer and names the artwork after it unsigned.
uint32_t shortcut_appid(std::string_view exe, std::string_view name);

// A path in double quotes, as Steam stores Exe and StartDir.
std::string quoted_path(std::string_view path);

// kTheirs: no entry of ours, but one of the player's with our id (the same Exe and AppName with
// other launch options): adding ours beside it would give Steam two shortcuts with one id.
// kClash: no entry of ours, but another program's entry holds the id Steam gives ours.
enum class Edit { kAdded, kUpdated, kSame, kTheirs, kClash, kRemoved, kAbsent, kFailed };

struct EditResult {
  Edit edit = Edit::kFailed;
  Text error;                      // when kFailed: why the list cannot be changed
  std::string other;               // kClash: the other entry's AppName and Exe, '"NAME" (EXE)'

  std::vector<uint32_t> appids;    // kRemoved: the ids of the entries taken away
};

// Our entry is the one this launcher made: the same Exe, AppName and LaunchOptions as `s`. Any
// other entry, a shortcut the player made for this program too, is the player's and is never
// changed, renumbered aside.
bool is_ours(const VdfNode& entry, const Shortcut& s);

// The file's top-level entries hold the map "shortcuts" (any letter case); an empty list (a new
// file) gets one. Adds `s`, or sets our fields on our first entry (the icon only where it is
// empty or names a file called as `s.icon`'s, so an icon the player chose stays).
EditResult add_shortcut(std::vector<VdfNode>& file, const Shortcut& s);
// Takes away every entry of ours; the others are numbered again from "0" in their order.
EditResult remove_shortcut(std::vector<VdfNode>& file, const Shortcut& s);

}  // namespace qvn::steam
