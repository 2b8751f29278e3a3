// Parts of a path, as text (nothing is looked up on disk).
#pragma once

#include <string>
#include <string_view>

namespace qvn {

// The folder part of `path`: up to its last "/"; "/" when that is the first character, "." when
// there is none.
inline std::string parent_folder(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

}  // namespace qvn
