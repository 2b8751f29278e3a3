// Reads a log file line by line without holding the whole file, each line bounded in length,
// and follows a growing log so that each read costs only what was appended since the last.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn::launcher {

// The longest line handed on: a longer line is cut to its first kMaxLogLine bytes, and the
// "\n" that ends it still ends that one line.
inline constexpr size_t kMaxLogLine = 4096;

using LineFn = std::function<void(std::string_view)>;

// Splits bytes fed in pieces into lines at "\n" (without it), each cut to kMaxLogLine.
class LineSplitter {
 public:
  void feed(std::string_view bytes, const LineFn& line);
  // The start of a line not ended yet ("" when none), cut to kMaxLogLine.
  const std::string& pending() const { return carry_; }
  void reset() {
    carry_.clear();
    open_ = false;
  }

 private:
  std::string carry_;
  bool open_ = false;  // bytes of an unended line were fed (possibly all cut away)
};

// Calls `line` for every line of the file, oldest first, split at "\n" and without it (a last
// line without "\n" counts; an empty file has no lines). The view is only valid during the call.
// False when the file cannot be opened or is not a regular file.
[[nodiscard]] bool for_each_line(const std::string& path, const LineFn& line);

// The last `keep` lines of the file as for_each_line gives them, oldest first, found from the
// end of the file backwards: the cost follows the length of those lines, not of the file.
// Empty when the file cannot be opened or is not a regular file.
std::vector<std::string> last_lines(const std::string& path, size_t keep);

// Reads the lines a growing file gains, one call after another. A file that was replaced or
// truncated since the last call is read again from its start.
class LogFollower {
 public:
  // Calls `restart` first when reading starts over from the beginning, then `line` for every
  // line ended since the last call. False when the file cannot be opened.
  bool read_new(const std::string& path, const std::function<void()>& restart, const LineFn& line);
  // The start of the last line, not ended yet.
  const std::string& pending() const { return splitter_.pending(); }

 private:
  bool started_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  uint64_t offset_ = 0;
  LineSplitter splitter_;
};

}  // namespace qvn::launcher
