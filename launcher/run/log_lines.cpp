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

std::vector<std::string> last_lines(const std::string& path, size_t keep) {
  const ReadFile file(path);
  if (!file.is_open() || file.size() == 0 || keep == 0) return {};
  const uint64_t size = file.size();
  char last = 0;
  if (!file.read_at(size - 1, &last, 1)) return {};
  // The text of the lines ends before a final "\n"; a last line without one counts as well.
  const uint64_t limit = last == '\n' ? size - 1 : size;

  // Walk back from `limit` a piece at a time, noting where each of the last `keep` lines starts
  // (one past its "\n", or 0) and where it ends.
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // newest first
  std::vector<char> buf(kReadPiece);
  uint64_t line_end = limit, piece_end = limit;
  while (spans.size() < keep) {
    if (piece_end == 0) {
      spans.emplace_back(0, line_end);
      break;
    }
    const uint64_t piece_start = piece_end > buf.size() ? piece_end - buf.size() : 0;
    const size_t n = static_cast<size_t>(piece_end - piece_start);
    if (!file.read_at(piece_start, buf.data(), n)) return {};
    size_t at = n;
    while (spans.size() < keep && at > 0) {
      const void* nl = ::memrchr(buf.data(), '\n', at);
      if (!nl) break;
      at = static_cast<size_t>(static_cast<const char*>(nl) - buf.data());
      spans.emplace_back(piece_start + at + 1, line_end);
      line_end = piece_start + at;
    }
    piece_end = piece_start;
  }

  std::vector<std::string> lines;
  lines.reserve(spans.size());
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    std::string& line = lines.emplace_back(
        static_cast<size_t>(std::min<uint64_t>(it->second - it->first, kMaxLogLine)), '\0');
    if (!file.read_at(it->first, line.data(), line.size())) return {};
  }
  return lines;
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
