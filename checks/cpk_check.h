// CPK archive check: is the file an archive, and is it long enough for every file its table
// of contents lists? Only the header chunk and the table-of-contents chunk are read.
//
// Threads: any thread; no state. Blocks for two small reads of the file (milliseconds on a
// local disk).
#pragma once

#include <cstdint>
#include <string>

#include "checks/file_state.h"
#include "common/text.h"

namespace qvn {

// Ok, Incomplete, Invalid or Unreadable. `expected_end` (when given) is 0 unless the table of
// contents was read, then the offset where the archive's last listed file ends.
FileState cpk_state(const std::string& path, uint64_t* expected_end = nullptr);

// The sentence for a bad archive, the name first; empty for Ok.
Text cpk_problem(const char* name, FileState state, uint64_t actual_size,
                        uint64_t expected_end);

}  // namespace qvn
