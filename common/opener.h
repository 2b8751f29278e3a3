// Hands folders, files and addresses to the desktop's opener program, and reaps those helpers.
#pragma once

#include "common/result.h"

#include <string>
#include <vector>

namespace qvn {

// Starts the opener with `target` as its only argument and does not wait for it. When it
// cannot be started, writes one line to standard error and nothing else happens.
void open_in_explorer(const std::string& target);
// The same, for a page that shows the failure: done when the opener started, else one line
// ("xdg-open is not installed: open /path by hand").
Status try_open_in_explorer(const std::string& target);

// Starts `argv` (searched on PATH) with standard input from /dev/null, other descriptors closed
// and the environment `envp`, and puts it on the helper list. False when it could not start.
[[nodiscard]] bool start_helper(const std::vector<std::string>& argv, char* const* envp);

// Opens Steam's on-screen keyboard through the opener, for a text field at (x, y) whose line is
// `height` high; without any LD_PRELOAD entries in the opener's environment.
void open_steam_keyboard_at(int x, int y, int height, bool multiline);

// Drops every helper that has ended (or is no longer our child) from the helper list. Never
// blocks; called once per frame.
void reap_helpers();

// The helper list: process ids of opener programs started and not yet reaped.
const std::vector<int>& helper_pids();

}  // namespace qvn
