// Case-insensitive paths: players copy dumps from consoles and other tools, which do not agree on
// the letter case of folder and file names.
#pragma once

#include <string>

namespace qvn {

// `rel` ("a/b/c") under `dir` with each component matched regardless of ASCII case; the full
// path with the names as they stand on disk, or "" when some component has no match.
std::string find_ci(const std::string& dir, const std::string& rel);

}  // namespace qvn
