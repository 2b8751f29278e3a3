/*
 * Reads the words of a pad script without SDL: it finds a word's table entry, splits a step at its
 * colons, reads numeric parts, and checks those numbers against the bounds the word table allows.
 */
#include "launcher/script/script_words.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace qvn {

const StepWord* find_step_word(std::string_view name) {
  for (const StepWord& w : kStepWords)
    if (w.name == name) return &w;
  return nullptr;
}

std::vector<std::string> split_step(const std::string& word) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (;;) {
    size_t c = word.find(':', pos);
    // "tap:0.5:0.2" gives {"tap", "0.5", "0.2"}. A trailing colon adds an empty last part, and an
    // empty word gives a single empty part.
    parts.push_back(word.substr(pos, c == std::string::npos ? std::string::npos : c - pos));
    if (c == std::string::npos) break;
    pos = c + 1;
  }
  return parts;
}

double step_number(const std::vector<std::string>& parts, size_t i) {
  // strtod reads only a leading number, so "12x" gives 12 and "abc" gives 0; it also accepts "inf"
  // and "nan", which step_numbers_sane rejects.
  return i < parts.size() ? std::strtod(parts[i].c_str(), nullptr) : 0.0;
}

bool step_numbers_sane(const std::vector<std::string>& parts) {
  const StepWord* step = parts.empty() ? nullptr : find_step_word(parts[0]);
  // A word with no table entry has no numbers to check and passes.
  const size_t count = step ? step->numbers : 0;
  for (size_t i = 1; i <= count; ++i) {
    const double v = step_number(parts, i);
    // "wait:1e9" fails here, since 1e9 is above kMaxStepNumber.
    if (!std::isfinite(v) || std::fabs(v) > kMaxStepNumber) return false;
  }
  return true;
}

}  // namespace qvn
