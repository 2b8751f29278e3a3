// The launcher's command line: one table of its options. Parsing, the text "--help" prints and
// the console modes (options that run, print and exit instead of opening the window) all read
// that table.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// What follows an option on the command line.
enum class ValueShape {
  kNone,
  kValue,          // the next argument, whatever it holds
  kOptional,       // the next argument unless it begins with "--"
  kValueOptional,  // the next argument, then one more unless that begins with "--"
};

// One option. A console mode has `run`: it never opens the window and writes nothing the
// launcher owns; any other option shapes the window's run.
struct CommandLineOption {
  std::string_view name = {};   // "--check-dump"
  std::string_view alias = {};  // another spelling ("-h"), or empty
  ValueShape shape = ValueShape::kNone;
  const char* words = "";  // the value as "--help" shows it ("DIR", "ID [SLOT]")
  const char* help = "";   // English (tr() where shown); a line after the first continues in the column
  bool Options::*given = nullptr;  // set when the option appears
  // Stores the value (and the optional second one); nullptr for an option without a value.
  void (*take)(Options& o, std::string_view value, std::string_view more) = nullptr;
  // A console mode's usage error when its value is missing (a format of the option's name);
  // nullptr: an option whose value is missing is ignored.
  const char* missing = nullptr;
  // Console mode: runs it and returns the exit code; nullptr for the window's options.
  int (*run)(const Options& o) = nullptr;
  // When several console modes are given, the lowest rank runs.
  int rank = 0;
  bool despite_usage_error = false;  // runs even when another console mode lacks its value
};

// Every option, in the order "--help" lists them.
std::span<const CommandLineOption> command_line_options();

// Unknown options are ignored; a window option lacking its value ("--tab" last) is ignored,
// while a console mode lacking its value is a usage error.
Options parse_args(int argc, const char* const* argv);

// The text "--help" prints.
std::string usage_text();

// The console mode the options ask for, run: its exit code (2 after one line on standard error
// for a usage error). nullopt when the window is to open.
std::optional<int> run_console_mode(const Options& o);

}  // namespace qvn
