/*
 * Runs the gamepad setup wizard on a raw SDL joystick: open reads the mapping file into file_text,
 * pick opens a joystick, and each frame's poll_step reads buttons, hats and axes into a
 * RawPadState that raw_answer turns into a token for the current step. take records that token in
 * fields and advances step, while the hold fields (held_since_, held_for_, answered_step_,
 * hold_menu_) let a long press take its answer back and, on release, make the lit choice. Once
 * step passes the last entry of padmap::kSteps, review_hold drives the last screen and save merges
 * a built line into file_text, writes it through write_file and hands it to SDL. save opens a
 * gamepad on the same device so pressed_text and test_hold_done can try it. open must come before
 * pick, and pick before any polling, because every read needs the opened joystick.
 */
#include "controls/pad_setup.h"

#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/read_file.h"

#include "common/settings.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace qvn {
namespace {

// Raw axes run from -32768 to 32767 and are measured from their resting value. For example, a
// trigger resting at -32768 and pulled to -10000 is 22768 off rest, which is past both thresholds,
// so it is active and can answer.
constexpr int kActive = 8000;     // an axis this far from rest counts as touched
constexpr int kAnswer = 20000;    // and this far (strictly) answers
constexpr int kCentred = 7999;    // an axis resting within this is centred
// Far above any real mapping file (SDL's whole community list is under 1 MiB).
constexpr off_t kMaxFileSize = 16 << 20;

// Only the four pure directions count; a diagonal such as up plus right still makes the look
// active but gives no token.
bool single_direction(Uint8 hat) {
  return hat == SDL_HAT_UP || hat == SDL_HAT_RIGHT || hat == SDL_HAT_DOWN || hat == SDL_HAT_LEFT;
}

// English labels marked with tr_noop; pressed_text logs them as they are and shows them through
// tr.
struct Named {
  SDL_GamepadButton button;
  const char* name;
};
// The buttons listed while the player tries the saved setup, in this order.
constexpr Named kNames[] = {
    {SDL_GAMEPAD_BUTTON_SOUTH, tr_noop("Cross")},
    {SDL_GAMEPAD_BUTTON_EAST, tr_noop("Circle")},
    {SDL_GAMEPAD_BUTTON_WEST, tr_noop("Square")},
    {SDL_GAMEPAD_BUTTON_NORTH, tr_noop("Triangle")},
    {SDL_GAMEPAD_BUTTON_LEFT_SHOULDER, "L1"},
    {SDL_GAMEPAD_BUTTON_RIGHT_SHOULDER, "R1"},
    {SDL_GAMEPAD_BUTTON_BACK, tr_noop("Touchpad")},
    {SDL_GAMEPAD_BUTTON_START, tr_noop("Options")},
    {SDL_GAMEPAD_BUTTON_LEFT_STICK, "L3"},
    {SDL_GAMEPAD_BUTTON_RIGHT_STICK, "R3"},
    // TRANSLATORS: the D-pad's buttons.
    {SDL_GAMEPAD_BUTTON_DPAD_UP, tr_noop("Up")},
    {SDL_GAMEPAD_BUTTON_DPAD_DOWN, tr_noop("Down")},
    {SDL_GAMEPAD_BUTTON_DPAD_LEFT, tr_noop("Left")},
    {SDL_GAMEPAD_BUTTON_DPAD_RIGHT, tr_noop("Right")},
};

// Where a stick leans, by row (up, level, down) and column (left, centre, right).
// TRANSLATORS: where a stick is pushed, as in "left stick up-right 75 %".
constexpr const char* kDirections[3][3] = {{tr_noop("up-left"), tr_noop("up"), tr_noop("up-right")},
                                           {tr_noop("left"), "", tr_noop("right")},
                                           {tr_noop("down-left"), tr_noop("down"), tr_noop("down-right")}};

// The value is clamped before rounding, so 1.2 gives "100 %" and 0.754 gives "75 %".
std::string percent(double f) {
  return std::to_string(int(std::lround(std::clamp(f, 0.0, 1.0) * 100))) + " %";
}

}  // namespace

// A missing file (ENOENT) is success with empty text, while any other stat failure is false. The
// size is checked again after reading because the file can grow between stat and read.
bool read_mappings(const std::string& path, std::string& out) {
  out.clear();
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) return false;
  return read_file(path, out) && out.size() <= size_t(kMaxFileSize);
}

// For example, x = 0.7 and y = -0.7 give hypot 0.99, and 0.99 * 32767 is above kActive. lean is
// then about 0.379, so y picks row 0 and x picks column 2, giving "up-right 99 %". The empty
// centre cell is never chosen here, because both parts staying within 0.383 of the length would
// need a length of zero.
std::string stick_text(double x, double y) {
  const double amount = std::min(1.0, std::hypot(x, y));
  if (amount * 32767 <= kActive) return "";
  // Eight directions: a part counts when the stick leans that way by more than 22.5 degrees.
  const double lean = 0.383 * std::hypot(x, y);
  const int row = y < -lean ? 0 : y > lean ? 2 : 1;
  const int column = x < -lean ? 0 : x > lean ? 2 : 1;
  return std::string(kDirections[row][column]) + " " + percent(amount);
}

// The first token found wins, in the order buttons, hats, axes, but active is still set by
// anything off rest. Stick steps take no button or hat. An axis answers only when it is more than
// kAnswer from rest. A centred axis at 25000 answers a stick step with a stick token. A trigger
// resting at -32768 answers any other step as a button axis, and a centred axis answers a
// non-stick step only for trigger or d-pad steps.
RawAnswer raw_answer(padmap::StepKind kind, const RawPadState& s) {
  RawAnswer a;
  const bool stick = kind == padmap::StepKind::kStick;
  for (size_t i = 0; i < s.buttons.size(); ++i) {
    if (!s.buttons[i]) continue;
    a.active = true;
    if (a.token.empty() && !stick) a.token = "b" + std::to_string(i);
  }
  for (size_t h = 0; h < s.hats.size(); ++h) {
    if (s.hats[h] == SDL_HAT_CENTERED) continue;
    a.active = true;
    if (a.token.empty() && !stick && single_direction(s.hats[h])) a.token = padmap::hat_token(int(h), s.hats[h]);
  }
  for (size_t i = 0; i < s.axes.size(); ++i) {
    // An axis past the end of rests is treated as resting at 0.
    const int rest = i < s.rests.size() ? s.rests[i] : 0;
    const int value = s.axes[i];
    const int off = std::abs(value - rest);
    if (off > kActive) a.active = true;
    if (off <= kAnswer || !a.token.empty()) continue;
    const bool centred = rest >= -kCentred && rest <= kCentred;
    if (stick) {
      if (centred) a.token = padmap::stick_axis_token(int(i), value);
    } else if (!centred || kind == padmap::StepKind::kTrigger || kind == padmap::StepKind::kDpad) {
      a.token = padmap::button_axis_token(int(i), rest, value);
    }
  }
  return a;
}

// Devices are closed only while SDL's joystick subsystem is still initialised.
PadSetup::~PadSetup() {
  if (SDL_WasInit(SDL_INIT_JOYSTICK)) close_devices();
}

// Silent unless log is set; every line carries the "pad setup: " prefix on standard error.
void PadSetup::note(const char* fmt, ...) const {
  if (!log) return;
  std::va_list ap;
  va_start(ap, fmt);
  vdiag_to(stderr, "pad setup: ", fmt, ap);
  va_end(ap);
}

// A read failure sets file_ok to false, which stops write_file from replacing the file, and its
// message replaces the SDL one. Resetting shown_stage_ lets the view focus the first button again.
void PadSetup::open(const std::string& mappings_path) {
  path = mappings_path;
  sdl_ok = SDL_InitSubSystem(SDL_INIT_GAMEPAD);
  message = sdl_ok ? Text() : tr_text("Controllers are unavailable: %s", SDL_GetError());
  file_ok = read_mappings(path, file_text);
  if (!file_ok) {
    file_text.clear();
    message = tr_text("Could not read %s", path);
  }
  is_open = true;
  shown_stage_ = -1;
}

// Both handles are nulled, so a second call does nothing; a null joystick is what sends the view
// back to the picker.
void PadSetup::close_devices() {
  if (gamepad) SDL_CloseGamepad(gamepad);
  if (joystick) SDL_CloseJoystick(joystick);
  gamepad = nullptr;
  joystick = nullptr;
}

// SDL_UpdateJoysticks refreshes the state that this frame's reads see. A disconnect closes the
// devices, which returns the wizard to the picker.
void PadSetup::update() {
  if (!sdl_ok) return;
  SDL_UpdateJoysticks();
  if (joystick && !SDL_JoystickConnected(joystick)) {
    close_devices();
    message = tr_text("The controller was disconnected.");
    note("disconnected");
  }
}

// The "##%d" suffix is the ImGui ID part, which keeps labels unique when two pads share a name and
// vendor/product; only the text before it is shown.
std::vector<std::pair<SDL_JoystickID, std::string>> PadSetup::joystick_choices() const {
  std::vector<std::pair<SDL_JoystickID, std::string>> out;
  if (!sdl_ok) return out;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetJoysticks(&count);
  for (int i = 0; ids && i < count; ++i) {
    const char* name = SDL_GetJoystickNameForID(ids[i]);
    char label[512];
    std::snprintf(label, sizeof label, "%s (%04x:%04x)##%d", name && *name ? name : tr("Controller"),
                  SDL_GetJoystickVendorForID(ids[i]), SDL_GetJoystickProductForID(ids[i]), i);
    out.emplace_back(ids[i], label);
  }
  SDL_free(ids);
  return out;
}

// Everything recorded is reset. released starts false, so no answer is taken until the joystick
// has been seen fully at rest once.
void PadSetup::pick(SDL_JoystickID id, bool held) {
  until_let_go_ = held;
  close_devices();
  joystick = SDL_OpenJoystick(id);
  message = joystick ? Text() : tr_text("Could not open it: %s", SDL_GetError());
  step = 0;
  released = false;
  fields.clear();
  saved = false;
  hold_reset();
  if (joystick) note("picked %s", SDL_GetJoystickName(joystick));
}

void PadSetup::hold_reset() {
  held_since_ = -1;
  held_for_ = 0;
  answered_step_ = -1;
  answered_field_ = false;
  hold_menu_ = false;
}

// The order is the order lit_choice cycles through. Back appears only after the first step, and
// Save appears only when something was recorded.
std::vector<PadSetup::Choice> PadSetup::hold_choices() const {
  if (step >= int(padmap::kSteps.size())) {
    if (nothing_recorded()) return {Choice::kStartOver, Choice::kCancel, Choice::kKeepGoing};
    return {Choice::kSave, Choice::kStartOver, Choice::kCancel, Choice::kKeepGoing};
  }
  std::vector<Choice> out{Choice::kSkip};
  if (step > 0) out.push_back(Choice::kBack);
  out.push_back(Choice::kCancel);
  out.push_back(Choice::kKeepGoing);
  return out;
}

// k counts whole seconds past the first: held 1.0 gives k = 0 (Skip), and 2.5 gives k = 1. On step
// 0 the choices are Skip, Cancel, Keep going, so 3.2 gives Keep going and 4.0 wraps back to Skip.
PadSetup::Choice PadSetup::lit_choice() const {
  if (!hold_menu_) return Choice::kKeepGoing;
  const std::vector<Choice> choices = hold_choices();
  const auto k = size_t((held_for_ - kHoldSeconds) / kHoldSeconds);
  return choices[k % choices.size()];
}

// The pairs depend on the stage: picker (no joystick), steps, last screen before saving, and test
// after saving.
std::vector<std::pair<const char*, const char*>> PadSetup::pad_hints(bool other_pads) const {
  if (!is_open) return {};
  if (!joystick) return other_pads ? std::vector<std::pair<const char*, const char*>>{{"A", tr("Select")}, {"B", tr("Close")}}
                                   : std::vector<std::pair<const char*, const char*>>{};
  if (step < int(padmap::kSteps.size())) return {{tr("Hold any control"), tr("Skip, Back or Cancel")}};
  if (!saved) {
    std::vector<std::pair<const char*, const char*>> out{
        {tr("Hold any control"), nothing_recorded() ? tr("Start over or Cancel") : tr("Save, Start over or Cancel")}};
    if (other_pads) out.push_back({"A", tr("Select")});
    return out;
  }
  std::vector<std::pair<const char*, const char*>> out{{tr("Hold a button"), tr("Done")}};
  if (other_pads) {
    out.push_back({"A", tr("Select")});
    out.push_back({"B", tr("Done")});
  }
  return out;
}

// Negative counts from SDL become zero-length lists, and an axis with no initial state rests at 0.
RawPadState PadSetup::read_raw() const {
  RawPadState s;
  s.buttons.resize(size_t(std::max(0, SDL_GetNumJoystickButtons(joystick))));
  for (size_t i = 0; i < s.buttons.size(); ++i) s.buttons[i] = SDL_GetJoystickButton(joystick, int(i));
  s.hats.resize(size_t(std::max(0, SDL_GetNumJoystickHats(joystick))));
  for (size_t i = 0; i < s.hats.size(); ++i) s.hats[i] = SDL_GetJoystickHat(joystick, int(i));
  const int naxes = std::max(0, SDL_GetNumJoystickAxes(joystick));
  s.axes.resize(size_t(naxes));
  s.rests.resize(size_t(naxes));
  for (int i = 0; i < naxes; ++i) {
    s.axes[size_t(i)] = SDL_GetJoystickAxis(joystick, i);
    Sint16 rest = 0;
    s.rests[size_t(i)] = SDL_GetJoystickAxisInitialState(joystick, i, &rest) ? rest : 0;
  }
  return s;
}

// The step's kind decides which controls can answer; out-of-range indexes and a closed joystick
// are ignored.
void PadSetup::poll_step(int step_index, double now) {
  if (!joystick || step_index < 0 || step_index >= int(padmap::kSteps.size())) return;
  take(raw_answer(padmap::kSteps[size_t(step_index)].kind, read_raw()), now);
}

// Only the active flag is used here; the kButton kind is passed just to get one.
void PadSetup::poll_review(double now) {
  if (!joystick || saved || step < int(padmap::kSteps.size())) return;
  review_hold(raw_answer(padmap::StepKind::kButton, read_raw()).active, now);
}

// A release makes the lit choice only if the joystick had already been let go since the last
// answer; otherwise it just marks released. hold_reset runs before the choice, so save and
// start_over begin with no hold in progress.
void PadSetup::review_hold(bool active, double now) {
  if (saved || step < int(padmap::kSteps.size())) return;
  if (!active) {
    const Choice chosen = released ? lit_choice() : Choice::kKeepGoing;
    hold_reset();
    released = true;
    switch (chosen) {
      case Choice::kSave: note("save: held"); (void)save(); break;  // a failure shows in the message line
      case Choice::kStartOver: note("start over: held"); start_over(); break;
      case Choice::kCancel: cancel(); break;
      default: break;
    }
    return;
  }
  if (!released) return;
  if (held_since_ < 0) held_since_ = now;
  held_for_ = now - held_since_;
  hold_menu_ = held_for_ >= kHoldSeconds;
}

// Each frame's look goes through this: wait out the opening press, act on a release, time the
// hold, then accept an answer.
void PadSetup::take(const RawAnswer& a, double now) {
  if (step < 0 || step >= int(padmap::kSteps.size())) return;
  // Looks are dropped until one shows nothing active; that look falls through to the release
  // branch, where lit_choice is kKeepGoing, and it sets released.
  if (until_let_go_) {
    until_let_go_ = a.active;
    if (a.active) return;
  }
  if (!a.active) {
    // Letting go of a long hold makes the lit choice.
    const Choice chosen = lit_choice();
    hold_reset();
    released = true;
    switch (chosen) {
      case Choice::kSkip: skip(); break;
      case Choice::kBack: back(); break;
      case Choice::kCancel: cancel(); break;
      default: break;
    }
    return;
  }
  if (held_since_ < 0) held_since_ = now;
  held_for_ = now - held_since_;
  if (hold_menu_) return;
  if (held_for_ >= kHoldSeconds) {
    // A deliberate hold, not an answer: what its press answered is taken back.
    hold_menu_ = true;
    // A duplicate press sets answered_step_ but records no field, so taking it back only resets
    // step and pops nothing.
    if (answered_step_ >= 0) {
      step = answered_step_;
      if (answered_field_ && !fields.empty()) fields.pop_back();
      note("%s taken back: held", padmap::kSteps[size_t(step)].key);
    }
    message = Text();
    return;
  }
  // Clearing released stops one continuous press from answering the next step as well.
  if (a.token.empty() || !released) return;
  released = false;
  answered_step_ = step;
  for (const auto& [key, token] : fields)
    if (token == a.token) {
      message = tr_text("That is already used. Press a different one.");
      note("%s: %s is already used", padmap::kSteps[size_t(step)].key, a.token.c_str());
      return;
    }
  fields.emplace_back(padmap::kSteps[size_t(step)].key, a.token);
  answered_field_ = true;
  message = Text();
  note("%s = %s", padmap::kSteps[size_t(step)].key, a.token.c_str());
  ++step;
}

// released is cleared even when a release led here, so the next step needs a fresh at-rest look
// first.
void PadSetup::skip() {
  if (step >= int(padmap::kSteps.size())) return;
  note("%s skipped", padmap::kSteps[size_t(step)].key);
  ++step;
  released = false;
  message = Text();
}

// The field is popped only when it belongs to the step returned to, since a skipped step recorded
// none.
void PadSetup::back() {
  if (step <= 0) return;
  --step;
  note("back to %s", padmap::kSteps[size_t(step)].key);
  released = false;
  message = Text();
  if (!fields.empty() && fields.back().first == padmap::kSteps[size_t(step)].key) fields.pop_back();
}

// step and fields are left as they are; pick clears them when a joystick is chosen again.
void PadSetup::cancel() {
  close_devices();
  message = Text();
  hold_reset();
  note("cancelled");
}

void PadSetup::start_over() {
  hold_reset();
  step = 0;
  released = false;
  fields.clear();
  message = Text();
}

// The buffer starts zeroed, so the result is a terminated string whatever SDL writes.
std::string PadSetup::guid() const {
  char text[64] = {};
  SDL_GUIDToString(SDL_GetJoystickGUID(joystick), text, sizeof text);
  return text;
}

// The file is written before SDL is told, so a failed write leaves SDL without the line. The
// gamepad is opened afterwards so the test can read mapped buttons.
bool PadSetup::save() {
  if (!joystick) return false;
  if (nothing_recorded()) {
    message = tr_text("Nothing was recorded: every step was skipped.");
    note("nothing to save");
    return false;
  }
  const std::string id = guid();
  const char* name = SDL_GetJoystickName(joystick);
  const std::string line = padmap::build_line(id, name ? name : "", SDL_GetPlatform(), fields);
  // SDL answers 1 for a new mapping and 0 for one that replaced this run's earlier line: both
  // mean the line is in use now.
  if (write_file(padmap::merge_line(file_text, id, line)) && SDL_AddGamepadMapping(line.c_str()) >= 0) {
    saved = true;
    hold_reset();
    message = tr_text("Saved. The game uses this the next time it starts.");
    gamepad = SDL_OpenGamepad(SDL_GetJoystickID(joystick));
    note("saved %s", line.c_str());
    return true;
  }
  message = tr_text("Could not save %s", path);
  note("could not save: %s", SDL_GetError());
  return false;
}

// This checks the cached file_text, not the file on disk.
bool PadSetup::has_saved_line() const { return joystick && padmap::has_line(file_text, guid()); }

// An empty line makes merge_line drop this GUID's line. SDL keeps the mapping already added in
// this run, hence the restart message.
void PadSetup::remove_saved() {
  if (!joystick) return;
  message = write_file(padmap::merge_line(file_text, guid(), ""))
                ? tr_text("Removed. Restart the launcher to test without it.")
                : tr_text("Could not save %s", path);
}

// Logged only when the English list changes, so a steady press writes one log line.
std::string PadSetup::pressed_text() const {
  // The list in English for the input log, and as the player reads it.
  std::string out, shown;
  auto add = [&out, &shown](const std::string& name, const std::string& shown_name) {
    if (!out.empty()) {
      out += ", ";
      shown += ", ";
    }
    out += name;
    shown += shown_name;
  };
  if (gamepad) {
    for (const Named& n : kNames)
      if (SDL_GetGamepadButton(gamepad, n.button)) add(n.name, tr(n.name));
    for (const auto& [axis, name] : {std::pair{SDL_GAMEPAD_AXIS_LEFT_TRIGGER, "L2"}, {SDL_GAMEPAD_AXIS_RIGHT_TRIGGER, "R2"}})
      if (const int v = SDL_GetGamepadAxis(gamepad, axis); v > kActive) {
        const std::string pulled = std::string(name) + " " + percent(v / 32767.0);
        add(pulled, pulled);
      }
    // x_axis + 1 is the matching Y axis, following SDL's LEFTX, LEFTY, RIGHTX, RIGHTY order.
    for (const auto& [x_axis, left] : {std::pair{SDL_GAMEPAD_AXIS_LEFTX, true}, {SDL_GAMEPAD_AXIS_RIGHTX, false}}) {
      const std::string pushed = stick_text(SDL_GetGamepadAxis(gamepad, x_axis) / 32767.0,
                                            SDL_GetGamepadAxis(gamepad, SDL_GamepadAxis(x_axis + 1)) / 32767.0);
      if (pushed.empty()) continue;
      // The direction before the first blank, the amount after it.
      const size_t blank = pushed.find(' ');
      // Directions are hyphenated words with no blank, so the first blank always separates
      // direction from amount.
      const std::string where = tr(pushed.substr(0, blank).c_str()) + pushed.substr(blank);
      // TRANSLATORS: where the stick is pushed and how far ("up-right 75 %").
      add((left ? "left stick " : "right stick ") + pushed,
          format_text(left ? tr("left stick %s") : tr("right stick %s"), where.c_str()));
    }
  }
  if (out.empty()) {
    out = "(nothing)";
    shown = tr("(nothing)");
  }
  if (out != last_pressed_) {
    last_pressed_ = out;
    note("pressed %s", out.c_str());
  }
  return shown;
}

// Only named buttons and triggers count as held; sticks do not. Letting go restarts the timer.
bool PadSetup::test_hold_done(double now) {
  bool any = false;
  if (gamepad) {
    for (const Named& n : kNames) any = any || SDL_GetGamepadButton(gamepad, n.button);
    any = any || SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_LEFT_TRIGGER) > kActive ||
          SDL_GetGamepadAxis(gamepad, SDL_GAMEPAD_AXIS_RIGHT_TRIGGER) > kActive;
  }
  if (!any) {
    held_since_ = -1;
    held_for_ = 0;
    return false;
  }
  if (held_since_ < 0) held_since_ = now;
  held_for_ = now - held_since_;
  return held_for_ >= kHoldSeconds;
}

// Held since 2.0 and now 2.25 gives 0.25; the clamp keeps a clock step backwards at 0.
double PadSetup::hold_progress(double now) const {
  if (held_since_ < 0) return 0;
  const double f = (now - held_since_) / kHoldSeconds;
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

// The gamepad subsystem is quit only when open started it, and clearing sdl_ok makes a second
// finish skip it.
void PadSetup::finish() {
  close_devices();
  message = Text();
  if (sdl_ok) SDL_QuitSubSystem(SDL_INIT_GAMEPAD);
  is_open = false;
  sdl_ok = false;
}

// Refused when the file could not be read, so its other lines are not lost. The cache changes only
// after a successful write, so later merges start from what is on disk.
bool PadSetup::write_file(std::string_view text) {
  if (!file_ok || !write_file_atomic(path, text)) return false;
  file_text = text;
  return true;
}

}  // namespace qvn
