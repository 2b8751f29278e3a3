// The one way the launcher replaces a file: the settings, the controls, the identity and Steam's
// shortcut list all go through it.
#pragma once

#include "common/result.h"

#include <string>
#include <string_view>

namespace qvn {

struct AtomicWrite {
  int mode = -1;         // the new file's permission bits; -1: 0666 less the umask
  bool replace = true;   // false: a file already at the path stays (the first writer wins)
  bool* found = nullptr; // with `replace` false: set to whether a file was already at the path
  bool sync = true;      // false: nothing is flushed to disk (a marker that means nothing after a
                         // crash, written where a flush would hold up the caller)
};

// Writes `text` to a temporary file in the same folder, flushed to disk (unless `how.sync` is
// false), then renamed over `path` (or linked to it when `how.replace` is false; a file already
// there is then not a failure), and the folder flushed too, so a failure (a full disk, a crash)
// leaves the old file whole and no temporary behind. A failure says "cannot write PATH: reason".
Status write_file_atomic(const std::string& path, std::string_view text, const AtomicWrite& how = {});

}  // namespace qvn
