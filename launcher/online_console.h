// --connection-test: the Online page's connection test without a window.
#pragma once

#include <cstdio>

namespace qvn {

// Runs the connection test with the lobby, name and UPnP switch of launcher.ini (nothing is
// written), prints its lines to `out` and returns the exit code: 0 when the verdict is good
// news, 2 else.
int connection_test_console(std::FILE* out);

}  // namespace qvn
