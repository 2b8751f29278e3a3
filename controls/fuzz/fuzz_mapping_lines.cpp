// Fuzz target: the gamepad mapping file kept with one line per controller. The input is the
// file's text, a GUID and a controller name, separated by zero bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "controls/padmap.h"

namespace {

// Every line ends in a line feed and none is blank; the count of lines that belong to `guid`.
size_t check_file(std::string_view file, std::string_view guid) {
  if (!file.empty() && file.back() != '\n') std::abort();
  size_t mine = 0;
  for (size_t pos = 0; pos < file.size();) {
    const size_t end = file.find('\n', pos);
    const std::string_view line = file.substr(pos, end - pos);
    if (line.empty()) std::abort();
    if (line.size() > guid.size() && line.substr(0, guid.size()) == guid && line[guid.size()] == ',')
      ++mine;
    pos = end + 1;
  }
  return mine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvn::padmap;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto next = [&in] {
    const size_t zero = in.find('\0');
    const std::string_view part = in.substr(0, zero);
    in.remove_prefix(zero == std::string_view::npos ? in.size() : zero + 1);
    return part;
  };
  const std::string_view file = next(), guid = next(), name = next();
  // A GUID is hex digits: one with a comma or a line break cannot name a line.
  if (guid.empty() || guid.find_first_of(",\n\r") != std::string_view::npos) return 0;

  const Fields fields{{"a", "b0"}, {"leftx", stick_axis_token(0, -5)}, {"dpup", hat_token(0, 1)},
                      {"lefttrigger", button_axis_token(2, -32768, 100)}};
  const std::string line = build_line(guid, name, "Linux", fields);
  if (line.find('\n') != std::string::npos) std::abort();

  const std::string merged = merge_line(file, guid, line);
  if (check_file(merged, guid) != 1 || !has_line(merged, guid)) std::abort();
  // Merging again changes nothing, unless a line ended in two carriage returns (one goes per
  // merge).
  if (merged.find("\r\n") == std::string::npos && merge_line(merged, guid, line) != merged)
    std::abort();
  const std::string removed = merge_line(merged, guid, "");
  if (check_file(removed, guid) != 0 || has_line(removed, guid)) std::abort();
  return 0;
}
