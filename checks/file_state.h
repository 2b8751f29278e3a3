// The verdict on one file of the dump, shared by the executable and the archive checks.
//
// Threads: plain values, any thread.
#pragma once

namespace qvn {

enum class FileState {
  kOk = 0,          // usable
  kEncrypted = 1,   // a signed executable whose segments are still encrypted or compressed
  kIncomplete = 2,  // shorter than its own header says it should be
  kInvalid = 3,     // not a file of the expected kind
  kUnreadable = 4,  // its size could not be read, or it could not be opened or read
};

}  // namespace qvn
