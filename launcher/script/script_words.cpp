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

std::span<const StepWord> step_words() {
  static constexpr StepWord kWords[] = {
      {"a", StepKind::kButton, 0},           {"b", StepKind::kButton, 0},
      {"x", StepKind::kButton, 0},           {"y", StepKind::kButton, 0},
      {"back", StepKind::kButton, 0},        {"start", StepKind::kButton, 0},
      {"l1", StepKind::kButton, 0},          {"r1", StepKind::kButton, 0},
      {"up", StepKind::kButton, 0},          {"down", StepKind::kButton, 0},
      {"left", StepKind::kButton, 0},        {"right", StepKind::kButton, 0},
      {"wait", StepKind::kWait, 1},          {"lstick", StepKind::kStick, 3},
      {"rstick", StepKind::kStick, 3},       {"xboxpad", StepKind::kXboxPad, 0},
      {"rawpad", StepKind::kRawPad, 0},      {"rawunplug", StepKind::kRawUnplug, 0},
      {"rawbutton", StepKind::kRawPress, 2}, {"rawhat", StepKind::kRawPress, 2},
      {"rawaxis", StepKind::kRawAxis, 3},    {"waitgame", StepKind::kWaitFor, 1},
      {"waitnogame", StepKind::kWaitFor, 1}, {"waitjobs", StepKind::kWaitFor, 1},
      {"waitupdate", StepKind::kWaitFor, 1}, {"clip", StepKind::kClip, 0},
      {"type", StepKind::kType, 0},          {"tap", StepKind::kTap, 2},
      {"drag", StepKind::kDrag, 4},          {"shot", StepKind::kShot, 0},
      {"log", StepKind::kLog, 0},            {"stopgame", StepKind::kStopGame, 0},
      {"idle", StepKind::kIdle, 1},          {"quit", StepKind::kQuit, 0},
  };
  return kWords;
}

const StepWord* find_step_word(std::string_view name) {
  for (const StepWord& w : step_words())
    if (w.name == name) return &w;
  return nullptr;
}

bool step_numbers_sane(const std::vector<std::string>& parts) {
  const StepWord* w = parts.empty() ? nullptr : find_step_word(parts[0]);
  // Text arguments ("shot" takes a file name, "clip" a text) are not read as numbers.
  const size_t count = w ? w->numbers : 0;
  for (size_t i = 1; i <= count; ++i) {
    const double v = step_number(parts, i);
    if (!std::isfinite(v) || std::fabs(v) > kMaxStepNumber) return false;
  }
  return true;
}

}  // namespace qvn
