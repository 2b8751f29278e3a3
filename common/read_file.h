// Reading files without surprises: only regular files are read, opening never blocks (a FIFO
// or a device in a file's place is refused, not waited on), and what is held in memory is
// bounded whatever size a file claims.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/text.h"

namespace qvn {

// Far above any settings, bindings, mapping or identity file the launcher writes.
inline constexpr size_t kMaxOwnedFile = size_t{1} << 20;

// A read-only descriptor on a regular file that closes itself, with positional reads.
// Opening follows symbolic links unless `no_follow` is set.
class ReadFile {
 public:
  explicit ReadFile(const std::string& path, bool no_follow = false);
  ReadFile(const ReadFile&) = delete;
  ReadFile& operator=(const ReadFile&) = delete;
  ~ReadFile();

  bool is_open() const { return fd_ >= 0; }
  // Why the file could not be opened: the system's reason, or "not a regular file".
  const Text& error() const { return error_; }
  // The errno of a failed open (ENOENT for a missing file); 0 when open or not regular.
  int open_errno() const { return errno_; }
  uint64_t size() const { return size_; }
  int fd() const { return fd_; }

  // Reads exactly `size` bytes at `offset`; false on an error or an early end of file.
  [[nodiscard]] bool read_at(uint64_t offset, void* out, size_t size) const;
  // Reads up to `size` bytes at `offset`, stopping at the end of the file or an error;
  // returns how many were read.
  size_t read_some(uint64_t offset, void* out, size_t size) const;

 private:
  int fd_ = -1;
  int errno_ = 0;
  uint64_t size_ = 0;
  Text error_;
};

// A whole small file. `missing` tells a file that does not exist from one that cannot be read.
struct FileText {
  bool ok = false;
  bool missing = false;
  std::string text;
  Text error;  // one line naming the path, when not ok
};

// Reads a regular file of at most `cap` bytes; anything else (a FIFO, a device, a folder, a
// larger file, a read error) is not ok, with its reason.
FileText read_small_file(const std::string& path, size_t cap = kMaxOwnedFile);

// The whole file, or false when it cannot be read or is not a regular file of at most
// kMaxOwnedFile bytes (read_small_file).
[[nodiscard]] bool read_file(const std::string& path, std::string& out);

}  // namespace qvn
