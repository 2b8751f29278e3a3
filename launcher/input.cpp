#include "launcher/input.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/opener.h"
#include "common/ui/imgui_ext.h"
#include "common/ui/widgets.h"
#include "controls/padlayout.h"
#include "launcher/app.h"
#include "launcher/pages/page_table.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace qvn {
namespace {

float clamp1(float v) { return v < -1 ? -1 : v > 1 ? 1 : v; }

bool any_popup_open() { return ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel); }

// Finger coordinates (0 to 1 of the window) in ImGui's display coordinates.
ImVec2 finger_pos(SDL_Window* window, const SDL_TouchFingerEvent& f) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  return {f.x * float(w), f.y * float(h)};
}

FocusArea focus_area(const App& app) {
  if (imx::focus_inside(app.frame.side_window)) return FocusArea::kSideBar;
  if (imx::focus_inside(app.frame.page_window)) return FocusArea::kPage;
  if (imx::focus_inside(app.frame.bar_window)) return FocusArea::kStatusBar;
  return FocusArea::kElsewhere;
}

void release_pads(Input& in) {
  for (SDL_Gamepad* p : in.pads) SDL_CloseGamepad(p);
  in.pads.clear();
}

void release_unknown(Input& in) {
  for (SDL_Joystick* j : in.unknown) SDL_CloseJoystick(j);
  in.unknown.clear();
  in.unknown_held_since.clear();
}

// Controllers without a gamepad mapping move nothing in the launcher; one whose button (or hat)
// is held kWizardHoldSeconds goes to the page that takes such controllers up (the gamepad setup).
// The hold is timed on Dear ImGui's clock, as the setup's own holds are: the real time between
// frames, and a sixtieth of a second per frame under a pad script, however fast it runs them.
void watch_unknown(App& app) {
  Input& in = app.input;
  if (unknown_pads_owned(app) || app.game_running()) {
    if (!in.unknown.empty()) release_unknown(in);
    in.rescan_unknown = true;
    return;
  }
  if (in.rescan_unknown) {
    release_unknown(in);
    int n = 0;
    if (SDL_JoystickID* ids = SDL_GetJoysticks(&n)) {
      for (int i = 0; i < n; ++i)
        if (!SDL_IsGamepad(ids[i]))
          if (SDL_Joystick* j = SDL_OpenJoystick(ids[i])) {
            in.unknown.push_back(j);
            in.unknown_held_since.push_back(-1);
          }
      SDL_free(ids);
    }
    in.rescan_unknown = false;
  }
  // Called before ImGui::NewFrame, which adds this frame's DeltaTime to the clock.
  const double now = ImGui::GetTime() + ImGui::GetIO().DeltaTime;
  for (size_t i = 0; i < in.unknown.size(); ++i) {
    SDL_Joystick* j = in.unknown[i];
    bool held = false;
    for (int b = 0, n = SDL_GetNumJoystickButtons(j); b < n && !held; ++b) held = SDL_GetJoystickButton(j, b);
    for (int h = 0, n = SDL_GetNumJoystickHats(j); h < n && !held; ++h) held = SDL_GetJoystickHat(j, h) != SDL_HAT_CENTERED;
    double& since = in.unknown_held_since[i];
    if (!held) {
      since = -1;
      continue;
    }
    if (since < 0) since = now;
    if (now - since < Input::kWizardHoldSeconds) continue;
    const SDL_JoystickID id = SDL_GetJoystickID(j);
    if (app.input_log) diag("unknown controller held: gamepad setup");
    release_unknown(in);
    in.rescan_unknown = true;
    hand_unknown_pad(app, id);
    in.mode = InputMode::kPad;
    return;
  }
}

// Moves ImGui's mouse for the touch emulation and remembers where it put it.
void touch_mouse_to(Input& in, ImVec2 p) {
  ImGuiIO& io = ImGui::GetIO();
  io.AddMouseSourceEvent(ImGuiMouseSource_TouchScreen);
  io.AddMousePosEvent(p.x, p.y);
  in.touch_mouse = p;
}

void touch_down(App& app, const SDL_TouchFingerEvent& f) {
  Input& in = app.input;
  in.mode = InputMode::kTouch;
  if (in.tracking || app.capturing_binding()) return;
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 p = finger_pos(app.window, f);
  touch_mouse_to(in, p);
  io.AddMouseSourceEvent(ImGuiMouseSource_TouchScreen);
  io.AddMouseButtonEvent(0, true);
  in.tracking = true;
  in.finger = f.fingerID;
  in.start_x = p.x;
  in.start_y = p.y;
  in.last_y = p.y;
  in.gesture = TouchGesture::kUndecided;
}

void touch_motion(App& app, const SDL_TouchFingerEvent& f) {
  Input& in = app.input;
  if (!in.tracking || f.fingerID != in.finger) return;
  ImGuiIO& io = ImGui::GetIO();
  ImVec2 p = finger_pos(app.window, f);
  if (in.gesture == TouchGesture::kUndecided) {
    float dx = p.x - in.start_x, dy = p.y - in.start_y;
    if (std::sqrt(dx * dx + dy * dy) > 14 * app.s) {
      // A finger that landed on a slider, or moves sideways, drags: the slider follows it.
      const ImGuiID active = imx::focus_state().active;
      bool on_slider = false;
      for (ImGuiID id : app.frame.context.sliders) on_slider = on_slider || (active && active == id);
      ImGuiID w = on_slider || std::fabs(dx) > std::fabs(dy) ? 0 : imx::scrollable_window_under_mouse();
      if (w) {
        in.gesture = TouchGesture::kScroll;
        in.scroll_window = w;
        io.AddMouseSourceEvent(ImGuiMouseSource_TouchScreen);
        io.AddMouseButtonEvent(0, false);
        in.pending_scroll += p.y - in.start_y;
        in.clear_active = 3;
      } else {
        in.gesture = TouchGesture::kDrag;
      }
    }
  } else if (in.gesture == TouchGesture::kScroll) {
    in.pending_scroll += p.y - in.last_y;
  }
  if (in.gesture != TouchGesture::kScroll) touch_mouse_to(in, p);
  in.last_y = p.y;
}

void touch_up(App& app, const SDL_TouchFingerEvent& f, bool cancelled) {
  Input& in = app.input;
  if (!in.tracking || f.fingerID != in.finger) return;
  ImGuiIO& io = ImGui::GetIO();
  if (in.gesture != TouchGesture::kScroll) {
    touch_mouse_to(in, finger_pos(app.window, f));
    io.AddMouseSourceEvent(ImGuiMouseSource_TouchScreen);
    io.AddMouseButtonEvent(0, false);
    if (cancelled) in.clear_active = 3;
  }
  touch_mouse_to(in, {-FLT_MAX, -FLT_MAX});
  in.tracking = false;
}

void read_pads(Input& in) {
  bool now[kNavCount] = {};
  float lx = 0, ly = 0, rx = 0, ry = 0;
  auto keep_larger = [](float& acc, float v) {
    if (std::fabs(v) > std::fabs(acc)) acc = v;
  };
  static constexpr SDL_GamepadButton kMap[] = {
      SDL_GAMEPAD_BUTTON_SOUTH,         SDL_GAMEPAD_BUTTON_EAST,           SDL_GAMEPAD_BUTTON_NORTH,
      SDL_GAMEPAD_BUTTON_START,         SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER,
      SDL_GAMEPAD_BUTTON_DPAD_UP,       SDL_GAMEPAD_BUTTON_DPAD_DOWN,      SDL_GAMEPAD_BUTTON_DPAD_LEFT,
      SDL_GAMEPAD_BUTTON_DPAD_RIGHT};
  bool xbox = false;
  for (SDL_Gamepad* p : in.pads) {
    for (int b = 0; b < kNavCount; ++b) now[b] = now[b] || SDL_GetGamepadButton(p, kMap[b]);
    keep_larger(lx, clamp1(SDL_GetGamepadAxis(p, SDL_GAMEPAD_AXIS_LEFTX) / 32767.f));
    keep_larger(ly, clamp1(SDL_GetGamepadAxis(p, SDL_GAMEPAD_AXIS_LEFTY) / 32767.f));
    keep_larger(rx, clamp1(SDL_GetGamepadAxis(p, SDL_GAMEPAD_AXIS_RIGHTX) / 32767.f));
    keep_larger(ry, clamp1(SDL_GetGamepadAxis(p, SDL_GAMEPAD_AXIS_RIGHTY) / 32767.f));
    SDL_GamepadType t = SDL_GetGamepadType(p);
    xbox = xbox || t == SDL_GAMEPAD_TYPE_XBOX360 || t == SDL_GAMEPAD_TYPE_XBOXONE;
  }
  if (!in.pads.empty()) {
    in.xbox = xbox;
    padlayout::set_current_kind(xbox ? padlayout::Kind::kXbox : padlayout::Kind::kPlayStation);
  }
  // The left stick is a second D-pad, with hysteresis.
  auto past = [&in](NavButton b, float v) { return v > (in.down[b] ? 0.3f : 0.5f); };
  now[kNavRight] = now[kNavRight] || past(kNavRight, lx);
  now[kNavLeft] = now[kNavLeft] || past(kNavLeft, -lx);
  now[kNavDown] = now[kNavDown] || past(kNavDown, ly);
  now[kNavUp] = now[kNavUp] || past(kNavUp, -ly);
  for (int b = 0; b < kNavCount; ++b) {
    in.was_down[b] = in.down[b];
    in.down[b] = now[b];
    if (!now[b]) in.suppressed[b] = false;
    in.held_frames[b] = now[b] ? in.held_frames[b] + 1 : 0;
  }
  in.rx = rx;
  in.ry = ry;
}

bool focus_on_slider(const App& app) {
  const ImGuiID nav = imx::focused_item();
  for (ImGuiID id : app.frame.context.sliders)
    if (nav && nav == id) return true;
  return false;
}

// Steps a held button moves a focused slider or text box this frame: one at the press, then
// after 0.4 s one every 6 frames, and three at a time after 1.5 s.
int held_steps(const Input& in, NavButton b) {
  if (in.blocked || !in.down[b] || in.suppressed[b]) return 0;
  const int held = in.held_frames[b];
  if (held == 1) return 1;
  if (held < 24 || (held - 24) % 6 != 0) return 0;
  return held >= 90 ? 3 : 1;
}

void feed_imgui(App& app) {
  Input& in = app.input;
  ImGuiIO& io = ImGui::GetIO();
  // While the game or the wizard has the pads, they are still the launcher's as far as Dear
  // ImGui knows: without one it hides the focus, and the first press after the game would only
  // show it again.
  if (!in.pads.empty() || in.blocked) io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  auto on = [&in](NavButton b) { return !in.blocked && in.down[b] && !in.suppressed[b]; };
  const bool on_slider = focus_on_slider(app);
  // A focused slider takes Left and Right itself (the shell moves it by steps), unless A has put
  // it into Dear ImGui's own adjust mode.
  const bool slider_takes = on_slider && !ImGui::IsAnyItemActive();
  app.frame.context.slider_steps =
      slider_takes ? held_steps(in, kNavRight) - held_steps(in, kNavLeft) : 0;
  // A focused text box that scrolls takes Up and Down while it can scroll that way (and for the
  // rest of a press that scrolled it), and the right stick: no A first.
  const imx::ScrollBox box = ImGui::IsAnyItemActive() ? imx::ScrollBox{} : imx::focused_scroll_box();
  const bool box_up = box.window && (box.y > 0 || (in.held_frames[kNavUp] > 1 && in.box_took[kNavUp]));
  const bool box_down = box.window && (box.y < box.max || (in.held_frames[kNavDown] > 1 && in.box_took[kNavDown]));
  in.box_took[kNavUp] = box_up && on(kNavUp);
  in.box_took[kNavDown] = box_down && on(kNavDown);
  if (box.window) {
    const float line = ImGui::GetTextLineHeightWithSpacing();
    float by = float((box_down ? held_steps(in, kNavDown) : 0) - (box_up ? held_steps(in, kNavUp) : 0)) * 3 * line;
    if (!in.blocked && std::fabs(in.ry) > 0.2f) by += (in.ry - std::copysign(0.2f, in.ry)) / 0.8f * 0.6f * line;
    if (by != 0)
      if (const char* name = imx::drag_scroll(box.window, -by); name && app.input_log)
        diag("pad scroll %s by %.0f", label_identity(name), double(by));
  }
  // From the side bar, Right enters the page on its first item (the launcher does that): Dear
  // ImGui would land on whatever happens to be level with the entry.
  const bool in_side_bar = focus_area(app) == FocusArea::kSideBar;
  io.AddKeyEvent(ImGuiKey_GamepadFaceDown, on(kNavA) && on_slider);
  io.AddKeyEvent(ImGuiKey_GamepadFaceUp, (on(kNavA) && !on_slider) || on(kNavY));
  io.AddKeyEvent(ImGuiKey_GamepadFaceRight, on(kNavB));
  io.AddKeyEvent(ImGuiKey_GamepadL1, on(kNavL1));
  io.AddKeyEvent(ImGuiKey_GamepadR1, on(kNavR1));
  io.AddKeyEvent(ImGuiKey_GamepadDpadUp, on(kNavUp) && !box_up);
  io.AddKeyEvent(ImGuiKey_GamepadDpadDown, on(kNavDown) && !box_down);
  io.AddKeyEvent(ImGuiKey_GamepadDpadLeft, on(kNavLeft) && !slider_takes);
  io.AddKeyEvent(ImGuiKey_GamepadDpadRight, on(kNavRight) && !slider_takes && !in_side_bar);
  auto analog = [&io, &in, &box](ImGuiKey key, float v) {
    float a = in.blocked || box.window ? 0.f : (v - 0.2f) / 0.8f;
    a = a < 0 ? 0 : a > 1 ? 1 : a;
    io.AddKeyAnalogEvent(key, a > 0, a);
  };
  analog(ImGuiKey_GamepadLStickLeft, -in.rx);
  analog(ImGuiKey_GamepadLStickRight, in.rx);
  analog(ImGuiKey_GamepadLStickUp, -in.ry);
  analog(ImGuiKey_GamepadLStickDown, in.ry);
}

void navigate(App& app) {
  Input& in = app.input;
  FrameState& fr = app.frame;
  bool popup = any_popup_open();
  bool active = ImGui::IsAnyItemActive();

  if (in.fresh(kNavB) && !active && !popup) fr.focus_side = true;
  if (!popup && !active) {
    int dir = in.fresh(kNavR1) ? 1 : in.fresh(kNavL1) ? -1 : 0;
    if (dir) {
      fr.show(cycle_page(fr.page, dir));
      fr.focus_side = true;
    }
    if (in.fresh(kNavStart) && app.play_possible()) app.press_play();
  }
  const FocusArea area = focus_area(app);
  // A or Right on a side-bar entry enters its page (A also selects the entry this frame).
  if (area == FocusArea::kSideBar && !popup && (in.fresh(kNavA) || in.fresh(kNavRight))) {
    fr.context.focus_first = true;
    // The Right that entered does nothing more in the page (Dear ImGui would take it as a move).
    in.suppressed[kNavRight] = in.suppressed[kNavRight] || in.down[kNavRight];
  }
  if (in.fresh(kNavLeft) && area == FocusArea::kPage && !focus_on_slider(app)) {
    in.pending_dir = -1;
    in.pending_nav = imx::focused_item();
    in.pending_frame = app.frame_no + 4;
  }
  // Down past the page's last item wraps to its first rather than leaving for the side bar or
  // stopping on PLAY (Start's). The status bar's own items (the "Show log" after the status
  // line) are a stop on the way: Down from there, with nothing below, wraps too.
  const bool in_bar = area == FocusArea::kStatusBar;
  if (in.fresh(kNavDown) && (area == FocusArea::kPage || in_bar) && !popup) {
    in.pending_wrap_frame = app.frame_no + 4;
    in.pending_wrap_nav = in_bar ? imx::focused_item() : 0;
  }
  if (in.pending_wrap_frame && !popup) {
    const ImGuiID now = imx::focused_item();
    const bool on_play = in_bar && now == fr.play_item;
    const bool stayed = in_bar && now == in.pending_wrap_nav && app.frame_no >= in.pending_wrap_frame;
    if ((area == FocusArea::kSideBar || on_play) && !in.pending_wrap_nav && focus_after_page_end(app)) {
      // Out of the page Dear ImGui lands on a side-bar entry or on PLAY: a page's item on the
      // status bar ("Show log") comes first, and has taken the focus.
      in.pending_wrap_frame = 0;
    } else if (area == FocusArea::kSideBar || on_play || stayed) {
      fr.context.focus_first = true;
      in.pending_wrap_frame = 0;
    } else if (app.frame_no > in.pending_wrap_frame) {
      in.pending_wrap_frame = 0;
    }
  }
  if (in.pending_dir && app.frame_no >= in.pending_frame) {
    if (imx::focused_item() == in.pending_nav && !popup) {
      if (in.pending_dir > 0) fr.context.focus_first = true;
      else fr.focus_side = true;
    }
    in.pending_dir = 0;
  }
}

}  // namespace

const char* input_mode_name(InputMode m) {
  return m == InputMode::kPad ? "pad" : m == InputMode::kTouch ? "touch" : "mouse";
}

Input::~Input() {
  release_pads(*this);
  release_unknown(*this);
}

bool input_event(App& app, const SDL_Event& e) {
  Input& in = app.input;
  if (const PageInput* page = page_taking_keys(app)) {
    // A capture takes a key or a mouse button; a finger ends it without a change.
    if (e.type == SDL_EVENT_FINGER_DOWN) {
      in.mode = InputMode::kTouch;
      if (page->cancel_keys) page->cancel_keys(app);
      return true;
    }
    if (page->key_event && page->key_event(app, e)) {
      if (e.type == SDL_EVENT_KEY_DOWN || e.type == SDL_EVENT_MOUSE_BUTTON_DOWN) in.mode = InputMode::kMouse;
      return true;
    }
  }
  switch (e.type) {
    case SDL_EVENT_KEY_DOWN:
      in.mode = InputMode::kMouse;
      in.keyboard.hide();  // a real keyboard is there
      return false;
    case SDL_EVENT_TEXT_INPUT:
      in.keyboard.hide();
      return false;
    case SDL_EVENT_MOUSE_BUTTON_DOWN:
      if (e.button.which != SDL_TOUCH_MOUSEID) in.mode = InputMode::kMouse;
      return false;
    case SDL_EVENT_MOUSE_WHEEL:
      if (e.wheel.which != SDL_TOUCH_MOUSEID) in.mode = InputMode::kMouse;
      return false;
    case SDL_EVENT_FINGER_DOWN:
      // A finger on the keyboard on screen types there and is not the page's.
      if (in.keyboard.open() && !in.tracking && in.keyboard.tap(finger_pos(app.window, e.tfinger))) {
        in.mode = InputMode::kTouch;
        return true;
      }
      touch_down(app, e.tfinger);
      return true;
    case SDL_EVENT_FINGER_MOTION:
      touch_motion(app, e.tfinger);
      return true;
    case SDL_EVENT_FINGER_UP:
      touch_up(app, e.tfinger, false);
      return true;
    case SDL_EVENT_FINGER_CANCELED:
      touch_up(app, e.tfinger, true);
      return true;
    case SDL_EVENT_GAMEPAD_ADDED:
    case SDL_EVENT_GAMEPAD_REMOVED:
      in.rescan = true;
      in.rescan_unknown = true;
      return false;
    case SDL_EVENT_JOYSTICK_ADDED:
    case SDL_EVENT_JOYSTICK_REMOVED:
      in.rescan_unknown = true;
      return false;
    default:
      return false;
  }
}

void input_pads(App& app) {
  Input& in = app.input;
  // The platform layer feeds the desktop's pointer position every frame; in touch mode the
  // touches own ImGui's mouse, so put it back where they left it.
  if (in.mode == InputMode::kTouch) {
    ImGui::GetIO().AddMouseSourceEvent(ImGuiMouseSource_TouchScreen);
    ImGui::GetIO().AddMousePosEvent(in.touch_mouse.x, in.touch_mouse.y);
  }
  watch_unknown(app);
  // The game, or a page (the gamepad setup wizard on its steps), has the controllers to itself.
  if (app.game_running() || page_taking_pads(app)) {
    if (!in.pads.empty()) release_pads(in);
    in.rescan = true;
    in.blocked = true;
    for (int b = 0; b < kNavCount; ++b) in.down[b] = in.was_down[b] = in.suppressed[b] = false;
    in.rx = in.ry = 0;
    in.pending_dir = 0;
    feed_imgui(app);  // everything released
    return;
  }
  bool unblocked = in.blocked;
  in.blocked = false;
  // A controller a page tries (the wizard's test stage) only lights its names there.
  if (const SDL_JoystickID tried = pad_left_alone(app); tried != in.left_alone) {
    in.left_alone = tried;
    in.rescan = true;
  }
  if (in.rescan) {
    release_pads(in);
    int n = 0;
    if (SDL_JoystickID* ids = SDL_GetGamepads(&n)) {
      for (int i = 0; i < n; ++i)
        if (ids[i] != in.left_alone)
          if (SDL_Gamepad* p = SDL_OpenGamepad(ids[i])) in.pads.push_back(p);
      SDL_free(ids);
    }
    in.rescan = false;
    read_pads(in);
    for (int b = 0; b < kNavCount; ++b) in.suppressed[b] = in.suppressed[b] || in.down[b];
  } else {
    read_pads(in);
  }
  if (unblocked)
    for (int b = 0; b < kNavCount; ++b) in.suppressed[b] = in.suppressed[b] || in.down[b];
  if (in.pads.empty()) {
    feed_imgui(app);  // a pad pulled out while a button was down leaves nothing pressed
    return;
  }

  bool activity = std::fabs(in.rx) > 0.5f || std::fabs(in.ry) > 0.5f;
  for (int b = 0; b < kNavCount; ++b) activity = activity || in.fresh(NavButton(b));
  if (activity) {
    in.mode = InputMode::kPad;
    if (!in.woke) {
      in.woke = true;
      for (int b = 0; b < kNavCount; ++b) in.suppressed[b] = in.suppressed[b] || in.down[b];
      // An open dialog keeps the focus; the side bar takes it once the dialog has closed.
      if (!any_popup_open()) app.frame.focus_side = true;
    }
    // A focus the pad cannot see (a dialog that opened while the mouse was in use, a page item
    // clicked) takes this press to show itself: the next press acts on it.
    if (!ImGui::IsAnyItemActive() && imx::reveal_nav_cursor())
      for (int b = 0; b < kNavCount; ++b) in.suppressed[b] = in.suppressed[b] || in.down[b];
  }
  // Back to the side bar when the last popup has closed and nothing has the focus.
  bool popup = any_popup_open();
  if (in.mode == InputMode::kPad && in.popup_open_last && !popup && imx::focused_item() == 0) app.frame.focus_side = true;
  in.popup_open_last = popup;

  // The keyboard on screen has the pad while it is open: the text field keeps its focus.
  if (in.keyboard.open()) {
    OnScreenKeyboard& kb = in.keyboard;
    kb.move(in.fresh(kNavRight) - in.fresh(kNavLeft), in.fresh(kNavDown) - in.fresh(kNavUp));
    if (in.fresh(kNavA)) kb.press_selected();
    if (in.fresh(kNavY)) kb.delete_back();
    kb.move_caret(in.fresh(kNavR1) - in.fresh(kNavL1));
    if (in.fresh(kNavB)) kb.cancel();
    else if (in.fresh(kNavStart)) kb.done();
    const bool blocked = in.blocked;
    in.blocked = true;  // every ImGui gamepad key released
    feed_imgui(app);
    in.blocked = blocked;
    return;
  }
  // B ends a capture and nothing else: ImGui keeps its focus on the binding.
  if (const PageInput* page = page_taking_keys(app); page && in.fresh(kNavB)) {
    if (page->cancel_keys) page->cancel_keys(app);
    in.suppressed[kNavB] = true;
  }
  feed_imgui(app);
  if (!app.capturing_binding()) navigate(app);
}

void input_after_new_frame(App& app) {
  Input& in = app.input;
  if (in.pending_scroll != 0) {
    const char* name = imx::drag_scroll(in.scroll_window, in.pending_scroll);
    if (name && app.input_log) diag("touch scroll %s by %.0f", label_identity(name), -in.pending_scroll);
    in.pending_scroll = 0;
  }
  if (in.clear_active > 0) {
    --in.clear_active;
    imx::clear_active_item();
  }
}

void input_after_frame(App& app, bool log_requested) {
  Input& in = app.input;
  const imx::FocusState f = imx::focus_state();
  if (app.input_log &&
      (app.frame.page != in.last_logged_page || f.open_popups != in.last_logged_popups || log_requested)) {
    diag("page %s, focus %s/0x%08x%s, active 0x%08x, input %s, popup %d", page_info(app.frame.page).name,
         label_identity(f.window), f.item, f.cursor_shown ? " (shown)" : "", f.active, input_mode_name(in.mode),
         f.open_popups);
    // Where the dialog on top lies, so a dialog cut by the window's edge shows in the log.
    if (const imx::Dialog d = imx::top_dialog(); d.name)
      diag("dialog %s at %.0f,%.0f size %.0fx%.0f in %.0fx%.0f, cut %.0f below, %.0f beside", label_identity(d.name),
           double(d.pos.x), double(d.pos.y), double(d.size.x), double(d.size.y), double(ImGui::GetIO().DisplaySize.x),
           double(ImGui::GetIO().DisplaySize.y), double(d.cut.y), double(d.cut.x));
    in.last_logged_page = app.frame.page;
    in.last_logged_popups = f.open_popups;
  }
  // A slider's new value, for the log.
  if (app.input_log)
    for (const auto& [label, value] : app.frame.context.slider_values) {
      auto [it, fresh] = in.logged_sliders.try_emplace(label, value);
      if (fresh || it->second != value) diag("slider %s %.2f", label, double(value));
      it->second = value;
    }
  // What scrolls sideways is known a frame after a page's layout has settled (a vertical scroll
  // bar that appears on its second frame narrows it on the third): it is told once the page has
  // been shown for four frames (and again when a line is asked for), naming that page.
  in.page_frames = app.frame.page == in.page_seen ? in.page_frames + 1 : 0;
  in.page_seen = app.frame.page;
  if (app.input_log && (in.page_frames == 4 || (log_requested && in.page_frames > 4)))
    for (const imx::Sideways& w : imx::windows_scrolling_sideways())
      diag("scrolls sideways: %s by %.0f px (page %s)", label_identity(w.window), double(w.by),
           page_info(app.frame.page).name);
  const imx::TextField text = imx::active_text_field();
  const ImGuiID field = text.read_only ? 0 : text.id;
  if (field && field != in.last_text_field && (in.mode == InputMode::kPad || in.mode == InputMode::kTouch)) {
    if (app.steam) {
      open_steam_keyboard_at(int(text.caret.x), int(text.caret.y), int(text.line_height), text.multiline);
    } else {
      in.keyboard.show(text.text);
      in.logged_field_text = text.text;
      if (app.input_log) diag("text field focused (not under Steam: the launcher's keyboard opened)");
    }
  } else if (field && field != in.last_text_field && app.input_log) {
    diag("text field focused (keyboard in use)");
  }
  if (!field && in.keyboard.open()) in.keyboard.hide();  // the field was left another way
  in.last_text_field = field;
  if (app.input_log) {
    if (const std::string typed = in.keyboard.take_log(); !typed.empty()) diag("keyboard typed %s", typed.c_str());
    if (field && text.text != in.logged_field_text) {
      diag("text field now \"%s\"", text.text.c_str());
      in.logged_field_text = text.text;
    }
  }
  // The focus outline grows with the interface: 2 pixels at scale 1, 4 at 2 (a television).
  if (const float outline = std::round(2 * app.s); outline > 2) imx::draw_nav_cursor(outline);
  in.keyboard.draw(app.s, text.caret.y + text.line_height, in.mode == InputMode::kPad);
}

// The shown page's own hint pairs in pad mode (the wizard's window says what works there, also
// while it has the controllers to itself); false when it has none now.
bool own_hints(const App& app, std::vector<HintPair>& out) {
  return app.input.mode == InputMode::kPad && page_hints(app, !app.input.pads.empty(), out);
}

bool hint_bar_shown(const App& app) {
  std::vector<HintPair> unused;
  return app.input.mode == InputMode::kPad && (!app.input.pads.empty() || own_hints(app, unused));
}

void draw_hint_bar(App& app, float width) {
  if (!hint_bar_shown(app)) return;
  std::vector<HintPair> pairs;
  bool text_active = imx::active_text_field().id != 0;
  if (app.input.keyboard.open()) {
    for (const auto& [button, action] : OnScreenKeyboard::pad_hints()) pairs.push_back({button, action});
  } else if (own_hints(app, pairs)) {
    // the shown page's own pairs
  } else if (text_active && !app.capturing_binding()) {
    pairs = {{"A", tr("Done")}, {"B", tr("Cancel")}};
    if (app.steam) pairs.push_back({"Steam+X", tr("Keyboard")});  // Steam's keyboard is there only under Steam
  } else if (app.capturing_binding()) {
    pairs = {{"B", tr("Cancel (bindings take a keyboard key or mouse button)")}};
  } else if (!ImGui::IsAnyItemActive() && imx::focused_scroll_box().window) {
    // TRANSLATORS: the pad's D-pad up and down (or its right stick) scroll a text box
    pairs = {{tr("Up/Down"), tr("Scroll")}};
    if (any_popup_open()) pairs.push_back({"B", tr("Close")});
    else pairs.insert(pairs.end(), {{"B", tr("Side bar")}, {"L1/R1", tr("Page")}});
  } else if (any_popup_open()) {
    pairs = {{"A", tr("Select")}, {"B", tr("Close")}};
  } else if (focus_area(app) == FocusArea::kSideBar) {
    // TRANSLATORS: the pad's A button or the right direction
    pairs = {{tr("A/Right"), tr("Open page")}, {"L1/R1", tr("Page")}};
    if (app.play_possible()) pairs.push_back({"Start", tr("Play")});
  } else if (focus_on_slider(app) && !ImGui::IsAnyItemActive()) {
    pairs = {{tr("Left/Right"), tr("Adjust")}, {"B", tr("Side bar")}, {"L1/R1", tr("Page")}};
  } else {
    pairs = {{"A", tr("Select")}, {"B", tr("Side bar")}, {"L1/R1", tr("Page")}};
    if (app.play_possible()) pairs.push_back({"Start", tr("Play")});
  }
  // A pair that would run past `width` (under the PLAY button) starts a new line.
  const float left = ImGui::GetCursorPosX();
  float x = left;
  for (size_t i = 0; i < pairs.size(); ++i) {
    const float w = ImGui::CalcTextSize(pairs[i].button).x + 6 * app.s + ImGui::CalcTextSize(pairs[i].action).x;
    if (i && x + 18 * app.s + w <= left + width) {
      ImGui::SameLine(0, 18 * app.s);
      x += 18 * app.s + w;
    } else {
      x = left + w;
    }
    ImGui::TextColored(kGold, "%s", pairs[i].button);
    ImGui::SameLine(0, 6 * app.s);
    // An action too long for the line even alone wraps under the PLAY button's edge.
    ImGui::PushTextWrapPos(left + width);
    ui::wrapped_text(kDim, pairs[i].action);
    ImGui::PopTextWrapPos();
  }
}

}  // namespace qvn
