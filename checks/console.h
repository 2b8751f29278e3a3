// The two console modes of the checks, for players and scripts: no window, no settings.
//
// Threads: called once from the main thread before any window; each blocks while it reads
// what it checks (the dump's tables and executable, the saves) and writes one report.
#pragma once

#include <cstdio>
#include <string>

namespace qvn {

// --check-dump DIR: one line per check row ("[tag] text"), then the verdict line when the dump
// is not complete. Returns the exit code: 0 complete, 2 not.
int check_dump_console(const std::string& dir, std::FILE* out);

// --check-saves DIR: "DIR/SAVEDATA00/NAME: message" for each bad save in slot order.
// Returns the exit code: 0 when none is bad, 2 else.
int check_saves_console(const std::string& dir, std::FILE* out);

}  // namespace qvn
