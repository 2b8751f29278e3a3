// The launcher's command line.
#pragma once

#include <string>

namespace qvn {

struct Options {
  bool selftest = false;
  bool play = false;
  bool update_check = false;
  bool connection_test = false;  // console connection test
  bool help = false;
  bool version = false;
  std::string tab;          // page to show first; empty: "Game"
  bool updated = false;     // "--updated" was given
  std::string updated_from; // the version updated from
  std::string check_dump;   // console dump check of this folder
  std::string check_saves;  // console save check of this folder
};

// Unknown options are ignored; an option that needs a value and is last is ignored.
Options parse_args(int argc, const char* const* argv);

// The text "--help" prints.
std::string usage_text();

}  // namespace qvn
