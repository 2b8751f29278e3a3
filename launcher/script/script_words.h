// The words of a pad script, apart from what they drive: splitting a step into its parts and
// reading its numbers. No SDL here, so the reading can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// The largest magnitude a step's number may have: far beyond any frame count or position a
// script needs, small enough for every frame sum and conversion to stay defined.
inline constexpr double kMaxStepNumber = 1e7;

// What a step does; the script runs each kind with one function of its own.
enum class StepKind {
  kButton,     // "a", "b", ... "right": press a pad button for 3 frames
  kWait,       // "wait:FRAMES"
  kStick,      // "lstick:X:Y:FRAMES", "rstick:..."
  kXboxPad,    // "xboxpad": the virtual pad again, as an Xbox controller
  kRawPad,     // "rawpad": attach a joystick of no gamepad kind
  kRawUnplug,  // "rawunplug"
  kRawPress,   // "rawbutton:N[:FRAMES]", "rawhat:MASK[:FRAMES]"
  kRawAxis,    // "rawaxis:AXIS:VALUE:FRAMES"
  kWaitFor,    // "waitgame:MAX", "waitnogame:MAX", "waitjobs:MAX", "waitupdate:MAX"
  kClip,       // "clip:TEXT"
  kType,       // "type:TEXT"
  kTap,        // "tap:X:Y"
  kDrag,       // "drag:X1:Y1:X2:Y2"
  kShot,       // "shot[:NAME]"
  kLog,        // "log"
  kStopGame,   // "stopgame"
  kIdle,       // "idle:MS[:BUTTON]"
  kQuit,       // "quit"
  kUnknown,
};

struct StepWord {
  std::string_view name;
  StepKind kind;
  std::size_t numbers;  // how many leading arguments are read as numbers
};

// Every step the script knows, the pad's buttons first, in the order of kPadButtonWords.
std::span<const StepWord> step_words();
// The pad buttons a step or an idle step may press.
inline constexpr std::string_view kPadButtonWords[] = {"a",  "b",  "x",  "y",    "back", "start",
                                                       "l1", "r1", "up", "down", "left", "right"};
// The entry for a step's first part; null when there is none.
const StepWord* find_step_word(std::string_view name);

// Step words split at ":".
std::vector<std::string> split_step(const std::string& word);

// Argument `i` read as a decimal number from its start (0 when it is no number or missing).
double step_number(const std::vector<std::string>& parts, size_t i);

// The step's numeric arguments (as many as kStepWords gives it) are all finite and within
// kMaxStepNumber. A step that fails this is malformed and is run as an unknown step.
bool step_numbers_sane(const std::vector<std::string>& parts);

}  // namespace qvn
