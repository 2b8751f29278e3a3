// The verdict on one file of the dump, shared by the executable and the archive checks.
#pragma once

namespace qvn {

enum class FileState {
  Ok = 0,          // usable
  Encrypted = 1,   // a signed executable whose segments are still encrypted or compressed
  Incomplete = 2,  // shorter than its own header says it should be
  Invalid = 3,     // not a file of the expected kind
  Unreadable = 4,  // its size could not be read, or it could not be opened or read
};

}  // namespace qvn
