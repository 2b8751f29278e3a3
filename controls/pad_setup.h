// The gamepad setup wizard: the player picks a raw joystick, answers twenty prompts by pressing
// the control asked for, and saves one SDL mapping line to gamepad_mappings.txt (handed to the
// running SDL at once, so the buttons can be tried before the window closes).
//
// Lifecycle: closed -> open() -> picker -> pick() -> steps 0..19 -> review -> save() -> test ->
// finish() -> closed. cancel() and a disconnect go back to the picker, start_over() to step 0.
// Everything runs on the main thread, once per frame while the Controls page is shown; the
// drawing (draw and the three stages) lives in pad_setup_view.cpp.
#pragma once

#include "common/text.h"
#include "controls/padmap.h"

#include <SDL3/SDL.h>
#include <imgui.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// The mapping file's text: empty when there is none. False (and nothing read) when something is
// there that is not a readable regular file of sane size: a FIFO would block the frame loop, and
// saving over what could not be read would lose its other lines.
bool read_mappings(const std::string& path, std::string& out);

// A joystick's raw state with the resting value of each axis.
struct RawPadState {
  std::vector<bool> buttons;
  std::vector<Uint8> hats;
  std::vector<int> axes;
  std::vector<int> rests;  // SDL's initial state of each axis, 0 when it has none
};

// What one look at the raw state says for a step: whether anything is off rest, and the token
// that answers the step (empty: none).
struct RawAnswer {
  bool active = false;
  std::string token;
};

// Buttons answer every step but the stick steps; a single hat direction answers the same; an
// axis far from rest answers a stick step when it rests centred, and any other step as a
// button axis when it rests at one end (a trigger), or as a half axis for triggers and d-pad.
RawAnswer raw_answer(padmap::StepKind step_kind, const RawPadState& s);

// A stick's position (each axis -1 to 1, y down) as the test stage shows it: "up-right 75 %";
// empty while the stick is within its rest zone.
std::string stick_text(double x, double y);

class PadSetup {
 public:
  // Draws the picture for a step key into a width x height area at the cursor.
  using Picture = std::function<void(const char* step_key, float width, float height)>;

  Picture picture;            // set by every draw; empty: no picture, a lower window
  float scale = 1;            // UI scale given to the last draw
  std::string path;           // gamepad_mappings.txt
  std::string file_text;      // the file as read by open or last written by write_file
  Text message;               // one line of feedback; empty: none
  padmap::Fields fields;      // answers so far, in answering order
  SDL_Joystick* joystick = nullptr;
  SDL_Gamepad* gamepad = nullptr;  // opened on the same device after saving, for the button test
  int step = 0;               // index into padmap::kSteps; 20 when all are done
  bool is_open = false;
  bool sdl_ok = false;        // open started SDL's gamepad subsystem
  bool released = false;      // everything was seen at rest since the last accepted answer
  bool saved = false;         // the test stage
  bool file_ok = true;        // file_text is the file's content (or there is no file): saving may replace it
  bool log = false;           // write what happens to standard error (the input log)
  bool pad_cancel = false;    // a fresh B this frame: the stage's Close / Done button

  PadSetup() = default;
  ~PadSetup();
  PadSetup(const PadSetup&) = delete;
  PadSetup& operator=(const PadSetup&) = delete;

  // Starts the wizard on the mapping file (starts the gamepad subsystem, reads the file).
  void open(const std::string& mappings_path);
  // The launcher's own pad navigation lets go of every pad while this is true.
  bool capturing() const { return is_open && joystick && step < int(padmap::kSteps.size()); }
  // The controller on the last screen or being tried in the test stage (0: none): its presses
  // only work the wizard there, so the launcher's navigation leaves it alone; other pads still
  // move the focus.
  SDL_JoystickID tried_pad() const {
    return is_open && joystick && step >= int(padmap::kSteps.size()) ? SDL_GetJoystickID(joystick) : 0;
  }

  // A press held this long leaves a step, the last screen or the test stage by the controller
  // being set up alone; while it stays held, each further second lights the next choice.
  static constexpr double kHoldSeconds = 1.0;
  // What the buttons of a step or of the last screen do, for a choice made by holding.
  enum class Choice { kSkip, kBack, kCancel, kKeepGoing, kSave, kStartOver };
  // The choices a hold offers on the current step or the last screen, in the order they light up.
  std::vector<Choice> hold_choices() const;
  // The choice lit by the press held now; kKeepGoing when none is (or nothing is held that long).
  Choice lit_choice() const;
  bool holding_menu() const { return hold_menu_; }
  // A press is being held on a step or in the test stage: the window needs frames to time it.
  bool holding() const { return is_open && held_since_ >= 0; }

  // The hint bar's pairs (button, what it does) while the window is open, for a player on a
  // pad: only what works at this stage. `other_pads`: a pad other than the one set up is held.
  std::vector<std::pair<const char*, const char*>> pad_hints(bool other_pads) const;

  // Drawing, once per frame on the Controls page (pad_setup_view.cpp).
  void draw(float ui_scale, ImVec4 muted, Picture step_picture);
  void draw_picker(ImVec4 muted);
  void draw_step(ImVec4 muted);
  void draw_review(ImVec4 muted);

  // Updates SDL's joystick state and notices a disconnected joystick.
  void update();
  // The joysticks to pick from: instance id and button label ("name (vvvv:pppp)##n").
  std::vector<std::pair<SDL_JoystickID, std::string>> joystick_choices() const;
  // Opens the joystick for the steps. `held`: a press of it opened the wizard, and everything
  // it holds is ignored until let go.
  void pick(SDL_JoystickID id, bool held = false);
  // Looks at the joystick's raw state once, at `now` seconds, and records an answer for the step.
  void poll_step(int step_index, double now = 0);
  // Applies one look at the raw state to the current step at `now` seconds (the released rule,
  // duplicates, and a press held kHoldSeconds: the answer it gave is taken back and, when let go,
  // the lit choice is made).
  void take(const RawAnswer& a, double now = 0);
  // The last screen, before saving: looks at the joystick's raw state once at `now` seconds.
  void poll_review(double now);
  // The last screen given whether anything of the joystick is off rest: a hold of kHoldSeconds
  // lights Save, Start over, Cancel and none in turn; letting go presses the lit one. A press
  // still held from the last answer counts only once it has been let go.
  void review_hold(bool active, double now);
  void skip();
  void back();
  void cancel();      // back to the picker
  void start_over();  // back to the first step
  // Writes the line, hands it to SDL and opens the gamepad for the test; false on failure.
  [[nodiscard]] bool save();
  // Drops this joystick's line from the file.
  void remove_saved();
  bool has_saved_line() const;
  // Every step was skipped: the last screen says so and offers no Save (a line without a single
  // binding would tell SDL the controller has no buttons).
  bool nothing_recorded() const { return fields.empty(); }
  // The test stage's list of pressed buttons, triggers and pushed sticks ("Cross, L2 40 %,
  // left stick up-right 75 %"), "(nothing)" when none.
  std::string pressed_text() const;
  // The test stage at `now` seconds: true once one press has been held kHoldSeconds (Done).
  bool test_hold_done(double now);
  // How far (0 to 1) the press held now has come towards kHoldSeconds; 0 when none is held.
  double hold_progress(double now) const;
  // Closes the joystick and gamepad, stops the gamepad subsystem, closes the window.
  void finish();

  // Writes the mapping file through a temporary file in its folder; the cache follows.
  bool write_file(std::string_view text);

 private:
  RawPadState read_raw() const;
  void close_devices();
  std::string guid() const;
  void note(const char* fmt, ...) const;
  mutable std::string last_pressed_;  // for the log
  void hold_line(ImVec4 muted) const;  // what a long hold does, above the buttons
  float hold_line_height() const;      // the room hold_line takes, wrapped, in either form
  static bool lit_button(const char* label, bool lit);
  void focus_first_button();  // once per stage: its first button takes the pad's focus
  int shown_stage_ = -1;      // the stage drawn last frame
  bool focus_pending_ = false;
  // The press being held: since when (seconds; negative: nothing held), and what its answer did
  // (the step it answered and whether it recorded a field), to be taken back by a long hold.
  double held_since_ = -1;
  double held_for_ = 0;
  int answered_step_ = -1;
  bool answered_field_ = false;
  bool hold_menu_ = false;    // the press was held kHoldSeconds: its release makes the lit choice
  bool until_let_go_ = false; // the press that opened the wizard is still held: it does nothing
  void hold_reset();
};

}  // namespace qvn
