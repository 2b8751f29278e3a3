#include "launcher/run/log_lines.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qvn::launcher {

bool for_each_line(const std::string& path, const std::function<void(std::string_view)>& line) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<char> buf(1 << 16);
  std::string carry;  // the start of a line that runs past the end of the last read
  for (;;) {
    ssize_t n = read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (!nl) {
        carry.append(p, end);
        break;
      }
      if (carry.empty()) {
        line(std::string_view(p, static_cast<size_t>(nl - p)));
      } else {
        carry.append(p, nl);
        line(carry);
        carry.clear();
      }
      p = nl + 1;
    }
  }
  close(fd);
  if (!carry.empty()) line(carry);
  return true;
}

}  // namespace qvn::launcher
