// Player one's keyboard and mouse bindings: the game's action table and its input.ini file.
//
// Threads: any thread; no state. load_controls reads input.ini (a few KiB); the rest works on
// values. The launcher calls them on the frame thread.
#pragma once

#include "common/result.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

struct Binding {
  std::string action;  // action key as written in the file
  std::string input;   // comma-separated input names, kept as written; empty: unbound
  bool operator==(const Binding&) const = default;
};

enum Tri : int { kTriAuto = 0, kTriOn = 1, kTriOff = 2 };
inline constexpr const char* kTriNames[] = {"auto", "on", "off"};

struct Controls {
  std::vector<Binding> binds;  // one row per action line of the default text, in its order
  float fairy_speed = 1.0f;    // always > 0
  bool touch_screen = true;
  bool deck_trackpads = true;
  int touch_as_mouse = kTriAuto;
  int mouse_attacks = kTriAuto;
  bool operator==(const Controls&) const = default;
};

// Action key -> label shown to the player (in English; action_label() translates it).
extern const std::map<std::string, std::string, std::less<>> kActionLabels;
// The built-in default input.ini; also the template every save walks through.
extern const std::string_view kDefaultBindingsText;

Tri ini_tri(std::string_view v);
Controls default_controls();
// Reads a bindings text over the defaults.
Controls parse_controls(std::string_view text);
// The defaults overlaid with the file; the defaults when it cannot be read.
Controls load_controls(const std::string& path);
// The file text for a record, produced from the default text.
std::string format_controls(const Controls& c);
// Writes the file (through a temporary file in the same folder); a failure says "cannot write
// PATH: reason".
Status save_controls(const std::string& path, const Controls& c);
// Display name of an input text, translated: "Mouse1" -> "Left mouse", key names that are words
// ("Space", "Left Shift") in the player's language, each of a list ("Mouse1, W"); other texts
// unchanged.
std::string pretty(std::string_view input);
// The label of an action key as shown (translated), or the key itself when it has none.
std::string action_label(std::string_view key);
// "%.2f" with trailing zeros removed down to one decimal.
std::string format_fairy_speed(float v);

}  // namespace qvn
