// Whole text files for tests: read in one piece, written in one piece.
#pragma once

#include <string>

namespace qvn::test {

// The file's bytes; empty when it cannot be read.
std::string read_text(const std::string& path);
// Replaces the file's content with `text` and gives it `mode`; false when it cannot be written.
bool write_text(const std::string& path, const std::string& text, int mode = 0644);
// A file or folder is at `path` (links followed).
bool exists(const std::string& path);

}  // namespace qvn::test
