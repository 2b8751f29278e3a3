/*
 * A single slot guarded by a mutex. Posts overwrite its fields, and a take moves the contents out
 * and resets the slot.
 */
#include "launcher/folders/folder_mailbox.h"

#include <mutex>

namespace qvn {
namespace {

std::mutex dialog_mutex;
FolderMail mailbox;

}  // namespace

void post_picked_folder(FolderTarget target, const std::string& path) {
  std::lock_guard<std::mutex> lock(dialog_mutex);
  mailbox.picked = true;
  mailbox.path = path;
  mailbox.target = target;
}

void post_folder_failure(FolderTarget target, const std::string& error) {
  std::lock_guard<std::mutex> lock(dialog_mutex);
  mailbox.failed = true;
  mailbox.error = error;
  mailbox.target = target;
}

FolderMail take_folder_mail() {
  std::lock_guard<std::mutex> lock(dialog_mutex);
  FolderMail mail = std::move(mailbox);
  // Reset after the move, so the moved-from strings are never read.
  mailbox = FolderMail{};
  return mail;
}

}  // namespace qvn
