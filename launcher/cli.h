// The launcher's command line.
#pragma once

#include <string>

namespace qvn {

struct Options {
  bool selftest = false;
  bool play = false;
  bool update_check = false;
  bool connection_test = false;  // console connection test
  bool add_to_steam = false;      // console: our shortcut into Steam's library
  bool remove_from_steam = false; // console: our shortcut out of it again
  bool go_back = false;          // console: the kept build back in the AppImage's place
  bool report_preview = false;   // "--report-preview": print what a bug report would send
  std::string report_note;       // its note (the next argument unless that begins with "--")
  bool help = false;
  bool version = false;
  std::string tab;          // page to show first; empty: "Game"
  bool updated = false;     // "--updated" was given
  std::string updated_from; // the version updated from
  int ready_fd = -1;        // "--ready-fd N": told once the first frame is drawn (-1: none)
  bool check_dump_given = false;   // "--check-dump" was given (its folder may be empty)
  std::string check_dump;          // console dump check of this folder
  bool check_saves_given = false;  // "--check-saves" was given
  std::string check_saves;         // console save check of this folder
  bool save_history = false;       // "--save-history": list the save history
  bool restore_saves_given = false; // "--restore-saves ID [SLOT]"
  std::string restore_id;
  std::string restore_slot;        // empty: every slot the snapshot holds
  std::string usage_error;         // a console mode without its value; empty when none
};

// Unknown options are ignored; "--tab" or "--updated" last (without a value) is ignored, while
// "--check-dump", "--check-saves" or "--restore-saves" without a value is a usage error.
Options parse_args(int argc, const char* const* argv);

// The text "--help" prints.
std::string usage_text();

}  // namespace qvn
