// Fuzz target: the archive check on a real (in-memory) file. The first input byte sets how
// far the file is extended past the given bytes (sparse), so both the "cut short" and the
// "long enough" sides of the table-of-contents test are reached.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "checks/cpk_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const unsigned shift = data[0] % 28;
  const uint64_t extra = data[0] < 28 ? 0 : uint64_t{1} << shift;  // up to 128 MiB
  ++data;
  --size;

  const int fd = ::memfd_create("cpk", MFD_CLOEXEC);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) std::abort();
    done += size_t(n);
  }
  if (::ftruncate(fd, off_t(size + extra)) != 0) std::abort();

  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  uint64_t end = 0;
  const qvn::FileState state = qvn::cpk_state(path, &end);
  if (state == qvn::FileState::kEncrypted) std::abort();  // never produced here
  if (state == qvn::FileState::kOk && end > size + extra) std::abort();
  (void)qvn::cpk_problem("QUORVA.CPK", state, size + extra, end);
  ::close(fd);
  return 0;
}
