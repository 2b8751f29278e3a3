// The save history on the Save Folder page: one entry per snapshot (time, reason, each slot's
// verdict), and pressing one offers to put its saves back, after a confirmation naming what
// will be replaced.
#pragma once

#include "checks/save_history.h"
#include "common/text.h"
#include "common/ui/widgets.h"

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qvn {

struct HistoryList {
  std::string dir;                                 // the history shown
  std::vector<save_history::Snapshot> snaps;       // newest first
  std::array<save_history::Slot, save_history::kSlots> now;  // the saves as they are
  std::map<std::string, bool> checked;             // copies read and hashed so far: whether intact
  std::set<std::string> damaged;                   // kept copies whose content no longer matches
  int drawn_frame = -2;                            // the last frame the list was drawn on
  bool game_ran = false;                           // whether the game ran then
  uint64_t open_id = 0;                            // the entry whose restore dialog is open
  bool open_now = false;                           // open that dialog on this frame
  std::vector<save_history::Pick> confirm;         // the restore waiting for its confirmation
  bool focus_confirm = false;                      // its button takes the focus once
  Text result;                                     // what the last restore did
  bool result_bad = false;
};

// "SAVE0 good", "SAVE1 same as now", ...: a slot of `snap` against the save as it is now;
// kDamagedCopy when the store's copy no longer matches what was recorded (`copy_damaged`).
enum class SlotVerdict { kGood, kGoodNotKept, kSameAsNow, kMissing, kDamaged, kDamagedNotKept, kDamagedAsNow, kDamagedCopy };
SlotVerdict slot_verdict(const save_history::Slot& then, const save_history::Slot& now, bool copy_damaged = false);
// The verdict's words in English ("same as now"); tr() of them is what the list shows.
const char* verdict_words(SlotVerdict v);

// The list reads the history again when it has not been drawn on the frame before (the page
// was just shown) and when the game has started or ended since.
void draw_history_list(HistoryList& list, ui::PageContext& ctx, const std::string& user_dir,
                       const std::string& save_folder, bool game_runs);

}  // namespace qvn
