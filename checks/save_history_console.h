// The save history's console modes, for players and scripts: no window.
//
// Threads: called once from the main thread before any window; blocks while it reads (and, for
// the restore, writes and syncs) the saves.
#pragma once

#include <cstdio>
#include <string>

namespace qvn {

// --save-history: one line per snapshot of the history `dir` of `save_folder`, oldest first
// (id, time, reason, each slot's verdict). Writes nothing; returns 0.
int save_history_console(const std::string& dir, const std::string& save_folder, std::FILE* out);

// --restore-saves ID [SLOT]: puts back every copy snapshot ID holds, or only SLOT's ("0" to "3"
// or "SAVE0.DAT" ...), and prints one line per file replaced. Returns 0, or 2 with one line on
// `err` when the id or the slot is unknown, the game runs, or a copy is damaged.
int restore_saves_console(const std::string& dir, const std::string& save_folder, const std::string& id,
                          const std::string& slot, std::FILE* out, std::FILE* err);

}  // namespace qvn
