// Small helpers for the run tests: bounded waits, the stand-in start script, processes. The
// folders, files and environment come from common/testing.
#pragma once

#include "common/testing/env_guard.h"
#include "common/testing/temp_folder.h"
#include "common/testing/text_file.h"

#include <functional>
#include <optional>
#include <string>

namespace qvn::test {

// Polls `cond` every few milliseconds until it holds or `timeout_ms` passed; its last answer.
bool wait_until(const std::function<bool()>& cond, int timeout_ms = 10000);

// The stand-in start script copied executable into `dir`, which becomes QVN_PORT_DIR's value.
void install_start_script(const std::string& dir);

// The process has ended (gone, or a zombie nobody reaped yet).
bool process_gone(int pid);

}  // namespace qvn::test
