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
inline constexpr int kButtonStep = 0;
inline constexpr int kTriggerStep = 1;
inline constexpr int kDpadStep = 2;
inline constexpr int kStickStep = 3;

struct Step {
  const char* key;     // the SDL mapping key the step fills
  const char* prompt;  // shown to the player, translated
  int kind;            // kButtonStep, kTriggerStep, kDpadStep or kStickStep
};

// The wizard's questions, in the order it asks them. There is no step for the guide button; the
// stick steps ask for the positive direction so the token tells whether the axis is inverted.
inline constexpr std::array<Step, 20> kSteps{{
    {"a", tr_noop("Press the button you want as Cross (bottom button)"), kButtonStep},
    {"b", tr_noop("Press the button you want as Circle (right button)"), kButtonStep},
    {"x", tr_noop("Press the button you want as Square (left button)"), kButtonStep},
    {"y", tr_noop("Press the button you want as Triangle (top button)"), kButtonStep},
    {"leftshoulder", tr_noop("Press L1 (left bumper, L)"), kButtonStep},
    {"rightshoulder", tr_noop("Press R1 (right bumper, R)"), kButtonStep},
    {"lefttrigger", tr_noop("Press L2 (left trigger, ZL)"), kTriggerStep},
    {"righttrigger", tr_noop("Press R2 (right trigger, ZR)"), kTriggerStep},
    {"back", tr_noop("Press Touchpad (Back, Minus)"), kButtonStep},
    {"start", tr_noop("Press Options (Start, Plus)"), kButtonStep},
    {"leftstick", tr_noop("Click the left stick (L3)"), kButtonStep},
    {"rightstick", tr_noop("Click the right stick (R3)"), kButtonStep},
    {"dpup", tr_noop("Press D-pad up"), kDpadStep},
    {"dpdown", tr_noop("Press D-pad down"), kDpadStep},
    {"dpleft", tr_noop("Press D-pad left"), kDpadStep},
    {"dpright", tr_noop("Press D-pad right"), kDpadStep},
    {"leftx", tr_noop("Push the left stick right"), kStickStep},
    {"lefty", tr_noop("Push the left stick down"), kStickStep},
    {"rightx", tr_noop("Push the right stick right"), kStickStep},
    {"righty", tr_noop("Push the right stick down"), kStickStep},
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
