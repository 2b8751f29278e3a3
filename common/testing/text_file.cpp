/*
 * Whole-file read and write helpers and an existence check for tests.
 */
#include "common/testing/text_file.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace qvn::test {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool write_text(const std::string& path, const std::string& text, int mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  // chmod comes after the stream has closed, and it also resets an existing file's mode, which
  // opening the file leaves unchanged.
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace qvn::test
