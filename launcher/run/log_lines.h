// Reads a log file line by line without holding the whole file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qvn::launcher {

// Calls `line` for every line of the file, oldest first, split at "\n" and without it (a last
// line without "\n" counts; an empty file has no lines). The view is only valid during the call.
// False when the file cannot be opened.
bool for_each_line(const std::string& path, const std::function<void(std::string_view)>& line);

}  // namespace qvn::launcher
