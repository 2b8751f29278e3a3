/*
 * Keeps a small text mark beside a target file that records the file's size, modification time in
 * nanoseconds and inode, plus a start count, and reads it back at start-up. mark_probation writes
 * the mark with no start counted. probation_at_start drops a mark it cannot read, parse or match
 * to the file as it is now; otherwise it reports a start already counted, or counts this one by
 * rewriting the mark. clear_probation removes it.
 */
#include "update/probation.h"

#include "common/atomic_write.h"
#include "common/read_file.h"

#include <charconv>
#include <cstdint>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

namespace qvn::update {
namespace {

constexpr std::string_view kHead = "vantorell-probation 1\n";
// The read limit for the mark; a mark with four 20-digit values is still only about 111 bytes, so
// anything longer is not one.
constexpr std::size_t kMaxMark = 256;

struct Mark {
  std::uint64_t size = 0, mtime_ns = 0, inode = 0;
  int starts = 0;
};

bool identify(const std::string& target, Mark* m) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  m->size = static_cast<std::uint64_t>(st.st_size);
  // Seconds and nanoseconds folded into one number: tv_sec 10 with tv_nsec 5 gives 10000000005.
  m->mtime_ns = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
  m->inode = static_cast<std::uint64_t>(st.st_ino);
  return true;
}

std::string format_mark(const Mark& m) {
  return std::string(kHead) + "size " + std::to_string(m.size) + "\nmtime " + std::to_string(m.mtime_ns) + "\ninode " +
         std::to_string(m.inode) + "\nstarts " + std::to_string(m.starts) + "\n";
}

// "NAME VALUE\n" at `at`, advancing it; false when the line is not that.
bool take_field(std::string_view text, std::size_t& at, std::string_view name, std::uint64_t* value) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string_view::npos) return false;
  const std::string_view line = text.substr(at, end - at);
  // The line needs at least one byte after "NAME ": for "size 12", the size 7 is above 5, the
  // prefix matches and byte 4 is the blank. from_chars takes no sign, and the ptr check below
  // refuses trailing bytes such as "12x".
  if (line.size() <= name.size() + 1 || line.substr(0, name.size()) != name || line[name.size()] != ' ') return false;
  const char* first = line.data() + name.size() + 1;
  const char* last = line.data() + line.size();
  auto [ptr, ec] = std::from_chars(first, last, *value);
  if (ec != std::errc() || ptr != last) return false;
  at = end + 1;
  return true;
}

bool parse_mark(std::string_view text, Mark* m) {
  if (text.substr(0, kHead.size()) != kHead) return false;
  std::size_t at = kHead.size();
  std::uint64_t starts = 0;
  // The four fields must come in this order, and nothing may follow the last line feed.
  if (!take_field(text, at, "size", &m->size) || !take_field(text, at, "mtime", &m->mtime_ns) ||
      !take_field(text, at, "inode", &m->inode) || !take_field(text, at, "starts", &starts) || at != text.size())
    return false;
  // Clamped to 0, 1 or 2, so a huge count cannot overflow int; callers only ask whether it is at
  // least 1.
  m->starts = starts > 1 ? 2 : static_cast<int>(starts);
  return true;
}

}  // namespace

std::string probation_mark_path(const std::string& target) { return target + ".probation"; }

Status mark_probation(const std::string& target) {
  Mark m;
  if (!identify(target, &m)) return Failure{"cannot read " + target};
  return write_file_atomic(probation_mark_path(target), format_mark(m));
}

void clear_probation(const std::string& target) { ::unlink(probation_mark_path(target).c_str()); }

ProbationStart probation_at_start(const std::string& target) {
  const std::string path = probation_mark_path(target);
  const FileText file = read_small_file(path, kMaxMark);
  if (!file.ok) {
    // Something that is not a small regular file in the mark's place is not ours to judge by.
    if (!file.missing) ::unlink(path.c_str());
    return ProbationStart::kNone;
  }
  Mark mark, now;
  // The mark applies to one file only: a file replaced by rename gets a new inode, and a rewritten
  // file usually gets a new size or time.
  if (!parse_mark(file.text, &mark) || !identify(target, &now) || mark.size != now.size ||
      mark.mtime_ns != now.mtime_ns || mark.inode != now.inode) {
    clear_probation(target);  // stale: it names another build
    return ProbationStart::kNone;
  }
  // An earlier start of this same file counted itself and its mark was never cleared.
  if (mark.starts >= 1) return ProbationStart::kFailedBefore;
  // The count is saved before the build runs, so a crash or kill leaves a mark that the next start
  // reads as a failure.
  mark.starts = 1;
  // A mark that cannot be counted judges nothing: better no probation than a false failure.
  if (!write_file_atomic(path, format_mark(mark))) {
    clear_probation(target);
    return ProbationStart::kNone;
  }
  return ProbationStart::kOnProbation;
}

}  // namespace qvn::update
