/*
 * Opens a file for reads by offset and reads small files whole. ReadFile checks that the path is a
 * regular file and keeps the descriptor and the size seen at open; otherwise it keeps the errno
 * and a message. Its reads use pread, which leaves the file offset alone. read_small_file builds
 * on it, and read_file keeps only the text.
 */
#include "common/read_file.h"

#include "common/i18n.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace qvn {

ReadFile::ReadFile(const std::string& path, bool no_follow) {
  // O_NONBLOCK lets the open of a FIFO with no writer return at once instead of waiting; anything
  // but a regular file is refused below in any case.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (no_follow) flags |= O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags);
  if (fd < 0) {
    errno_ = errno;
    error_ = Text::verbatim(std::strerror(errno_));
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    errno_ = errno;
    error_ = Text::verbatim(std::strerror(errno_));
    ::close(fd);
    return;
  }
  if (!S_ISREG(st.st_mode)) {
    error_ = S_ISDIR(st.st_mode) ? tr_text("is a folder") : tr_text("not a regular file");
    ::close(fd);
    return;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
}

ReadFile::~ReadFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ReadFile::read_at(uint64_t offset, void* out, size_t size) const {
  return read_some(offset, out, size) == size;
}

size_t ReadFile::read_some(uint64_t offset, void* out, size_t size) const {
  if (fd_ < 0) return 0;
  auto* p = static_cast<unsigned char*>(out);
  size_t total = 0;
  while (total < size) {
    const ssize_t got = ::pread(fd_, p + total, size - total, static_cast<off_t>(offset + total));
    if (got < 0 && errno == EINTR) continue;
    // End of file (0), or an error other than an interrupt, stops the loop with what was read so
    // far; read_at then returns false.
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  return total;
}

FileText read_small_file(const std::string& path, size_t cap) {
  FileText r;
  const ReadFile file(path);
  if (!file.is_open()) {
    // missing tells an absent file, or a path through something that is not a folder, from a file
    // that exists but could not be opened.
    r.missing = file.open_errno() == ENOENT || file.open_errno() == ENOTDIR;
    r.error = Text::layout("%s: %s", path, file.error());
    return r;
  }
  const Text too_large = tr_text("%s: larger than %zu bytes", path, size_t(cap));
  if (file.size() > cap) {
    r.error = too_large;
    return r;
  }
  // The size was taken at open; a file that grows meanwhile is read up to one byte past the
  // cap, so growth beyond it is seen and refused.
  r.text.resize(static_cast<size_t>(file.size()) + 1);
  size_t got = 0;
  for (;;) {
    if (got == r.text.size()) {
      if (got > cap) {
        r.text.clear();
        r.error = too_large;
        return r;
      }
      // With cap 100 and 10 bytes at open, the buffer grows 11, 22, 44, 88, then 101. Filling 101
      // bytes means more than the cap and is refused, while a file that stops at 30 bytes is kept.
      r.text.resize(std::min(cap + 1, got * 2));
    }
    const ssize_t n = ::pread(file.fd(), r.text.data() + got, r.text.size() - got,
                              static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.text.clear();
      r.error = Text::layout("%s: %s", path, std::strerror(errno));
      return r;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  r.text.resize(got);
  r.ok = true;
  return r;
}

bool read_file(const std::string& path, std::string& out) {
  FileText file = read_small_file(path);
  if (!file.ok) return false;
  out = std::move(file.text);
  return true;
}

}  // namespace qvn
