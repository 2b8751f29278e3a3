// The game's command line and the environment it inherits from the launcher.
#pragma once

#include <string>
#include <vector>

#include "common/settings.h"
#include "common/text.h"

namespace qvn::launcher {

// The options the player's choices turn into, each option and each value its own element.
std::vector<std::string> game_options(const Settings& s);

// The RCAS control value for a sharpening percentage: 2 * (1 - pct / 100) as "%.2f".
std::string rcas_value(int sharpening);

// The full argument list, the program first. Source-tree form: the start script in
// `source_dir` and the folder that holds the game executable; direct form: qvn_run in
// `launcher_dir` and the executable's full path.
std::vector<std::string> game_command(bool source_tree, const std::string& launcher_dir,
                                      const std::string& source_dir, const std::string& exe_path,
                                      const std::vector<std::string>& options);

// The folder of the running launcher executable, symbolic links resolved; "." when unknown.
std::string exe_dir();

// The port's source tree: the tree shipped beside the launcher when its start script passes
// `may_execute`, else `fallback` unchanged.
std::string mac_source_dir(const std::string& launcher_dir, const std::string& fallback,
                           bool (*may_execute)(const std::string& path));

// Where to look when no tree ships beside the launcher: QVN_PORT_DIR when set and not empty,
// else the folder chosen when the launcher was configured.
std::string port_fallback_dir();

// The file exists and this user may execute it.
bool may_execute(const std::string& path);

// One change to the environment: set `name` to `value`, or remove it when `unset`.
struct EnvChange {
  std::string name;
  std::string value;
  bool unset = false;
  bool operator==(const EnvChange&) const = default;
};

// The changes a start makes, in the order they are made. `user_dir_already_set`: the
// launcher's own environment holds a non-empty QVN_USER_DIR (which is then left alone).
std::vector<EnvChange> game_env(const Settings& s, const std::string& user_dir,
                                bool user_dir_already_set);

// The game's whole environment, "NAME=VALUE" entries: `base` (as `environ` holds it, null
// ended) with game_env's changes made, set variables after the inherited ones. QVN_USER_DIR is
// left to `base` when it holds a non-empty one. The launcher's own environment is never changed
// after start-up (background jobs read it at any time): the game is started with this list.
std::vector<std::string> game_environment(const Settings& s, const std::string& user_dir, const char* const* base);

// A command ready to start, or the reason there is none.
struct StartCommand {
  std::vector<std::string> argv;
  Text error;  // empty when argv is usable
};

// Finds the game executable in the dump and the start script, and builds the argument list.
// Touches nothing: the environment is applied separately once this succeeded.
StartCommand build_start_command(const Settings& s);

}  // namespace qvn::launcher
