// The launcher's own folder browser, for the gamepad, the touch screen and desktops without a
// folder dialog: the folder on show, its sub-folders in natural order with the complete dumps
// marked, and quick jumps to home, removable media and the root folder. This is the model;
// folder_browser_view draws it.
#pragma once

#include "common/text.h"
#include "launcher/folders/folder_mailbox.h"

#include <string>
#include <string_view>
#include <vector>

namespace qvn {

struct FolderBrowser {
  struct Entry {
    std::string name;
    bool dump = false;  // holds a complete dump
  };
  struct Root {
    std::string label;
    std::string path;
  };

  FolderTarget target = FolderTarget::kDump;
  bool pending_open = false;      // the next frame opens the popup
  bool return_to_prompt = false;  // cancelling brings the first-run "Save folder" question back
  int focus_frames = 0;           // 3 after each change of folder, counted down per drawn frame
  std::string cwd;
  Text error;                     // why `cwd` cannot be listed; empty when it can
  std::vector<Entry> entries;
  bool cwd_is_dump = false;
  std::vector<Root> roots;
  unsigned visits = 0;  // counts the calls of go()

  // Prepares a browse for `target` starting at `start` (home when empty) and asks for the popup.
  void open(FolderTarget target, const std::string& start, bool return_to_prompt);
  // Shows `path`; one that is empty, missing or not a folder gives the home folder.
  void go(std::string path);
};

// The media root: QVN_LAUNCHER_MEDIA_ROOT when set and not empty, else "/run/media".
std::string media_root();
// The quick jumps: "Home", each removable medium under `media` ("SD/USB: NAME"), "/media" and
// "/mnt" when they are folders, and "/". A sub-folder of `media` on a device of its own is a
// medium; one on the media root's device (or one that cannot be examined) is a per-user folder
// whose own sub-folders are the media.
std::vector<FolderBrowser::Root> browser_roots(const std::string& home, const std::string& media);

// The visible sub-folders of `path` (no names beginning with "."; symbolic links followed) in
// natural order; empty when the folder cannot be read.
std::vector<std::string> subdirs(const std::string& path);
// "/" + name in the root folder, else folder + "/" + name.
std::string join(const std::string& folder, const std::string& name);
// Digit runs compare as numbers (leading zeros ignored), other characters without regard to
// ASCII case: "disk2" < "disk10", "Backup" equals "backup", "save1" equals "save01".
bool natural_less(std::string_view a, std::string_view b);
// The folder holds a complete dump (the dump check finds no required row failing).
bool holds_complete_dump(const std::string& path);

}  // namespace qvn
