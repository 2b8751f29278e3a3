#include "common/diagnostic.h"

#include <string>

namespace qvn {

void vdiag_to(std::FILE* to, const char* topic, const char* format, std::va_list args) {
  std::va_list again;
  va_copy(again, args);
  char small[256];
  const int n = std::vsnprintf(small, sizeof small, format, args);
  std::string line;
  if (n >= 0 && size_t(n) < sizeof small) {
    line.assign(small, size_t(n));
  } else if (n >= 0) {
    line.resize(size_t(n) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    line.resize(size_t(n));
  }
  va_end(again);
  std::fprintf(to, "launcher: %s%s\n", topic, line.c_str());
}

void diag_to(std::FILE* to, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vdiag_to(to, "", format, args);
  va_end(args);
}

void diag(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  vdiag_to(stderr, "", format, args);
  va_end(args);
}

}  // namespace qvn
