/*
 * Parses, builds and writes player one's input.ini. The built-in default text serves three ways:
 * default_controls reads it into a Controls record, parse_controls lays a user's text over that
 * record, and format_controls walks it again line by line to produce the saved text, so a saved
 * file has the default text's comments, keys and order. for_each_line splits a text into lines and
 * read_line reads each one; the five scalar keys go through apply_setting, and any other key is an
 * action whose row must already exist from the defaults. pretty and action_label turn inputs and
 * action keys into translated display text.
 */
#include "controls/bindings.h"

#include "common/i18n.h"
#include "common/read_file.h"
#include "common/settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace qvn {

// Action keys that get a label. tr_noop leaves the English text here and action_label translates
// it when shown; a key missing from this map is shown as the key itself.
const std::map<std::string, std::string, std::less<>> kActionLabels = {
    {"move_up", tr_noop("Move up")},
    {"move_down", tr_noop("Move down")},
    {"move_left", tr_noop("Move left")},
    {"move_right", tr_noop("Move right")},
    {"square", tr_noop("Attack (Square)")},
    {"circle", tr_noop("Item / slide (Circle)")},
    {"triangle", tr_noop("Triangle")},
    {"cross", tr_noop("Jump (Cross)")},
    {"l1", tr_noop("L1")},
    {"r1", tr_noop("R1")},
    {"l2", tr_noop("L2")},
    {"r2", tr_noop("R2")},
    {"l3", tr_noop("L3")},
    {"r3", tr_noop("R3")},
    {"options", tr_noop("Options / menu")},
    {"touchpad", tr_noop("Touchpad button")},
    {"town_map", tr_noop("Town map (touchpad left half)")},
    {"dpad_up", tr_noop("D-pad up")},
    {"dpad_down", tr_noop("D-pad down")},
    {"dpad_left", tr_noop("D-pad left")},
    {"dpad_right", tr_noop("D-pad right")},
    {"look_up", tr_noop("Right stick up")},
    {"look_down", tr_noop("Right stick down")},
    {"look_left", tr_noop("Right stick left")},
    {"look_right", tr_noop("Right stick right")},
    {"pointer_tap", tr_noop("Pointer interact (after right stick keys)")},
    {"fairy", tr_noop("Fairy pointer (hold)")},
    {"fairy_toggle", tr_noop("Fairy pointer (toggle)")},
    {"fairy_tap", tr_noop("Fairy tap (in fairy mode)")},
    {"chat", tr_noop("Open room chat")},
};

// Each "action = ..." line becomes one Binding row, in this order, and only the actions listed
// here can be set from a user file or written back. The comment lines are copied into every saved
// file. l1 and r1 share Left Shift, so both start out marked as a conflict.
const std::string_view kDefaultBindingsText =
    R"(# Quorvane Pro keyboard/mouse bindings (player 1). Delete this file to restore defaults.
# action = input[, input...]   inputs: SDL key names (W, Space, Left Shift, Escape, Up, F1...) or Mouse1..Mouse5
move_up = W
move_down = S
move_left = A
move_right = D
square = Mouse1
circle = Mouse2
triangle = E
cross = Space
l1 = Left Shift
r1 = Left Shift
l2 = Z
r2 = C
l3 = Left Ctrl
r3 = V
options = Escape
touchpad = Tab
# town map: touchpad click with a finger on the left half of the pad (the plain touchpad click opens the character menu)
town_map = M
dpad_up = Up
dpad_down = Down
dpad_left = Left
dpad_right = Right
look_up = I
look_down = K
look_left = J
look_right = L
# pointer_tap = R1 (the right-stick pointer's interact: doors, chests) while a look key is held or for 2 s after;
# replaces that key's normal button in that window.
pointer_tap = E
# Fairy pointer: mouse movement steers the fairy 1:1 (cursor captured) while fairy mode is on; fairy_speed scales it
# (assumes the game's default touch sensitivity; if you change that option in game, adjust fairy_speed).
# fairy = hold for fairy mode (mouse attacks off while held); fairy_toggle = optional on/off key (unbound by default);
# fairy_tap = touchpad tap (interact: doors, chests) in fairy mode, replaces that key's normal button while it is on.
fairy = Mouse3
fairy_toggle =
fairy_tap = E
fairy_speed = 1.0
# touch_screen = on: touching the screen sends the fairy there, a short tap also interacts (doors, chests).
touch_screen = on
# deck_trackpads = on (Steam Deck): right trackpad = fairy (click = interact), left trackpad click = town map. With
# Steam Input on, the right trackpad's mouse steers the fairy while the controller is in use.
deck_trackpads = on
# touch_as_mouse: Steam Deck Game Mode turns touches into left clicks unless the shortcut uses Steam's "Touchscreen
# Native Support". auto = those clicks steer the fairy like touches in Game Mode, on = always, off = never.
touch_as_mouse = auto
# mouse_attacks: mouse buttons press game buttons (Mouse1 = square ...). auto = yes, except on a Steam Deck, where the
# controller is the main input and clicks (also touches turned into clicks) never attack; keys still work. on / off.
mouse_attacks = auto
# chat = open the room text chat (online rooms only; Enter sends, Esc or gamepad B closes). On a touch screen: tap,
# then touch and hold the same spot.
chat = Return
)";

namespace {

// One line of a bindings text: the key and value it sets, if any.
struct LineSetting {
  bool has = false;
  std::string key, value;
};

// Drops everything from the first '#' on, then splits at the first '='. A value may be empty:
// "fairy_toggle =" gives key fairy_toggle and value "", an unbound action. A '#' can therefore
// never be part of a value.
LineSetting read_line(std::string_view line) {
  size_t hash = line.find('#');
  std::string rest = trim(line.substr(0, hash));
  size_t eq = rest.find('=');
  if (rest.empty() || eq == std::string::npos) return {};
  return {true, trim(std::string_view(rest).substr(0, eq)), trim(std::string_view(rest).substr(eq + 1))};
}

// Calls f on each line without its '\n'. A final newline adds no empty line, text without one
// still gives its last line, and empty text calls f not at all.
template <class F>
void for_each_line(std::string_view text, F&& f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) nl = text.size();
    f(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
}

bool is_setting_key(std::string_view k) {
  return k == "fairy_speed" || k == "touch_screen" || k == "deck_trackpads" || k == "touch_as_mouse" ||
         k == "mouse_attacks";
}

// Applies one of the five scalar settings; `check_speed` refuses a fairy speed that is not > 0.
void apply_setting(Controls& c, const std::string& key, const std::string& v, bool check_speed) {
  // strtof gives 0 for text that is not a number, so with check_speed a bad, zero or negative
  // fairy_speed keeps the current value.
  if (key == "fairy_speed") {
    float f = std::strtof(v.c_str(), nullptr);
    if (!check_speed || f > 0) c.fairy_speed = f;
  } else if (key == "touch_screen") {
    // Only "0", "off" and "false", in exactly that case, turn it off; any other value, an empty
    // one included, turns it on.
    c.touch_screen = !(v == "0" || v == "off" || v == "false");
  } else if (key == "deck_trackpads") {
    c.deck_trackpads = !(v == "0" || v == "off" || v == "false");
  } else if (key == "touch_as_mouse") {
    c.touch_as_mouse = ini_tri(v);
  } else if (key == "mouse_attacks") {
    c.mouse_attacks = ini_tri(v);
  }
}

}  // namespace

// Anything not recognised, such as "yes" or "Auto", is auto; the match is case-sensitive.
Tri ini_tri(std::string_view v) {
  if (v == "on" || v == "1" || v == "true") return kTriOn;
  if (v == "off" || v == "0" || v == "false") return kTriOff;
  return kTriAuto;
}

// Reads the default text with no fairy_speed check, so the record starts with whatever speed that
// text holds.
Controls default_controls() {
  Controls c;
  for_each_line(kDefaultBindingsText, [&c](std::string_view line) {
    LineSetting s = read_line(line);
    if (!s.has) return;
    if (is_setting_key(s.key)) apply_setting(c, s.key, s.value, false);
    else c.binds.push_back({s.key, s.value});
  });
  return c;
}

// Starts from the defaults, so keys missing from the file keep their default values. An action key
// that is not among the default rows is ignored, and when a key appears twice the later line wins.
Controls parse_controls(std::string_view text) {
  Controls c = default_controls();
  for_each_line(text, [&c](std::string_view line) {
    LineSetting s = read_line(line);
    if (!s.has) return;
    if (is_setting_key(s.key)) {
      apply_setting(c, s.key, s.value, true);
      return;
    }
    // Only changes the input and never adds a row, so binds keeps the default rows and their
    // order.
    for (Binding& b : c.binds)
      if (b.action == s.key) b.input = s.value;
  });
  return c;
}

Controls load_controls(const std::string& path) {
  const FileText file = read_small_file(path);
  if (!file.ok) return default_controls();
  return parse_controls(file.text);
}

std::string format_fairy_speed(float v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(v));
  std::string s = buf;
  while (s.size() >= 4 && s.back() == '0' && s[s.size() - 2] != '.') s.pop_back();
  return s;
}

// Walks the default text: comment and blank lines are copied, each setting line gets the record's
// value and each action line gets the record's row for that action. A row whose action has no line
// in the default text is not written.
std::string format_controls(const Controls& c) {
  std::string out;
  out.reserve(kDefaultBindingsText.size() + 64);
  for_each_line(kDefaultBindingsText, [&](std::string_view line) {
    LineSetting s = read_line(line);
    if (!s.has) {
      out.append(line).push_back('\n');
    } else if (s.key == "fairy_speed") {
      out.append("fairy_speed = ").append(format_fairy_speed(c.fairy_speed)).push_back('\n');
    } else if (s.key == "touch_screen" || s.key == "deck_trackpads") {
      bool on = s.key == "touch_screen" ? c.touch_screen : c.deck_trackpads;
      out.append(s.key).append(on ? " = on\n" : " = off\n");
    } else if (s.key == "touch_as_mouse" || s.key == "mouse_attacks") {
      int v = s.key == "touch_as_mouse" ? c.touch_as_mouse : c.mouse_attacks;
      // A value outside 0..2 is written as auto, kTriNames[0].
      out.append(s.key).append(" = ").append(kTriNames[v >= 0 && v <= 2 ? v : 0]).push_back('\n');
    } else {
      for (const Binding& b : c.binds) {
        if (b.action != s.key) continue;
        out.append(b.action).append(" =");
        // An unbound action is written as "action =", which read_line reads back as an empty
        // input.
        if (!b.input.empty()) out.append(" ").append(b.input);
        out.push_back('\n');
      }
    }
  });
  return out;
}

Status save_controls(const std::string& path, const Controls& c) {
  return write_file_atomic(path, format_controls(c));
}

namespace {

// The key names (as SDL gives them) that are words, shown in the player's language.
// TRANSLATORS: keyboard keys, as a binding shows them
constexpr const char* kKeyWords[] = {tr_noop("Space"),      tr_noop("Return"),     tr_noop("Escape"),
                                     tr_noop("Backspace"),  tr_noop("Tab"),        tr_noop("Delete"),
                                     tr_noop("Insert"),     tr_noop("Home"),       tr_noop("End"),
                                     tr_noop("PageUp"),     tr_noop("PageDown"),   tr_noop("CapsLock"),
                                     tr_noop("Up"),         tr_noop("Down"),       tr_noop("Left"),
                                     tr_noop("Right"),      tr_noop("Left Shift"), tr_noop("Right Shift"),
                                     tr_noop("Left Ctrl"),  tr_noop("Right Ctrl"), tr_noop("Left Alt"),
                                     tr_noop("Right Alt")};

// Mouse names match in any case, so "mouse3" and "MOUSE3" both give the middle-mouse name. Key
// words must match exactly; any other input comes back as written.
std::string pretty_one(std::string_view input) {
  static constexpr const char* kMouseNames[] = {tr_noop("Left mouse"), tr_noop("Right mouse"), tr_noop("Middle mouse"),
                                                tr_noop("Mouse back"), tr_noop("Mouse forward")};
  if (input.size() == 6) {
    std::string lower(input);
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (lower.compare(0, 5, "mouse") == 0 && lower[5] >= '1' && lower[5] <= '5') return tr(kMouseNames[lower[5] - '1']);
  }
  for (const char* word : kKeyWords)
    if (input == word) return tr(word);
  return std::string(input);
}

}  // namespace

// Splits only at ", " (comma and space), as the file's lists are written. Example: "Mouse1, W"
// gives the pieces "Mouse1" and "W", so "Left mouse, W" in English; "Mouse1,W" stays one piece and
// comes back unchanged.
std::string pretty(std::string_view input) {
  std::string out;
  for (std::size_t at = 0;;) {
    const std::size_t comma = input.find(", ", at);
    out += pretty_one(input.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos) return out;
    out += ", ";
    at = comma + 2;
  }
}

std::string action_label(std::string_view key) {
  auto it = kActionLabels.find(key);
  return it != kActionLabels.end() ? std::string(tr(it->second.c_str())) : std::string(key);
}

}  // namespace qvn
