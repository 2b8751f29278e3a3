// Fuzz target: any pad-script step is split and its numbers read without undefined behaviour,
// and a step judged sane gives numbers that convert to frame counts and positions safely.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "launcher/script/script_words.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string word(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> parts = qvn::split_step(word);
  if (parts.empty()) std::abort();
  size_t joined = parts.size() - 1;
  for (const std::string& p : parts) joined += p.size();
  if (joined != word.size()) std::abort();  // nothing lost or added by the split
  if (!qvn::step_numbers_sane(parts)) return 0;
  const qvn::StepWord* step = qvn::find_step_word(parts[0]);
  const size_t count = step ? step->numbers : 0;
  for (size_t i = 1; i <= count; ++i) {
    const double v = qvn::step_number(parts, i);
    // What the script does with them (UBSan checks the conversions).
    volatile int frame = 2'000'000'000 - 20'000'000 + static_cast<int>(v) + 1000;
    volatile float pos = static_cast<float>(v);
    (void)frame;
    (void)pos;
  }
  return 0;
}
