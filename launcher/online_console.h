// --connection-test: the Online page's connection test without a window.
#pragma once

#include <cstdio>
#include <string>

namespace qvn {

// Runs the connection test with the lobby, name and UPnP switch of launcher.ini (nothing is
// written), prints its lines to `out` and returns the exit code: 0 when the verdict is good
// news, 2 else.
int connection_test_console(std::FILE* out);

// --report-preview [NOTE]: prints what Report a Bug would send with NOTE (the note, the system
// line and the redacted tail of logs/last_run.log), sending nothing and writing nothing; 0, or
// 1 with one line on standard error when the log cannot be read.
int report_preview_console(const std::string& note, std::FILE* out, std::FILE* err);

}  // namespace qvn
