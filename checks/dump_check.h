// The dump folder check: the player's dump judged file by file, as ordered rows.
//
// Threads: any thread; no state. validate_dump blocks while it reads the dump's archive headers
// and searches a few pieces of the executable: a few milliseconds on a local disk, more on a
// slow network share. The launcher calls it on the frame thread when the dump folder or the
// language changes, never once a frame.
#pragma once

#include <string>
#include <vector>

#include "checks/cpk_check.h"
#include "checks/file_state.h"
#include "checks/version_check.h"
#include "common/text.h"

namespace qvn {

// One row of the verdict list.
struct Check {
  bool ok = false;
  bool required = false;
  Text text{};          // the sentence shown to the player
  Text brief{};         // its first part, where the status line names the problem; empty: `text`
  const char* tag = "";  // shown when the row is a problem: "[missing]", "[bad file]", ...
};

// The ordered rows for the dump folder `dir`. Never throws.
std::vector<Check> validate_dump(const std::string& dir);

// Complete: no row is both required and not ok.
bool dump_complete(const std::vector<Check>& rows);

// The tag as the Game page shows it: "[ok]", "[optional]" or the row's own tag; in English (a
// page shows tr() of it).
const char* shown_tag(const Check& row);

// Classifies an executable (the game executable or a system module).
FileState exe_state(const std::string& path);

// The sentence for a bad executable, the name first; empty for Ok.
Text exe_problem(const char* name, FileState state);
// What is wrong with a bad file, without the way out: "eboot.bin is still encrypted". `archive`:
// a game data archive rather than an executable.
Text problem_brief(const char* name, FileState state, bool archive);

}  // namespace qvn
