// The system's folder dialog (SDL's open-folder dialog: the desktop portal over D-Bus, else
// zenity). Its answer arrives later through the folder mailbox.
#pragma once

#include "launcher/folders/folder_mailbox.h"

#include <SDL3/SDL.h>

#include <string>

namespace qvn {

// Shows the dialog for `window`, single selection, starting at `start` (the dialog's own
// default when empty). Returns at once; the chosen folder or the failure is posted to the
// mailbox, possibly before this returns (no usable dialog at all).
void show_folder_dialog(SDL_Window* window, FolderTarget target, const std::string& start);

// SDL's callback; `userdata` carries the target. A list with a first entry posts that folder,
// an empty list (cancelled) posts nothing, no list posts SDL's error. Any thread. Wakes the
// frame loop with an SDL_EVENT_USER event.
void on_folder(void* userdata, const char* const* filelist, int filter);

}  // namespace qvn
