/*
 * Bridges SDL's asynchronous open-folder dialog to the folder mailbox, with the target carried in
 * the userdata pointer.
 */
#include "launcher/folders/folder_dialog.h"

#include <cstdint>

namespace qvn {

void on_folder(void* userdata, const char* const* filelist, int /*filter*/) {
  // The target's integer travels as the pointer's value, so nothing is allocated.
  const auto target = static_cast<FolderTarget>(reinterpret_cast<intptr_t>(userdata));
  if (!filelist) {
    const char* err = SDL_GetError();
    post_folder_failure(target, err && *err ? err : "unknown error");
  } else if (filelist[0]) {
    post_picked_folder(target, filelist[0]);
  } else {
    return;  // cancelled
  }
  // Wakes a frame loop that is waiting for events, so the mail is taken promptly.
  SDL_Event wake{};
  wake.type = SDL_EVENT_USER;
  SDL_PushEvent(&wake);
}

void show_folder_dialog(SDL_Window* window, FolderTarget target, const std::string& start) {
  void* userdata = reinterpret_cast<void*>(static_cast<intptr_t>(target));
  SDL_ShowOpenFolderDialog(on_folder, userdata, window, start.empty() ? nullptr : start.c_str(), false);
}

}  // namespace qvn
