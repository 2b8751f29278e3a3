// The words of a pad script, apart from what they drive: splitting a step into its parts and
// reading its numbers. No SDL here, so the reading can be tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qvn {

// The largest magnitude a step's number may have: far beyond any frame count or position a
// script needs, small enough for every frame sum and conversion to stay defined.
inline constexpr double kMaxStepNumber = 1e7;

// Step words split at ":".
std::vector<std::string> split_step(const std::string& word);

// Argument `i` read as a decimal number from its start (0 when it is no number or missing).
double step_number(const std::vector<std::string>& parts, size_t i);

// The step's numeric arguments are all finite and within kMaxStepNumber. A step that fails
// this is malformed and is run as an unknown step.
bool step_numbers_sane(const std::vector<std::string>& parts);

}  // namespace qvn
