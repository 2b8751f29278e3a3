// Fuzz target: the save history's record reader. Whatever it accepts must format back to the
// very same text (a record has one spelling), and nothing it is given may crash it.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "checks/save_history.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qvn::save_history::Snapshot s;
  if (!qvn::save_history::parse_record(text, s)) return 0;
  if (qvn::save_history::format_record(s) != text) std::abort();
  return 0;
}
