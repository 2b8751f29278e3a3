// Editing player one's bindings: capturing a key or mouse button for a binding, the conflict
// rule, and Reset / Save / Revert with the mapping-file rule. No drawing here: the Controls page
// calls these and shows the results.
//
// Threads: the frame thread. make_bindings_editor and save_bindings read and write small files
// (input.ini, the mapping file, each synced before its rename); the rest works on values and
// never waits.
#pragma once

#include "common/text.h"
#include "controls/bindings.h"

#include <SDL3/SDL.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

enum class BindingsView { kController = 0, kList = 1 };

// The page's state for the launcher's whole run (the working copy lives beside it).
struct BindingsEditor {
  int capture = -1;                              // row of binds waiting for an input; -1 none
  BindingsView view = BindingsView::kController;  // not saved
  Text status;                                   // one line next to the buttons
  bool reset_pending = false;                    // "Reset to defaults" not yet saved or reverted
  std::string input_path;                        // <user>/input.ini
  std::string mappings_path;                     // <user>/gamepad_mappings.txt
  int logged_capture = -1;                       // what the input log last said
  int logged_view = -1;
  int list_rows = 0;        // rows the list view showed last frame
  int logged_rows = -1;
  Text logged_status;


  bool capturing() const { return capture >= 0; }
};

// The paths of input.ini and gamepad_mappings.txt in the user folder.
BindingsEditor make_bindings_editor(const std::string& user_dir);

// What a key does to the binding being captured.
enum class KeyVerdict { kBind, kClear, kCancel, kRefuse };
// Backspace and Delete clear, Escape and unnamed keys cancel, a name that cannot be written to
// the file ("#" or ",") is refused; every other key binds its scancode name.
KeyVerdict key_verdict(SDL_Scancode sc, std::string_view name);

// The input name of an SDL mouse button ("Mouse1" left, "Mouse2" right, "Mouse3" middle,
// "Mouse4", "Mouse5"); empty for any other button.
std::string mouse_input_name(int sdl_button);

// The input events while a capture runs, before the interface sees them. Key and mouse-button
// presses end the capture; releases and text input are swallowed; everything else (motion,
// window events, auto-repeats, the quit request) returns false and goes on as usual.
bool capture_event(Controls& working, BindingsEditor& ed, const SDL_Event& e);

// Ends the capture without a change (the pad's B button, a finger on the screen).
void cancel_capture(BindingsEditor& ed);

// Lower-cased input text -> the action keys bound to exactly that text, in row order. Empty
// inputs and the two mode-only actions (pointer_tap, fairy_tap) are left out.
using ConflictMap = std::map<std::string, std::vector<std::string>, std::less<>>;
ConflictMap conflict_map(const Controls& c);
// The row's input is shared with another action.
bool in_conflict(const ConflictMap& m, const Binding& b);
// The other actions sharing the row's input, joined with ", " (for "Also bound to: %s").
std::string conflict_partners(const ConflictMap& m, const Binding& b);

// "Reset to defaults": the whole record becomes the defaults; nothing is written yet.
void reset_bindings(Controls& working, BindingsEditor& ed);
// "Save": writes input.ini; after a reset also removes gamepad_mappings.txt.
void save_bindings(const Controls& working, BindingsEditor& ed);
// "Revert": the working copy becomes what input.ini holds.
void revert_bindings(Controls& working, BindingsEditor& ed);

}  // namespace qvn
