/*
 * Builds and edits the text lines of a controller mapping file, each in the form
 * "guid,name,key:token,...,platform:name,". The token helpers encode a hat direction, a stick axis
 * or an axis used as a button; build_line joins them into one line. merge_line replaces every line
 * for a GUID, has_line checks for one, and line_names lists the names.
 */
#include "controls/padmap.h"

namespace qvn::padmap {

namespace {

bool starts_with_guid(std::string_view line, std::string_view guid) {
  // The comma must follow at once, so a GUID that is the prefix of a longer one does not match.
  return line.size() > guid.size() && line.substr(0, guid.size()) == guid &&
         line[guid.size()] == ',';
}

// Calls `each` with every line of `file`, without its line end ("\n" or "\r\n").
template <typename Each>
void for_each_line(std::string_view file, Each each) {
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = file.find('\n', pos);
    if (end == std::string_view::npos) end = file.size();
    std::string_view piece = file.substr(pos, end - pos);
    pos = end + 1;
    // A final "\n" yields no empty last piece; empty lines in between are passed on.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    each(piece);
  }
}

}  // namespace

std::string hat_token(int hat, int mask) {
  // Hat 0 with mask 4 gives "h0.4".
  return "h" + std::to_string(hat) + "." + std::to_string(mask);
}

std::string stick_axis_token(int axis, int value) {
  std::string t = "a" + std::to_string(axis);
  if (value < 1) t += '~';
  return t;
}

std::string button_axis_token(int axis, int rest, int value) {
  const std::string a = "a" + std::to_string(axis);
  // An axis resting near an end uses the whole axis, with "~" for one resting high. Otherwise the
  // half axis is chosen by direction: rest 0 moved to 30000 on axis 2 gives "+a2".
  if (rest <= -24000) return a;
  if (rest >= 24000) return a + "~";
  return (rest < value ? "+" : "-") + a;
}

std::string build_line(std::string_view guid, std::string_view name, std::string_view platform,
                       const Fields& fields) {
  std::string clean(name);
  for (char& c : clean)
    if (c == ',' || c == '\n' || c == '\r') c = ' ';
  if (clean.empty()) clean = "Controller";

  std::string line;
  line.append(guid).append(",");
  line.append(clean).append(",");
  for (const auto& [key, token] : fields) line.append(key).append(":").append(token).append(",");
  line.append("platform:").append(platform).append(",");
  return line;
}

std::string merge_line(std::string_view file, std::string_view guid, std::string_view line) {
  std::string out;
  out.reserve(file.size() + line.size() + 1);
  for_each_line(file, [&](std::string_view piece) {
    // Drops empty lines and every line for `guid`; an empty `line` therefore only removes.
    if (!piece.empty() && !starts_with_guid(piece, guid)) out.append(piece).append("\n");
  });
  if (!line.empty()) out.append(line).append("\n");
  return out;
}

bool has_line(std::string_view file, std::string_view guid) {
  // The first line has no "\n" before it, so it is checked on its own.
  if (starts_with_guid(file, guid)) return true;
  std::string needle = "\n";
  needle.append(guid).append(",");
  return file.find(needle) != std::string_view::npos;
}

std::vector<std::string> line_names(std::string_view file) {
  std::vector<std::string> names;
  for_each_line(file, [&](std::string_view piece) {
    const std::size_t first = piece.find(',');
    if (piece.empty() || piece.front() == '#' || first == std::string_view::npos) return;
    const std::size_t second = piece.find(',', first + 1);
    // Comment lines, lines without a second comma and lines with an empty name add nothing.
    if (second == std::string_view::npos || second == first + 1) return;
    names.emplace_back(piece.substr(first + 1, second - first - 1));
  });
  return names;
}

}  // namespace qvn::padmap
