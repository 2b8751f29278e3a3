// The few things pad and touch navigation need from Dear ImGui's internals, in one place: an
// upgrade of Dear ImGui means fixing this unit only. Everything else uses the public API.
// All functions need a current ImGui context and are called from the frame loop's thread.
#pragma once

#include <imgui.h>

#include <string>
#include <vector>

namespace qvn::imx {

// Gives the last item the keyboard and navigation focus, with the cursor shown (unless
// `show_cursor` is false) and the item scrolled into view, without activating it.
void focus_last_item(bool show_cursor = true);
// ImGui::Button, pressed only while enabled. Dear ImGui's navigation presses the item the pad's
// focus is on even when that item was disabled after the focus went there (the game started
// while PLAY or a restore's confirmation had the focus), so every button drawn between
// BeginDisabled and EndDisabled is this one.
bool button(const char* label, const ImVec2& size = {0, 0});
// The id of the window being drawn (for focus_inside()).
ImGuiID current_window_id();
// True when the navigation focus is in the window `window` or in a window inside it.
bool focus_inside(ImGuiID window);
// The item holding the navigation focus; 0 when none.
ImGuiID focused_item();
// Shows the navigation cursor on the item holding the focus when it is hidden (the focus was
// given while the mouse was in use): Dear ImGui activates nothing while its cursor is hidden.
// True when the cursor was hidden and is shown now.
bool reveal_nav_cursor();
// Dear ImGui draws the navigation cursor 2 pixels wide at any scale: while it shows, draws it
// again `thickness` pixels wide around the same item, over the frame. After the frame's last
// window, before rendering.
void draw_nav_cursor(float thickness);

// The text field being edited; id 0 when no text field is active.
struct TextField {
  ImGuiID id = 0;
  bool read_only = false;
  bool multiline = false;
  ImVec2 caret{};          // where the platform's text input would open
  float line_height = 0;
  std::string text;        // what the field holds now
};
TextField active_text_field();

// The window under the mouse that scrolls vertically (or its nearest parent that does); 0 none.
ImGuiID scrollable_window_under_mouse();
// Scrolls `window` so its content follows a finger that moved `dy` down. Returns the window's
// name (for the input log), null when the window is gone.
const char* drag_scroll(ImGuiID window, float dy);
// The text box holding the navigation focus, when its text scrolls: a child window (a log, the
// release notes) or a field of several lines, as the item it is in its parent. window 0: none.
struct ScrollBox {
  ImGuiID window = 0;
  float y = 0, max = 0;  // its scroll and the most it scrolls
};
ScrollBox focused_scroll_box();
// Ends the interaction with the active item (a touch that turned out to be a scroll).
void clear_active_item();

// Input events Dear ImGui has queued but not yet applied (it applies a burst of them over
// several frames): the next frame is needed to handle them.
bool input_queued();

// The darkening behind a modal dialog is still fading in or out.
bool modal_fading();

// The windows drawn this frame whose content is wider than they are (they scroll sideways), by
// how many pixels, for the input log; the names stay valid until the next frame.
struct Sideways {
  const char* window;
  float by;
};
std::vector<Sideways> windows_scrolling_sideways();

// Where the focus is, for the input log.
struct FocusState {
  const char* window = "-";  // the navigation window's name
  ImGuiID item = 0;
  bool cursor_shown = false;
  ImGuiID active = 0;
  int open_popups = 0;
};
FocusState focus_state();

// The dialog on top (the last open popup's window) as drawn this frame: name null when none.
// `cut` is how far its own content runs past its bottom and its right edge (content inside its
// child windows, which scroll by themselves, does not count).
struct Dialog {
  const char* name = nullptr;
  ImVec2 pos{}, size{};
  ImVec2 cut{};
};
Dialog top_dialog();

}  // namespace qvn::imx
