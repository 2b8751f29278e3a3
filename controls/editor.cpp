/*
 * Turns input events into binding changes while a capture runs and carries out the page's Reset,
 * Save and Revert. capture_event checks that ed.capture names a row, then hands key presses to
 * capture_key, which asks key_verdict what the key does, and mouse presses to mouse_input_name;
 * either way the capture ends. conflict_map and in_conflict compare whole input texts regardless
 * of case. reset_bindings sets reset_pending, which the next save_bindings honours by deleting the
 * mapping file, and which both save and revert clear.
 */
#include "controls/editor.h"

#include <cerrno>
#include <cctype>
#include <unistd.h>

namespace qvn {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// pointer_tap and fairy_tap replace a key's normal button only in their own mode.
bool mode_only(std::string_view action) { return action == "pointer_tap" || action == "fairy_tap"; }

// Every verdict ends the capture; a refused key leaves the row as it was and only sets the status.
void capture_key(Controls& working, BindingsEditor& ed, SDL_Scancode sc) {
  Binding& row = working.binds[static_cast<size_t>(ed.capture)];
  const char* raw = SDL_GetScancodeName(sc);
  std::string name = raw ? raw : "";
  switch (key_verdict(sc, name)) {
    case KeyVerdict::kBind: row.input = name; break;
    case KeyVerdict::kClear: row.input.clear(); break;
    case KeyVerdict::kRefuse: ed.status = tr_text("The key \"%s\" cannot be bound.", name); break;
    case KeyVerdict::kCancel: break;
  }
  ed.capture = -1;
}

}  // namespace

BindingsEditor make_bindings_editor(const std::string& user_dir) {
  BindingsEditor ed;
  ed.input_path = user_dir + "/input.ini";
  ed.mappings_path = user_dir + "/gamepad_mappings.txt";
  return ed;
}

KeyVerdict key_verdict(SDL_Scancode sc, std::string_view name) {
  if (sc == SDL_SCANCODE_BACKSPACE || sc == SDL_SCANCODE_DELETE) return KeyVerdict::kClear;
  if (sc == SDL_SCANCODE_ESCAPE || name.empty()) return KeyVerdict::kCancel;
  if (name.find_first_of("#,") != std::string_view::npos) return KeyVerdict::kRefuse;
  return KeyVerdict::kBind;
}

std::string mouse_input_name(int sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return "Mouse1";
    case SDL_BUTTON_RIGHT: return "Mouse2";
    case SDL_BUTTON_MIDDLE: return "Mouse3";
    case SDL_BUTTON_X1: return "Mouse4";
    case SDL_BUTTON_X2: return "Mouse5";
    default: return "";
  }
}

bool capture_event(Controls& working, BindingsEditor& ed, const SDL_Event& e) {
  if (ed.capture < 0) return false;
  // A capture index past the rows is dropped rather than used to index binds.
  if (static_cast<size_t>(ed.capture) >= working.binds.size()) {
    ed.capture = -1;
    return false;
  }
  switch (e.type) {
    case SDL_EVENT_KEY_DOWN:
      // An auto-repeat is passed on and the capture keeps waiting.
      if (e.key.repeat) return false;
      capture_key(working, ed, e.key.scancode);
      return true;
    case SDL_EVENT_MOUSE_BUTTON_DOWN: {
      std::string name = mouse_input_name(e.button.button);
      // A button with no name (beyond the fifth) ends the capture without a change.
      if (!name.empty()) working.binds[static_cast<size_t>(ed.capture)].input = name;
      ed.capture = -1;
      return true;
    }
    case SDL_EVENT_KEY_UP:
    case SDL_EVENT_TEXT_INPUT:
    case SDL_EVENT_TEXT_EDITING:
    case SDL_EVENT_MOUSE_BUTTON_UP:
      return true;
    default:
      return false;
  }
}

void cancel_capture(BindingsEditor& ed) { ed.capture = -1; }

ConflictMap conflict_map(const Controls& c) {
  ConflictMap m;
  for (const Binding& b : c.binds)
    if (!b.input.empty() && !mode_only(b.action)) m[lower(b.input)].push_back(b.action);
  return m;
}

bool in_conflict(const ConflictMap& m, const Binding& b) {
  if (b.input.empty() || mode_only(b.action)) return false;
  auto it = m.find(lower(b.input));
  return it != m.end() && it->second.size() >= 2;
}

std::string conflict_partners(const ConflictMap& m, const Binding& b) {
  std::string out;
  if (!in_conflict(m, b)) return out;
  // The find succeeds here, since in_conflict has just found the same key.
  for (const std::string& action : m.find(lower(b.input))->second) {
    if (action == b.action) continue;
    if (!out.empty()) out += ", ";
    out += action;
  }
  return out;
}

void reset_bindings(Controls& working, BindingsEditor& ed) {
  working = default_controls();
  ed.capture = -1;
  ed.status = tr_text("Defaults restored, controllers too (not saved yet).");
  ed.reset_pending = true;
}

void save_bindings(const Controls& working, BindingsEditor& ed) {
  ed.status = save_controls(ed.input_path, working) ? tr_text("Saved %s", ed.input_path)
                                                    : tr_text("Could not write %s", ed.input_path);
  // A mapping file that is already gone (ENOENT) is not an error; a failed removal replaces the
  // save's status.
  if (ed.reset_pending && ::unlink(ed.mappings_path.c_str()) != 0 && errno != ENOENT)
    ed.status = tr_text("Could not remove %s", ed.mappings_path);
  // Cleared even when writing failed.
  ed.reset_pending = false;
}

void revert_bindings(Controls& working, BindingsEditor& ed) {
  // A missing or unreadable input.ini reverts to the defaults.
  working = load_controls(ed.input_path);
  ed.capture = -1;
  ed.status = tr_text("Reloaded from input.ini.");
  ed.reset_pending = false;
}

}  // namespace qvn
