/*
 * Formats the text into one string before a single fprintf, so each line reaches the stream in one
 * call; diag and diag_to forward to vdiag_to with an empty topic.
 */
#include "common/diagnostic.h"

#include "common/i18n.h"

namespace qvn {

void vdiag_to(std::FILE* to, const char* topic, const char* format, std::va_list args) {
  std::fprintf(to, "launcher: %s%s\n", topic, vformat_text(format, args).c_str());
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
