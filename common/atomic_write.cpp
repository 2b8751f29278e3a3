#include "common/atomic_write.h"

#include "common/i18n.h"
#include "common/path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qvn {
Status write_file_atomic(const std::string& path, std::string_view text, const AtomicWrite& how) {
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    return Failure{tr_text("cannot write %s: %s", path, std::strerror(errno))};
  }
  int err = 0;
  for (size_t done = 0; err == 0 && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = errno;
    else if (n == 0) err = EIO;
    else done += static_cast<size_t>(n);
  }
  // mkstemp makes the file 0600: keep the usual permissions of a file the user creates unless
  // the caller names its own.
  mode_t mode = 0;
  if (how.mode >= 0) {
    mode = mode_t(how.mode) & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (err == 0 && ::fchmod(fd, mode) != 0) err = errno;
  // On disk before it replaces the old file: a full disk or a crash leaves the old one whole.
  if (err == 0 && how.sync && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0) {
    if (how.replace) {
      if (::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    } else {
      const bool linked = ::link(tmp.c_str(), path.c_str()) == 0;
      if (!linked && errno != EEXIST) err = errno;
      if (how.found) *how.found = !linked && err == 0;
      ::unlink(tmp.c_str());
    }
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return Failure{tr_text("cannot write %s: %s", path, std::strerror(err))};
  }
  // The rename itself on disk too.
  if (!how.sync) return {};
  if (const int dir = ::open(parent_folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace qvn
