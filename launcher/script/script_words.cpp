#include "launcher/script/script_words.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qvn {

std::vector<std::string> split_step(const std::string& word) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t c = word.find(':', pos);
    parts.push_back(word.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return parts;
}

double step_number(const std::vector<std::string>& parts, size_t i) {
  return i < parts.size() ? std::strtod(parts[i].c_str(), nullptr) : 0.0;
}

bool step_numbers_sane(const std::vector<std::string>& parts) {
  const std::string_view name = parts.empty() ? std::string_view() : std::string_view(parts[0]);
  // How many leading arguments each step reads as numbers ("shot" takes a file name).
  size_t count = 0;
  if (name == "wait" || name == "waitgame" || name == "waitnogame") count = 1;
  else if (name == "tap") count = 2;
  else if (name == "lstick" || name == "rstick") count = 3;
  else if (name == "drag") count = 4;
  for (size_t i = 1; i <= count; ++i) {
    const double v = step_number(parts, i);
    if (!std::isfinite(v) || std::fabs(v) > kMaxStepNumber) return false;
  }
  return true;
}

}  // namespace qvn
