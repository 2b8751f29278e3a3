// The save history on the Save Folder page: one entry per snapshot (time, reason, each slot's
// verdict), and pressing one offers to put its saves back, after a confirmation naming what
// will be replaced.
//
// Threads: draw_history_list and take_history_results are called on the frame thread and never
// read a file. Reading the history (each kept copy read and hashed once, the saves as they are
// hashed each time the page is shown) and the restore (the saves recorded first, the copies
// checked, written and synced) run on the list's two Jobs; take_history_results is their
// hand-back, registered with the launcher's job registry.
#pragma once

#include "checks/save_history.h"
#include "common/text.h"
#include "common/job.h"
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

  // What a read of the history found.
  struct Read {
    std::string dir;
    std::vector<save_history::Snapshot> snaps;  // oldest first
    std::array<save_history::Slot, save_history::kSlots> now;
    std::map<std::string, bool> checked;
  };
  Job<Read> reading;
  bool read_again = false;  // asked for while a read was out: another one follows it
  std::string save_folder;  // the save folder the next read looks at
  // What a restore did, with what its line names.
  struct Restore {
    save_history::Restored done;
    std::vector<save_history::Pick> picks;
    std::string when;
    uint64_t id = 0;
  };
  Job<Restore> restoring;
};

// "SAVE0 good", "SAVE1 same as now", ...: a slot of `snap` against the save as it is now;
// kDamagedCopy when the store's copy no longer matches what was recorded (`copy_damaged`).
enum class SlotVerdict { kGood, kGoodNotKept, kSameAsNow, kMissing, kDamaged, kDamagedNotKept, kDamagedAsNow, kDamagedCopy };
SlotVerdict slot_verdict(const save_history::Slot& then, const save_history::Slot& now, bool copy_damaged = false);
// The verdict's words in English ("same as now"); tr() of them is what the list shows.
const char* verdict_words(SlotVerdict v);

// The list reads the history again when it has not been drawn on the frame before (the page
// was just shown), when the game has started or ended since, and after a restore. `game_runs`
// also covers a record of the saves still being written: no restore meanwhile.
void draw_history_list(HistoryList& list, ui::PageContext& ctx, const std::string& user_dir,
                       const std::string& save_folder, bool game_runs);

// The hand-back of the list's jobs: a finished read replaces what the list shows, a finished
// restore says what it did and reads the history again. True when either finished.
bool take_history_results(HistoryList& list);

}  // namespace qvn
