// Gamepads, touch and the input mode: the launcher turns pads and fingers into ImGui input
// itself and adds its own navigation between the side bar and the pages.
//
// Threads: the frame thread only (SDL's events and Dear ImGui's state). Nothing here waits or
// touches a file, except the input log lines written to standard error; opening Steam's keyboard
// starts a helper process without waiting for it.
#pragma once

#include "launcher/keyboard.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <cfloat>
#include <map>
#include <string>
#include <vector>

namespace qvn {

struct App;

enum class InputMode { kMouse = 0, kPad = 1, kTouch = 2 };
const char* input_mode_name(InputMode m);

// What the first finger's move has turned out to be: not decided yet (it has not moved far
// enough), a scroll of the window under it, or a drag (ImGui's mouse follows the finger).
enum class TouchGesture { kUndecided, kScroll, kDrag };

// Where the pad's navigation focus is: the side bar, the page, the status bar under the page
// (PLAY and the status line's items), or elsewhere (a popup, nothing).
enum class FocusArea { kElsewhere, kSideBar, kPage, kStatusBar };

enum NavButton { kNavA, kNavB, kNavY, kNavStart, kNavL1, kNavR1, kNavUp, kNavDown, kNavLeft, kNavRight, kNavCount };

struct Input {
  InputMode mode = InputMode::kMouse;
  std::vector<SDL_Gamepad*> pads;
  bool rescan = true;
  bool down[kNavCount] = {};
  bool was_down[kNavCount] = {};
  bool suppressed[kNavCount] = {};
  float rx = 0, ry = 0;  // right stick
  bool blocked = false;  // the game runs: no pad input reaches the pages
  bool woke = false;     // the first pad activity has happened
  bool xbox = false;     // an Xbox-style pad is held
  SDL_JoystickID left_alone = 0;  // a pad the navigation does not hold (the one the wizard tests)

  // A Left/Right press waiting to see whether ImGui moved the focus.
  int pending_dir = 0;  // -1 left, +1 right, 0 none
  ImGuiID pending_nav = 0;
  int pending_frame = 0;

  // Touch emulation of the first finger.
  SDL_FingerID finger = 0;
  bool tracking = false;
  float start_x = 0, start_y = 0, last_y = 0;
  TouchGesture gesture = TouchGesture::kUndecided;
  ImGuiID scroll_window = 0;
  float pending_scroll = 0;
  int clear_active = 0;
  ImVec2 touch_mouse{-FLT_MAX, -FLT_MAX};  // where the touches put ImGui's mouse last

  // Controllers SDL has no mapping for: a button held kWizardHoldSeconds opens the wizard.
  static constexpr double kWizardHoldSeconds = 2.0;
  std::vector<SDL_Joystick*> unknown;
  std::vector<double> unknown_held_since;  // seconds; negative: nothing held
  bool rescan_unknown = true;
  int held_frames[kNavCount] = {};  // frames each button has been down (not suppressed)
  bool box_took[kNavCount] = {};    // Up or Down went to a focused text box last frame
  int pending_wrap_frame = 0;  // a Down in the page or the status bar: until this frame, a landing
                               // in the side bar or on PLAY wraps to the page's first item
  ImGuiID pending_wrap_nav = 0;  // the item that Down left (in the status bar: staying there wraps too)

  OnScreenKeyboard keyboard;   // the launcher's own, where Steam's is not there
  std::string logged_field_text;

  bool popup_open_last = false;
  ImGuiID last_text_field = 0;
  int last_logged_page = -1;
  std::map<std::string, float> logged_sliders;  // each slider's value as the input log told it
  int page_seen = -1;   // the page drawn last frame, and for how many frames before it
  int page_frames = 0;
  int last_logged_popups = 0;

  ~Input();
  bool fresh(NavButton b) const { return down[b] && !was_down[b] && !suppressed[b]; }
};

// Event hook, before ImGui sees the event; true when the event was consumed here.
bool input_event(App& app, const SDL_Event& e);
// Gamepads: (re)open or release them, read them, feed ImGui and run the launcher's navigation.
// Call after the platform layer's new frame and before ImGui::NewFrame.
void input_pads(App& app);
// Right after ImGui::NewFrame: pending touch scroll, clearing the active item.
void input_after_new_frame(App& app);
// After the frame is built: input log and the on-screen keyboard.
void input_after_frame(App& app, bool log_requested);
// The hint bar of the status bar (pad mode with pads held only), wrapped within `width`.
void draw_hint_bar(App& app, float width);
bool hint_bar_shown(const App& app);


}  // namespace qvn
