// The folder browser's popup "Choose a folder", drawn every frame after the page.
#pragma once

#include "launcher/folders/folder_browser.h"

namespace qvn {

struct BrowserInput {
  bool pad_cancel = false;  // a fresh B on the pad: like Cancel
  bool show_cursor = false; // gamepad mode: the focused row shows the navigation cursor
  float s = 1;              // UI scale
};

enum class BrowserOutcome {
  kNone,
  kSelected,      // the folder was posted to the folder mailbox
  kCancelled,
  kBackToPrompt,  // cancelled a browse started from the first-run question: ask it again
};

BrowserOutcome draw_folder_browser(FolderBrowser& b, const BrowserInput& in);

}  // namespace qvn
