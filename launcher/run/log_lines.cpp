#include "launcher/run/log_lines.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/read_file.h"

namespace qvn::launcher {

namespace {

constexpr size_t kReadPiece = size_t{1} << 16;

// Reads the file from `offset` to its end in pieces, feeding the splitter; the new offset.
uint64_t feed_from(const ReadFile& file, uint64_t offset, LineSplitter& splitter,
                   const LineFn& line) {
  std::vector<char> buf(kReadPiece);
  for (;;) {
    const size_t n = file.read_some(offset, buf.data(), buf.size());
    if (n == 0) break;
    offset += n;
    splitter.feed({buf.data(), n}, line);
    if (n < buf.size()) break;
  }
  return offset;
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, const LineFn& line) {
  while (!bytes.empty()) {
    const size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (!open_ && nl != std::string_view::npos) {
      line(part.substr(0, kMaxLogLine));  // a whole line in this piece: no copy
    } else {
      carry_.append(part.substr(0, kMaxLogLine - std::min(kMaxLogLine, carry_.size())));
      open_ = true;
      if (nl == std::string_view::npos) return;
      line(carry_);
      reset();
    }
    bytes.remove_prefix(nl + 1);
  }
}

bool for_each_line(const std::string& path, const LineFn& line) {
  const ReadFile file(path);
  if (!file.is_open()) return false;
  LineSplitter splitter;
  feed_from(file, 0, splitter, line);
  if (!splitter.pending().empty()) line(splitter.pending());
  return true;
}

bool LogFollower::read_new(const std::string& path, const std::function<void()>& restart,
                           const LineFn& line) {
  const ReadFile file(path);
  if (!file.is_open()) return false;
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return false;
  if (!started_ || st.st_dev != dev_ || st.st_ino != ino_ || file.size() < offset_) {
    started_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    offset_ = 0;
    splitter_.reset();
    restart();
  }
  offset_ = feed_from(file, offset_, splitter_, line);
  return true;
}

}  // namespace qvn::launcher
