/*
 * Plays a whitespace-separated list of steps against the launcher, one step per call of step from
 * the frame loop. Each step word is split at colons and its numbers are checked against the word
 * table. It is then dispatched through ScriptSteps to a function that presses virtual pad buttons,
 * moves sticks, pushes touch or text events, or fills in ScriptRequests for the loop. Releases and
 * later touch moves wait in pending_ until their frame, and due_ holds the frame from which the
 * next step may start. Wait and idle steps hold the script until their condition, bound or time
 * ends. load creates the virtual pad.
 */
#include "launcher/script/script.h"

#include "common/gl.h"
#include "common/texture.h"
#include "launcher/script/script_words.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

namespace qvn {
namespace {

// The SDL buttons of kPadButtonWords, in its order.
constexpr SDL_GamepadButton kPadButtons[] = {
    SDL_GAMEPAD_BUTTON_SOUTH,         SDL_GAMEPAD_BUTTON_EAST,           SDL_GAMEPAD_BUTTON_WEST,
    SDL_GAMEPAD_BUTTON_NORTH,         SDL_GAMEPAD_BUTTON_BACK,           SDL_GAMEPAD_BUTTON_START,
    SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, SDL_GAMEPAD_BUTTON_DPAD_UP,
    SDL_GAMEPAD_BUTTON_DPAD_DOWN,     SDL_GAMEPAD_BUTTON_DPAD_LEFT,      SDL_GAMEPAD_BUTTON_DPAD_RIGHT,
};
// pad_button returns kPadButtons[i] for the word at kPadButtonWords[i], so both tables must keep
// one order; this checks only that their lengths match.
static_assert(std::size(kPadButtons) == std::size(kPadButtonWords));

// The SDL button a word names; -1 for none.
int pad_button(std::string_view word) {
  // A linear search over a dozen words, done once per button step.
  for (std::size_t i = 0; i < std::size(kPadButtonWords); ++i)
    if (kPadButtonWords[i] == word) return kPadButtons[i];
  return -1;
}

// Clamps to -1..1 and scales to SDL's axis range: 0.5 gives 16383, 2.0 gives 32767, and -1 gives
// -32767 rather than the axis minimum.
Sint16 stick_value(double v) {
  if (v > 1) v = 1;
  if (v < -1) v = -1;
  return static_cast<Sint16>(v * 32767);
}

// The raw pad: two sticks (axes 0-3), two triggers resting at the low end (4, 5), a d-pad
// reported as two axes (6, 7), one hat and twelve buttons.
constexpr int kRawAxes = 8;
constexpr int kRawButtons = 12;
// Triggers rest fully released at the bottom of the range, and every other axis rests centred at
// 0; raw_axis steps return to these values when their hold ends.
constexpr Sint16 raw_rest(int axis) { return axis == 4 || axis == 5 ? -32768 : 0; }

}  // namespace

// The timer goes first because its callback writes into this object. Each joystick is closed
// before its virtual device is detached.
Script::~Script() {
  if (idle_timer_) SDL_RemoveTimer(idle_timer_);
  detach_raw_pad();
  if (pad_) SDL_CloseJoystick(pad_);
  if (pad_id_) SDL_DetachVirtualJoystick(pad_id_);
}

void Script::attach_raw_pad() {
  // A second rawpad step keeps the pad already attached instead of adding another device.
  if (raw_) return;
  SDL_VirtualJoystickDesc desc;
  SDL_INIT_INTERFACE(&desc);
  desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
  desc.naxes = kRawAxes;
  desc.nbuttons = kRawButtons;
  desc.nhats = 1;
  desc.name = "Vantorell raw pad";
  // An id of 0 means the attach failed; raw_ then stays null, and every raw step becomes a no-op.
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
  // Steps are split at whitespace, which is why a blank inside a text step must be written as %20.
  // A null text gives no steps, so active() stays false.
  for (std::string w; in >> w;) steps_.push_back(w);

  // The script drives the launcher even when its window is not the focused one (several
  // launchers on one test display, or a desktop that gives the focus elsewhere).
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // A pad with vendor and product 0 is attached first; the xboxpad step replaces it later with one
  // carrying ids.
  attach_test_pad(0, 0);
  const char* state = pad_ ? "attached" : SDL_GetError();
  std::fprintf(stderr, "script: %zu steps, virtual pad %s\n", steps_.size(), state);
}

void Script::attach_test_pad(Uint16 vendor, Uint16 product) {
  // Any earlier pad is closed and detached, so at most one test pad exists; pad_ stays null if the
  // new attach fails.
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
  // Without a pad, button and stick presses are dropped silently; only the load line reports the
  // failure.
  if (pad_) SDL_SetJoystickVirtualButton(pad_, b, down);
}

void Script::stick(int axis_x, double x, double y) {
  if (!pad_) return;
  SDL_SetJoystickVirtualAxis(pad_, axis_x, stick_value(x));
  // SDL's gamepad axis order puts each stick's Y right after its X, so axis_x + 1 is the matching
  // Y axis.
  SDL_SetJoystickVirtualAxis(pad_, axis_x + 1, stick_value(y));
}

// Runs on SDL's timer thread: the press a player makes while the launcher sleeps.
Uint64 Script::press_after_idle(void* self, SDL_TimerID, Uint64) {
  // Called on SDL's timer thread, so it sets idle_pressed_, an atomic that idling() reads on the
  // main thread. Returning 0 makes the timer fire only once.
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
  // Everything after the first colon is kept, colons included, so "clip:a:b" puts "a:b" on the
  // clipboard.
  std::string raw = colon == std::string::npos ? std::string() : word.substr(colon + 1), out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A % needs two hex digits after it; a lone or short % such as in "a%2" is kept as written.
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

// Each kind of step, run with the script's state; `c.req` takes what the frame loop should do.
struct ScriptSteps {
  using Call = Script::Call;

  static void button(Script& s, const Call& c) {
    const int b = pad_button(c.parts[0]);
    s.button(b, true);
    // The button is released three frames later, and the next step waits until frame + 10, so the
    // press is seen before the next input.
    s.defer(c.frame + 3, [&s, b] { s.button(b, false); });
    s.due_ = c.frame + 10;
  }
  static void wait(Script& s, const Call& c) { s.due_ = c.frame + static_cast<int>(step_number(c.parts, 1)); }
  static void stick(Script& s, const Call& c) {
    const int axis = c.parts[0] == "lstick" ? SDL_GAMEPAD_AXIS_LEFTX : SDL_GAMEPAD_AXIS_RIGHTX;
    // lstick:0.5:0:20 at frame 50 holds the left stick at (16383, 0), centres it at frame 70, and
    // lets the next step run at frame 76. A hold under 1 becomes 1.
    const int hold = std::max(1, static_cast<int>(step_number(c.parts, 3)));
    s.stick(axis, step_number(c.parts, 1), step_number(c.parts, 2));
    s.defer(c.frame + hold, [&s, axis] { s.stick(axis, 0, 0); });
    s.due_ = c.frame + hold + 6;
  }
  static void xbox_pad(Script& s, const Call&) {
    // Microsoft's ids make SDL report an Xbox One controller: the pictures follow.
    s.attach_test_pad(0x045e, 0x02ea);
    std::fprintf(stderr, "script: virtual pad %s as an Xbox controller\n", s.pad_ ? "attached" : SDL_GetError());
  }
  static void raw_pad(Script& s, const Call&) { s.attach_raw_pad(); }
  static void raw_unplug(Script& s, const Call&) { s.detach_raw_pad(); }
  static void raw_press(Script& s, const Call& c) {
    const int n = static_cast<int>(step_number(c.parts, 1));
    // For rawhat, the number itself is the hat value that is set, and centred is restored on
    // release. For rawbutton, the number is the button index.
    auto set = [&s, n, hat = c.parts[0] == "rawhat"](bool down) {
      if (!s.raw_) return;
      if (hat) SDL_SetJoystickVirtualHat(s.raw_, 0, Uint8(down ? n : SDL_HAT_CENTERED));
      else SDL_SetJoystickVirtualButton(s.raw_, n, down);
    };
    // An optional third part holds it for that many frames (3 when none is given).
    const int hold = c.parts.size() > 2 ? std::max(1, static_cast<int>(step_number(c.parts, 2))) : 3;
    set(true);
    s.defer(c.frame + hold, [set] { set(false); });
    s.due_ = c.frame + hold + 7;
  }
  static void raw_axis(Script& s, const Call& c) {
    const int axis = static_cast<int>(step_number(c.parts, 1));
    const int hold = std::max(1, static_cast<int>(step_number(c.parts, 3)));
    s.raw_axis(axis, stick_value(step_number(c.parts, 2)));
    // On release the axis goes back to its own resting value, so a trigger returns to its low end
    // and not to 0.
    s.defer(c.frame + hold, [&s, axis] { s.raw_axis(axis, raw_rest(axis)); });
    s.due_ = c.frame + hold + 6;
  }
  static void wait_for(Script& s, const Call& c) {
    const std::string& name = c.parts[0];
    s.wait_for_ = name == "waitgame" ? Script::WaitFor::kGame
                  : name == "waitnogame" ? Script::WaitFor::kNoGame
                                         : Script::WaitFor::kJobs;  // "waitjobs", "waitupdate"
    s.wait_until_ = c.frame + static_cast<int>(step_number(c.parts, 1));
    // With due_ at this frame, the next step may run on the very call on which still_waiting first
    // reports the wait over.
    s.due_ = c.frame;  // the next step runs once the wait has ended
  }
  static void clip(Script&, const Call& c) { SDL_SetClipboardText(step_text(c.word).c_str()); }
  static void type(Script& s, const Call& c) {
    s.typed_.push_back(step_text(c.word));
    // The pushed event points into the last string of typed_, so the deque keeps the 64 most
    // recent texts and drops the oldest.
    if (s.typed_.size() > 64) s.typed_.erase(s.typed_.begin());
    SDL_Event e{};
    e.text.type = SDL_EVENT_TEXT_INPUT;
    e.text.timestamp = SDL_GetTicksNS();
    // Without a window, the event carries window id 0.
    e.text.windowID = c.window ? SDL_GetWindowID(c.window) : 0;
    e.text.text = s.typed_.back().c_str();
    SDL_PushEvent(&e);
    s.due_ = c.frame + 3;
  }
  static void tap(Script& s, const Call& c) {
    const float x = float(step_number(c.parts, 1)), y = float(step_number(c.parts, 2));
    SDL_Window* window = c.window;
    push_finger(window, SDL_EVENT_FINGER_DOWN, x, y);
    s.defer(c.frame + 4, [window, x, y] { push_finger(window, SDL_EVENT_FINGER_UP, x, y); });
    s.due_ = c.frame + 10;
  }
  static void drag(Script& s, const Call& c) {
    const float x1 = float(step_number(c.parts, 1)), y1 = float(step_number(c.parts, 2));
    const float x2 = float(step_number(c.parts, 3)), y2 = float(step_number(c.parts, 4));
    SDL_Window* window = c.window;
    push_finger(window, SDL_EVENT_FINGER_DOWN, x1, y1);
    // Twelve motion events at frames +2 to +13 move in equal steps. From x 0.2 to 0.8, k = 6 gives
    // 0.5. The finger lifts at +15, and the next step follows at +22.
    for (int k = 1; k <= 12; ++k) {
      const float x = x1 + (x2 - x1) * float(k) / 12, y = y1 + (y2 - y1) * float(k) / 12;
      s.defer(c.frame + 1 + k, [window, x, y] { push_finger(window, SDL_EVENT_FINGER_MOTION, x, y); });
    }
    s.defer(c.frame + 15, [window, x2, y2] { push_finger(window, SDL_EVENT_FINGER_UP, x2, y2); });
    s.due_ = c.frame + 22;
  }
  static void shot(Script&, const Call& c) {
    const char* dir = std::getenv("QVN_LAUNCHER_SHOT_DIR");
    const std::string file = c.parts.size() > 1 ? c.parts[1] : "shot";
    // With no QVN_LAUNCHER_SHOT_DIR set, a bare "shot" becomes "./shot.png"; "shot:menu" with the
    // variable set to /tmp becomes "/tmp/menu.png".
    c.req.shot = std::string(dir && *dir ? dir : ".") + "/" + file + ".png";
  }
  static void log(Script&, const Call& c) { c.req.log_line = true; }
  static void stop_game(Script&, const Call& c) { c.req.stop_game = true; }
  static void idle(Script& s, const Call& c) {
    // Negative times count as 0. The sanity check caps ms at 1e7, so ms * 1'000'000 stays far
    // below Uint64's range.
    const Uint64 ms = Uint64(std::max(0.0, step_number(c.parts, 1)));
    std::fprintf(stderr, "script: idle from %.1f ms\n", double(SDL_GetTicksNS()) / 1e6);
    // The +1 keeps the end mark above zero, which is what idling and end_idle read as an idle step
    // being on, even for idle:0.
    s.idle_until_ = SDL_GetTicksNS() + ms * 1'000'000 + 1;
    s.idle_pressed_ = false;
    s.idle_button_ = -1;
    const int b = c.parts.size() > 2 ? pad_button(c.parts[2]) : -1;
    // The timer is started only when the third part names a pad button and a pad exists. Otherwise
    // the idle step ends by time alone.
    if (b >= 0 && s.pad_) {
      s.idle_button_ = b;
      s.idle_timer_ = SDL_AddTimerNS(ms * 1'000'000, Script::press_after_idle, &s);
    }
  }
  static void quit(Script&, const Call& c) { c.req.quit = true; }
  static void unknown(Script&, const Call& c) {
    std::fprintf(stderr, "script: unknown step %s\n", c.parts[0].c_str());
  }

  static void run(StepKind kind, Script& s, const Call& c) {
    // Indexed by StepKind.
    static constexpr void (*kRun[])(Script&, const Call&) = {
        button,   wait, stick, xbox_pad, raw_pad, raw_unplug, raw_press, raw_axis, wait_for, clip,
        type,     tap,  drag,  shot,     log,     stop_game,  idle,      quit,      unknown,
    };
    // This checks only that the table has one entry per StepKind. The entries must also follow the
    // enum's order, or steps run the wrong function.
    static_assert(std::size(kRun) == std::size_t(StepKind::kUnknown) + 1);
    kRun[std::size_t(kind)](s, c);
  }
};



void Script::end_idle(int frame) {
  // step is not called while idling() holds, so an idle mark still set here means the idle step
  // has ended.
  if (!idle_until_) return;
  if (idle_pressed_) {
    const int b = idle_button_;
    // A press made by the timer is released three frames later, and the next step waits ten
    // frames, as after a button step.
    defer(frame + 3, [this, b] { button(b, false); });
    due_ = frame + 10;
  }
  idle_until_ = 0;
  idle_timer_ = 0;
  idle_pressed_ = false;
}

void Script::run_due(int frame) {
  while (!pending_.empty() && pending_.front().first <= frame) {
    // The action is moved out and erased before it runs, so an action that defers more work does
    // not invalidate the loop's iterator.
    Action a = std::move(pending_.front().second);
    pending_.erase(pending_.begin());
    a();
  }
}

bool Script::still_waiting(int frame, GameSeen game, bool job_running) {
  if (wait_for_ == WaitFor::kNone) return false;
  const bool met = wait_for_ == WaitFor::kGame     ? game == GameSeen::kRunning
                   : wait_for_ == WaitFor::kNoGame ? game == GameSeen::kNone
                                                   : !job_running;
  // waitgame:300 at frame 100 gives a bound of 400. Frames 100 to 399 hold the script until the
  // game runs; at 400 the wait ends with a TIMEOUT line.
  if (!met && frame < wait_until_) return true;
  const char* what = wait_for_ == WaitFor::kGame ? "game running" : wait_for_ == WaitFor::kNoGame ? "game ended" : "jobs done";
  std::fprintf(stderr, "script: frame %d: %s%s\n", frame, what, met ? "" : " - TIMEOUT");
  wait_for_ = WaitFor::kNone;
  return false;
}

ScriptRequests Script::step(int frame, GameSeen game, SDL_Window* window, bool job_running) {
  ScriptRequests req;
  // Without steps there are no deferred actions or waits either, so nothing at all happens.
  if (steps_.empty()) return req;
  end_idle(frame);
  run_due(frame);
  if (still_waiting(frame, game, job_running)) return req;
  // Once every step has been taken, deferred releases and finger moves still run through run_due
  // above.
  if (frame < due_ || next_ >= steps_.size()) return req;

  const std::string& word = steps_[next_++];
  std::fprintf(stderr, "script: frame %d: %s\n", frame, word.c_str());
  const std::vector<std::string> parts = split_step(word);
  // This is set before the sanity check, so a malformed step still uses up its frame before the
  // next one may run.
  due_ = frame + 1;
  if (!step_numbers_sane(parts)) {
    std::fprintf(stderr, "script: unknown step %s\n", word.c_str());
    return req;
  }
  const StepWord* w = find_step_word(parts[0]);
  // The StepKind comes from the word table, and kUnknown is used when the table has no entry for
  // the word.
  ScriptSteps::run(w ? w->kind : StepKind::kUnknown, *this, Call{frame, word, parts, window, req});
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
  // A window with no pixels yet is skipped without a result line.
  if (w < 1 || h < 1) return;
  const char* result = "saved";
  SDL_Surface* img = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGBA32);
  if (!img || !gl().ReadPixels) {
    if (img) SDL_SetError("glReadPixels is not available");
    result = SDL_GetError();
  } else {
    std::vector<unsigned char> rows(size_t(w) * size_t(h) * 4);
    // The RGBA rows are always a multiple of 4 bytes, so an alignment of 4 reads them tightly
    // packed, w * 4 bytes each.
    gl().PixelStorei(GL_PACK_ALIGNMENT, 4);
    gl().ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    for (int y = 0; y < h; ++y) {
      unsigned char* dst = static_cast<unsigned char*>(img->pixels) + size_t(y) * size_t(img->pitch);
      // GL returns rows from the bottom up, so with h = 480 the surface's row 0 comes from GL row
      // 479.
      std::memcpy(dst, &rows[size_t(h - 1 - y) * size_t(w) * 4], size_t(w) * 4);
      // Alpha is forced opaque so the PNG does not show through where the back buffer's alpha is
      // below 255.
      for (int x = 0; x < w; ++x) dst[x * 4 + 3] = 255;
    }
    if (!save_png_file(img, path.c_str())) result = SDL_GetError();
  }
  std::fprintf(stderr, "script: screenshot %s %s\n", path.c_str(), result);
  if (img) SDL_DestroySurface(img);
}

}  // namespace qvn
