// Fuzz target: the texts a bug report is made from. The log tail of any file is printable,
// within its size and cut after a line feed; the redaction never lets the secret or the home
// folder through in any letter case or slash style, and keeps a printable text printable; the
// os-release name is one trimmed printable line.
// The input: one byte choosing the tail's size, then the text.
#include "net/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool printable(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c <= 0x7E);
  });
}

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c == '\\' ? '/' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

const qvn::net::RedactionFacts& facts() {
  static const qvn::net::RedactionFacts f{
      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", 123456789012345677ull,
      {"/home/alice"}, {"alice"}, {"alicepc"}};
  return f;
}

// A regular file of this process for the log (the report opens a log without following links,
// so /proc/self/fd/N of a memfd would be refused), written anew for each input.
const std::string& log_file() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/report_text_fuzz.XXXXXX";
    const int fd = ::mkstemp(p.data());
    if (fd < 0) std::abort();
    ::close(fd);
    return p;
  }();
  return path;
}

void check_tail(std::string_view text, std::size_t max_bytes) {
  const int fd = ::open(log_file().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return;
  const std::string tail = qvn::net::log_tail_text(log_file(), max_bytes);
  if (tail.size() > max_bytes || !printable(tail)) std::abort();
  const std::string whole = qvn::net::printable_bytes(text);
  if (text.size() <= max_bytes) {
    if (tail != whole) std::abort();
  } else {
    if (!whole.ends_with(tail)) std::abort();
    const std::size_t from = whole.size() - tail.size();
    // The cut text loses exactly its first line, up to and including the first line feed.
    const std::string_view lost = std::string_view(whole).substr(text.size() - max_bytes, from - (text.size() - max_bytes));
    if (!tail.empty() && (lost.empty() || lost.find('\n') != lost.size() - 1)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t max_bytes = 1 + data[0] * 4u;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  check_tail(text, max_bytes);

  const std::string out = qvn::net::redact_log(text, facts());
  const std::string f = folded(out);
  if (f.find(facts().secret) != std::string::npos) std::abort();
  if (f.find("/home/alice") != std::string::npos) std::abort();
  if (printable(text) && !printable(out)) std::abort();

  const std::string name = qvn::net::os_release_pretty_name(text);
  if (!printable(name) || name.find('\n') != std::string::npos) std::abort();
  if (!name.empty() && (name.front() == ' ' || name.back() == ' ')) std::abort();
  return 0;
}
