// The words of a pad script, apart from what they drive: splitting a step into its parts and
// reading its numbers. No SDL here, so the reading can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// The largest magnitude a step's number may have: far beyond any frame count or position a
// script needs, small enough for every frame sum and conversion to stay defined.
inline constexpr double kMaxStepNumber = 1e7;

// Every step of a pad script other than the button words, with how many leading arguments it
// reads as numbers. The sanity check, the script and the fuzz target all go by this one table:
// the script runs no step missing from it, so a new step cannot escape the check.
struct StepWord {
  std::string_view name;
  size_t numbers;
};
inline constexpr StepWord kStepWords[] = {
    {"wait", 1},      {"waitgame", 1},  {"waitnogame", 1}, {"waitjobs", 1}, {"waitupdate", 1}, {"idle", 1},
    {"tap", 2},       {"rawbutton", 2}, {"rawhat", 2},     {"lstick", 3},   {"rstick", 3},     {"rawaxis", 3},
    {"drag", 4},      {"xboxpad", 0},   {"rawpad", 0},     {"rawunplug", 0}, {"clip", 0},      {"type", 0},
    {"shot", 0},      {"log", 0},       {"stopgame", 0},   {"quit", 0},
};

// The step's entry in kStepWords; null for a button word or an unknown step.
const StepWord* find_step_word(std::string_view name);

// Step words split at ":".
std::vector<std::string> split_step(const std::string& word);

// Argument `i` read as a decimal number from its start (0 when it is no number or missing).
double step_number(const std::vector<std::string>& parts, size_t i);

// The step's numeric arguments (as many as kStepWords gives it) are all finite and within
// kMaxStepNumber. A step that fails this is malformed and is run as an unknown step.
bool step_numbers_sane(const std::vector<std::string>& parts);

}  // namespace qvn
