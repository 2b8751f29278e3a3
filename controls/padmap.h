// Gamepad mapping lines in SDL's text format and the file that keeps one line per controller.
//
// Threads: text on values, any thread; never blocks (the wizard reads and writes the file).
#pragma once

#include "common/i18n.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvn::padmap {

// Which raw inputs may answer a step.
enum class StepKind { kButton, kTrigger, kDpad, kStick };

struct Step {
  const char* key;     // the SDL mapping key the step fills
  const char* prompt;  // shown to the player, translated
  StepKind kind;
};

// The wizard's questions, in the order it asks them. There is no step for the guide button; the
// stick steps ask for the positive direction so the token tells whether the axis is inverted.
inline constexpr std::array<Step, 20> kSteps{{
    {"a", tr_noop("Press the button you want as Cross (bottom button)"), StepKind::kButton},
    {"b", tr_noop("Press the button you want as Circle (right button)"), StepKind::kButton},
    {"x", tr_noop("Press the button you want as Square (left button)"), StepKind::kButton},
    {"y", tr_noop("Press the button you want as Triangle (top button)"), StepKind::kButton},
    {"leftshoulder", tr_noop("Press L1 (left bumper, L)"), StepKind::kButton},
    {"rightshoulder", tr_noop("Press R1 (right bumper, R)"), StepKind::kButton},
    {"lefttrigger", tr_noop("Press L2 (left trigger, ZL)"), StepKind::kTrigger},
    {"righttrigger", tr_noop("Press R2 (right trigger, ZR)"), StepKind::kTrigger},
    {"back", tr_noop("Press Touchpad (Back, Minus)"), StepKind::kButton},
    {"start", tr_noop("Press Options (Start, Plus)"), StepKind::kButton},
    {"leftstick", tr_noop("Click the left stick (L3)"), StepKind::kButton},
    {"rightstick", tr_noop("Click the right stick (R3)"), StepKind::kButton},
    {"dpup", tr_noop("Press D-pad up"), StepKind::kDpad},
    {"dpdown", tr_noop("Press D-pad down"), StepKind::kDpad},
    {"dpleft", tr_noop("Press D-pad left"), StepKind::kDpad},
    {"dpright", tr_noop("Press D-pad right"), StepKind::kDpad},
    {"leftx", tr_noop("Push the left stick right"), StepKind::kStick},
    {"lefty", tr_noop("Push the left stick down"), StepKind::kStick},
    {"rightx", tr_noop("Push the right stick right"), StepKind::kStick},
    {"righty", tr_noop("Push the right stick down"), StepKind::kStick},
}};

// (mapping key, token) pairs in the order the steps were answered.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Hat `hat` in direction mask `mask` (1 up, 2 right, 4 down, 8 left): "h0.4".
std::string hat_token(int hat, int mask);
// Axis used as a stick axis; "~" when the answering value ran the other way: "a1" or "a1~".
std::string stick_axis_token(int axis, int value);
// Axis used as a button or trigger: a full axis when it rests at one end ("a2", "a2~"),
// otherwise the half it moved into ("+a2", "-a2").
std::string button_axis_token(int axis, int rest, int value);

// GUID, name (commas and line breaks become blanks, "Controller" when empty), the fields and the
// platform, each followed by a comma.
std::string build_line(std::string_view guid, std::string_view name, std::string_view platform,
                       const Fields& fields);

// The file text with every line of `guid` and every blank line dropped, carriage returns at line
// ends removed, and `line` (when not empty) appended. Each kept line ends in one line feed.
std::string merge_line(std::string_view file, std::string_view guid, std::string_view line);

// The text holds a line for `guid`.
bool has_line(std::string_view file, std::string_view guid);

// The controller name of each mapping line in the text, in file order; blank lines, "#" comments
// and lines without a name field are left out.
std::vector<std::string> line_names(std::string_view file);

}  // namespace qvn::padmap
