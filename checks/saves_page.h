// The Save Folder page: which folder the game keeps SAVEDATA00 in, another one chosen, the
// default restored, the folder opened in the file manager. It edits `saves` and
// `saves_chosen` only; the saves themselves are checked before every start.
//
// Threads: the frame thread. The page body reads nothing but one stat of the chosen folder; its
// save history reads and restores on jobs of its own (save_history_list.h). "Open folder" starts
// the file manager without waiting for it.
#pragma once

#include "checks/save_history_list.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/ui/widgets.h"

#include <string>

namespace qvn {

struct SavesPage {
  bool editing = false;  // the path editor is open (after the folder dialog failed)
  std::string editor;    // its text
  Text message;          // shown above the editor
  HistoryList history;   // the saves kept before and after every game
  std::string open_failed;  // why "Open folder" opened nothing (no file manager); empty: fine
};

// What the page asks of the shell on this frame.
enum class SavesRequest {
  kNone,
  kChoose,          // "Change...": open a folder chooser for the save folder
  kSettingsChanged, // `saves` / `saves_chosen` changed: write the settings
};

// `default_folder` is the user folder's "/saves". The first item (the path editor while it is
// open, else "Change...") takes the shell's focus request. The save history below offers no
// restore while `game_runs`.
SavesRequest draw_saves_page(SavesPage& page, ui::PageContext& ctx, Settings& s,
                             const std::string& default_folder, const std::string& user_dir, bool game_runs);

// The folder the game uses: `saves`, or the default when it is empty.
std::string effective_save_folder(const Settings& s, const std::string& default_folder);

}  // namespace qvn
