// Hands folders, files and addresses to the desktop's opener program, and reaps those helpers.
#pragma once

#include <string>
#include <vector>

namespace qvn {

// Starts the opener with `target` as its only argument and does not wait for it. When it
// cannot be started, writes one line to standard error and nothing else happens.
void open_in_explorer(const std::string& target);

// Drops every helper that has ended (or is no longer our child) from the helper list. Never
// blocks; called once per frame.
void reap_helpers();

// The helper list: process ids of opener programs started and not yet reaped.
const std::vector<int>& helper_pids();

}  // namespace qvn
