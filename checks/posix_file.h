// A read-only file descriptor that closes itself, with whole-range positional reads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvn {

class ReadFile {
 public:
  explicit ReadFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile() {
    if (fd_ >= 0) ::close(fd_);
  }

  bool is_open() const { return fd_ >= 0; }

  // Reads exactly `size` bytes at `offset`; false on an error or an early end of file.
  bool read_at(uint64_t offset, void* out, size_t size) const {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
      const ssize_t got = ::pread(fd_, p, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  // Reads up to `size` bytes at `offset`, stopping at the end of the file or an error;
  // returns how many were read.
  size_t read_some(uint64_t offset, void* out, size_t size) const {
    auto* p = static_cast<unsigned char*>(out);
    size_t total = 0;
    while (total < size) {
      const ssize_t got = ::pread(fd_, p + total, size - total, static_cast<off_t>(offset + total));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      total += static_cast<size_t>(got);
    }
    return total;
  }

 private:
  int fd_;
};

}  // namespace qvn
