// The connection test on the Online page: the "Test connection" button, its job, and the result
// lines under it.
#pragma once

#include "common/job.h"
#include "common/settings.h"
#include "common/ui/widgets.h"
#include "net/online_check.h"

namespace qvn::net {

// The test's background job: one run at a time; the last result stays until the next.
struct ConnTest {
  Job<OnlineCheck> job;
  // Runs the test with the trimmed lobby URL and name and the UPnP switch of `s` (copies) and the
  // game port. False when a run is still on.
  bool start(const Settings& s);
};

// The button ("Testing..." and disabled while the test runs) and, once a result exists, the
// verdict and the lobby, STUN and UPnP lines in their colours.
void draw_conntest_section(ConnTest& test, ui::PageContext& ctx, const Settings& s);

}  // namespace qvn::net
