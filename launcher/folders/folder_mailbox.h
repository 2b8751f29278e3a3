// The folder mailbox: the one place where a chosen folder is handed to the frame loop. The
// system folder dialog's callback (on any thread) and the in-app folder browser (on the main
// thread) post into it; the frame loop takes what is there once per frame. Every access holds
// the dialog mutex.
#pragma once

#include <string>

namespace qvn {

// Which folder a dialog or browse is choosing.
enum class FolderTarget : int { kDump = 0, kSaves = 1 };

struct FolderMail {
  bool picked = false;  // a folder was chosen: `path`
  bool failed = false;  // the system dialog reported an error: `error`
  std::string path;
  std::string error;
  FolderTarget target = FolderTarget::kDump;
};

// A chosen folder for `target`. A later post replaces one not taken yet.
void post_picked_folder(FolderTarget target, const std::string& path);
// The system dialog could not be shown or failed; `error` is its one-line reason.
void post_folder_failure(FolderTarget target, const std::string& error);
// What is in the mailbox, which is left empty.
FolderMail take_folder_mail();

}  // namespace qvn
