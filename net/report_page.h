// The Report a Bug page: a short note, the preview of exactly what is sent, and the sending.
#pragma once

#include "common/settings.h"
#include "common/ui/widgets.h"
#include "net/identity.h"
#include "net/online_jobs.h"

#include <optional>
#include <string>

namespace qvn::net {

struct ReportPage {
  char note[257] = {};  // at most 256 bytes
  std::string preview;  // what the "Report preview" popup shows
  std::optional<BugReport> previewed;  // the report it shows: what its "Send report" sends
  bool open_preview = false;
  BugJob bug;
};

// Takes a finished report into the page (an accepted one clears the note); true when one was.
bool take_bug_result(ReportPage& page);

// `log_path`: the game's run log, whose redacted tail goes with the note.
void draw_report_page(ReportPage& page, ui::PageContext& ctx, const Settings& settings, const Identity& id,
                      const std::string& log_path);

}  // namespace qvn::net
