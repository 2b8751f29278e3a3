#include "launcher/script/script.h"

#include "common/gl.h"
#include "common/texture.h"
#include "launcher/script/script_words.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

namespace qvn {
namespace {

const std::map<std::string, SDL_GamepadButton>& button_words() {
  static const std::map<std::string, SDL_GamepadButton> words = {
      {"a", SDL_GAMEPAD_BUTTON_SOUTH},         {"b", SDL_GAMEPAD_BUTTON_EAST},
      {"x", SDL_GAMEPAD_BUTTON_WEST},          {"y", SDL_GAMEPAD_BUTTON_NORTH},
      {"back", SDL_GAMEPAD_BUTTON_BACK},       {"start", SDL_GAMEPAD_BUTTON_START},
      {"l1", SDL_GAMEPAD_BUTTON_LEFT_SHOULDER}, {"r1", SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER},
      {"up", SDL_GAMEPAD_BUTTON_DPAD_UP},      {"down", SDL_GAMEPAD_BUTTON_DPAD_DOWN},
      {"left", SDL_GAMEPAD_BUTTON_DPAD_LEFT},  {"right", SDL_GAMEPAD_BUTTON_DPAD_RIGHT},
  };
  return words;
}

Sint16 stick_value(double v) {
  if (v > 1) v = 1;
  if (v < -1) v = -1;
  return static_cast<Sint16>(v * 32767);
}

// The raw pad: two sticks (axes 0-3), two triggers resting at the low end (4, 5), a d-pad
// reported as two axes (6, 7), one hat and twelve buttons.
constexpr int kRawAxes = 8;
constexpr int kRawButtons = 12;
constexpr Sint16 raw_rest(int axis) { return axis == 4 || axis == 5 ? -32768 : 0; }

}  // namespace

Script::~Script() {
  if (idle_timer_) SDL_RemoveTimer(idle_timer_);
  detach_raw_pad();
  if (pad_) SDL_CloseJoystick(pad_);
  if (pad_id_) SDL_DetachVirtualJoystick(pad_id_);
}

void Script::attach_raw_pad() {
  if (raw_) return;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = kRawAxes;
  desc.nbuttons = kRawButtons;
  desc.nhats = 1;
  desc.name = "Vantorell raw pad";
  raw_id_ = SDL_AttachVirtualJoystick(&desc);
  if (raw_id_) raw_ = SDL_OpenJoystick(raw_id_);
  // Set before the first update, so these become the axes' resting values.
  for (int a = 0; raw_ && a < kRawAxes; ++a) SDL_SetJoystickVirtualAxis(raw_, a, raw_rest(a));
  std::fprintf(stderr, "script: raw pad %s\n", raw_ ? "attached" : SDL_GetError());
}

void Script::detach_raw_pad() {
  if (raw_) SDL_CloseJoystick(raw_);
  if (raw_id_) SDL_DetachVirtualJoystick(raw_id_);
  raw_ = nullptr;
  raw_id_ = 0;
}

void Script::raw_axis(int axis, Sint16 value) {
  if (raw_) SDL_SetJoystickVirtualAxis(raw_, axis, value);
}

std::vector<std::string> Script::split_step(const std::string& word) {
  return qvn::split_step(word);
}

double Script::number(const std::vector<std::string>& parts, size_t i) {
  return step_number(parts, i);
}

void Script::load(const char* text) {
  std::istringstream in(text ? text : "");
  for (std::string w; in >> w;) steps_.push_back(w);

  // The script drives the launcher even when its window is not the focused one (several
  // launchers on one test display, or a desktop that gives the focus elsewhere).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  attach_test_pad(0, 0);
  const char* state = pad_ ? "attached" : SDL_GetError();
  std::fprintf(stderr, "script: %zu steps, virtual pad %s\n", steps_.size(), state);
}

void Script::attach_test_pad(Uint16 vendor, Uint16 product) {
  if (pad_) SDL_CloseJoystick(pad_);
  if (pad_id_) SDL_DetachVirtualJoystick(pad_id_);
  pad_ = nullptr;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_GAMEPAD;
  desc.naxes = SDL_GAMEPAD_AXIS_COUNT;       // 6
  desc.nbuttons = SDL_GAMEPAD_BUTTON_COUNT;  // 26
  desc.vendor_id = vendor;
  desc.product_id = product;
  desc.name = "Vantorell test pad";
  pad_id_ = SDL_AttachVirtualJoystick(&desc);
  if (pad_id_) pad_ = SDL_OpenJoystick(pad_id_);
}

void Script::defer(int frame, Action a) {
  auto it = pending_.begin();
  while (it != pending_.end() && it->first <= frame) ++it;
  pending_.insert(it, {frame, std::move(a)});
}

void Script::button(int b, bool down) {
  if (pad_) SDL_SetJoystickVirtualButton(pad_, b, down);
}

void Script::stick(int axis_x, double x, double y) {
  if (!pad_) return;
  SDL_SetJoystickVirtualAxis(pad_, axis_x, stick_value(x));
  SDL_SetJoystickVirtualAxis(pad_, axis_x + 1, stick_value(y));
}

// Runs on SDL's timer thread: the press a player makes while the launcher sleeps.
Uint64 Script::press_after_idle(void* self, SDL_TimerID, Uint64) {
  Script& s = *static_cast<Script*>(self);
  s.button(s.idle_button_, true);
  std::fprintf(stderr, "script: idle ended at %.1f ms: button %d pressed\n", double(SDL_GetTicksNS()) / 1e6,
               s.idle_button_);
  s.idle_pressed_ = true;
  return 0;
}

namespace {

// A step's text argument: everything after the first ":", with "%XX" as the byte XX in hex (so
// "%20" is a blank, which cannot appear in a step).
std::string step_text(const std::string& word) {
  std::size_t colon = word.find(':');
  std::string raw = colon == std::string::npos ? std::string() : word.substr(colon + 1), out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

}  // namespace

ScriptRequests Script::step(int frame, bool game_running, SDL_Window* window, bool job_running) {
  ScriptRequests req;
  if (steps_.empty()) return req;
  if (idle_until_) {
    if (idle_pressed_) {
      const int b = idle_button_;
      defer(frame + 3, [this, b] { button(b, false); });
      due_ = frame + 10;
    }
    idle_until_ = 0;
    idle_timer_ = 0;
    idle_pressed_ = false;
  }

  while (!pending_.empty() && pending_.front().first <= frame) {
    Action a = std::move(pending_.front().second);
    pending_.erase(pending_.begin());
    a();
  }

  if (wait_kind_) {
    bool met = wait_kind_ == 1 ? game_running : wait_kind_ == 2 ? !game_running : !job_running;
    if (!met && frame < wait_until_) return req;
    const char* what = wait_kind_ == 1 ? "game running" : wait_kind_ == 2 ? "game ended" : "jobs done";
    std::fprintf(stderr, "script: frame %d: %s%s\n", frame, what, met ? "" : " - TIMEOUT");
    wait_kind_ = 0;
  }
  if (frame < due_ || next_ >= steps_.size()) return req;

  const std::string& word = steps_[next_++];
  std::fprintf(stderr, "script: frame %d: %s\n", frame, word.c_str());
  std::vector<std::string> parts = split_step(word);
  const std::string& name = parts[0];
  due_ = frame + 1;
  auto& words = button_words();
  if (!step_numbers_sane(parts) || (!words.contains(name) && !find_step_word(name))) {
    std::fprintf(stderr, "script: unknown step %s\n", word.c_str());
    return req;
  }

  if (auto it = words.find(name); it != words.end()) {
    int b = it->second;
    button(b, true);
    defer(frame + 3, [this, b] { button(b, false); });
    due_ = frame + 10;
  } else if (name == "wait") {
    due_ = frame + static_cast<int>(number(parts, 1));
  } else if (name == "lstick" || name == "rstick") {
    int axis = name == "lstick" ? SDL_GAMEPAD_AXIS_LEFTX : SDL_GAMEPAD_AXIS_RIGHTX;
    int hold = static_cast<int>(number(parts, 3));
    if (hold < 1) hold = 1;
    stick(axis, number(parts, 1), number(parts, 2));
    defer(frame + hold, [this, axis] { stick(axis, 0, 0); });
    due_ = frame + hold + 6;
  } else if (name == "xboxpad") {
    // Microsoft's ids make SDL report an Xbox One controller: the pictures follow.
    attach_test_pad(0x045e, 0x02ea);
    std::fprintf(stderr, "script: virtual pad %s as an Xbox controller\n", pad_ ? "attached" : SDL_GetError());
  } else if (name == "rawpad") {
    attach_raw_pad();
  } else if (name == "rawunplug") {
    detach_raw_pad();
  } else if (name == "rawbutton" || name == "rawhat") {
    const int n = static_cast<int>(number(parts, 1));
    auto set = [this, n, hat = name == "rawhat"](bool down) {
      if (!raw_) return;
      if (hat) SDL_SetJoystickVirtualHat(raw_, 0, Uint8(down ? n : SDL_HAT_CENTERED));
      else SDL_SetJoystickVirtualButton(raw_, n, down);
    };
    // An optional third part holds it for that many frames (3 when none is given).
    const int hold = parts.size() > 2 ? std::max(1, static_cast<int>(number(parts, 2))) : 3;
    set(true);
    defer(frame + hold, [set] { set(false); });
    due_ = frame + hold + 7;
  } else if (name == "rawaxis") {
    const int axis = static_cast<int>(number(parts, 1));
    int hold = static_cast<int>(number(parts, 3));
    if (hold < 1) hold = 1;
    raw_axis(axis, stick_value(number(parts, 2)));
    defer(frame + hold, [this, axis] { raw_axis(axis, raw_rest(axis)); });
    due_ = frame + hold + 6;
  } else if (name == "waitgame" || name == "waitnogame" || name == "waitjobs" ||
             name == "waitupdate") {
    wait_kind_ = name == "waitgame" ? 1 : name == "waitnogame" ? 2 : 3;
    wait_until_ = frame + static_cast<int>(number(parts, 1));
    due_ = frame;  // the next step runs once the wait has ended
  } else if (name == "clip") {
    std::string text = step_text(word);
    SDL_SetClipboardText(text.c_str());
  } else if (name == "type") {
    typed_.push_back(step_text(word));
    if (typed_.size() > 64) typed_.erase(typed_.begin());
    SDL_Event e{};
    e.text.type = SDL_EVENT_TEXT_INPUT;
    e.text.timestamp = SDL_GetTicksNS();
    e.text.windowID = window ? SDL_GetWindowID(window) : 0;
    e.text.text = typed_.back().c_str();
    SDL_PushEvent(&e);
    due_ = frame + 3;
  } else if (name == "tap") {
    float x = float(number(parts, 1)), y = float(number(parts, 2));
    push_finger(window, SDL_EVENT_FINGER_DOWN, x, y);
    defer(frame + 4, [window, x, y] { push_finger(window, SDL_EVENT_FINGER_UP, x, y); });
    due_ = frame + 10;
  } else if (name == "drag") {
    float x1 = float(number(parts, 1)), y1 = float(number(parts, 2));
    float x2 = float(number(parts, 3)), y2 = float(number(parts, 4));
    push_finger(window, SDL_EVENT_FINGER_DOWN, x1, y1);
    for (int k = 1; k <= 12; ++k) {
      float x = x1 + (x2 - x1) * float(k) / 12, y = y1 + (y2 - y1) * float(k) / 12;
      defer(frame + 1 + k, [window, x, y] { push_finger(window, SDL_EVENT_FINGER_MOTION, x, y); });
    }
    defer(frame + 15, [window, x2, y2] { push_finger(window, SDL_EVENT_FINGER_UP, x2, y2); });
    due_ = frame + 22;
  } else if (name == "shot") {
    const char* dir = std::getenv("QVN_LAUNCHER_SHOT_DIR");
    std::string file = parts.size() > 1 ? parts[1] : "shot";
    req.shot = std::string(dir && *dir ? dir : ".") + "/" + file + ".png";
  } else if (name == "log") {
    req.log_line = true;
  } else if (name == "stopgame") {
    req.stop_game = true;
  } else if (name == "idle") {
    const Uint64 ms = Uint64(std::max(0.0, number(parts, 1)));
    std::fprintf(stderr, "script: idle from %.1f ms\n", double(SDL_GetTicksNS()) / 1e6);
    idle_until_ = SDL_GetTicksNS() + ms * 1'000'000 + 1;
    idle_pressed_ = false;
    idle_button_ = -1;
    if (parts.size() > 2) {
      auto it = words.find(parts[2]);
      if (it != words.end() && pad_) {
        idle_button_ = it->second;
        idle_timer_ = SDL_AddTimerNS(ms * 1'000'000, press_after_idle, this);
      }
    }
  } else if (name == "quit") {
    req.quit = true;
  } else {
    std::fprintf(stderr, "script: unknown step %s\n", name.c_str());
  }
  return req;
}

void push_finger(SDL_Window* window, SDL_EventType type, float x, float y) {
  SDL_Event e{};
  e.tfinger.type = type;
  e.tfinger.timestamp = SDL_GetTicksNS();
  e.tfinger.touchID = 1;
  e.tfinger.fingerID = 1;
  e.tfinger.x = x;
  e.tfinger.y = y;
  e.tfinger.pressure = 1.0f;
  e.tfinger.windowID = window ? SDL_GetWindowID(window) : 0;
  SDL_PushEvent(&e);
}

void take_screenshot(SDL_Window* window, const std::string& path) {
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  if (w < 1 || h < 1) return;
  const char* result = "saved";
  SDL_Surface* img = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGBA32);
  if (!img || !gl().ReadPixels) {
    if (img) SDL_SetError("glReadPixels is not available");
    result = SDL_GetError();
  } else {
    std::vector<unsigned char> rows(size_t(w) * size_t(h) * 4);
    gl().PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl().ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < h; ++y) {
      unsigned char* dst = static_cast<unsigned char*>(img->pixels) + size_t(y) * size_t(img->pitch);
      std::memcpy(dst, &rows[size_t(h - 1 - y) * size_t(w) * 4], size_t(w) * 4);
      for (int x = 0; x < w; ++x) dst[x * 4 + 3] = 255;
    }
    if (!save_png_file(img, path.c_str())) result = SDL_GetError();
  }
  std::fprintf(stderr, "script: screenshot %s %s\n", path.c_str(), result);
  if (img) SDL_DestroySurface(img);
}

}  // namespace qvn
