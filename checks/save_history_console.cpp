/*
 * Runs the save history's console modes: one prints a line per snapshot with damaged copies
 * marked, the other builds restore picks from an id and an optional slot text and hands them to
 * save_history::restore. A bad argument or a refused restore ends with one line on `err` and
 * status 2.
 */
#include "checks/save_history_console.h"

#include "checks/save_history.h"
#include "common/diagnostic.h"
#include "common/i18n.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <ctime>

namespace qvn {
namespace {

namespace sh = save_history;

// Accepts only a whole decimal number above zero: "12" gives 12, while "", "0", "12a" and a value
// past uint64_t fail, as from_chars stops early or reports an error.
bool parse_id(const std::string& text, uint64_t& id) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size() && id > 0;
}

// "0" to "3", or a save's name in any letter case; -1 when neither.
int parse_slot(const std::string& text) {
  // Both "2" and "save2.dat" give 2; the digit must match exactly, with no spaces or sign.
  for (int i = 0; i < sh::kSlots; ++i)
    if (text == std::to_string(i) || ::strcasecmp(text.c_str(), sh::slot_name(i).c_str()) == 0) return i;
  return -1;
}

int fail(std::FILE* err, const std::string& line) {
  diag_to(err, "%s", line.c_str());
  std::fflush(err);
  return 2;
}

}  // namespace

int save_history_console(const std::string& dir, const std::string& save_folder, std::FILE* out) {
  const std::vector<sh::Snapshot> snaps = sh::list_snapshots(dir);
  // An empty history still exits 0, with this one line instead of the list.
  if (snaps.empty()) std::fprintf(out, "%s\n", format_text(tr("No saves recorded yet for %s."), save_folder.c_str()).c_str());
  const std::set<std::string> damaged = sh::damaged_copies(dir, snaps);
  for (const sh::Snapshot& s : snaps) std::fprintf(out, "%s\n", sh::summary_line(s, damaged).c_str());
  std::fflush(out);
  return 0;
}

int restore_saves_console(const std::string& dir, const std::string& save_folder, const std::string& id_text,
                          const std::string& slot_text, std::FILE* out, std::FILE* err) {
  uint64_t id = 0;
  if (!parse_id(id_text, id)) return fail(err, format_text(tr("not a snapshot id: %s (see --save-history)"), id_text.c_str()));
  std::vector<sh::Pick> picks;
  if (slot_text.empty()) {
    const std::vector<sh::Snapshot> snaps = sh::list_snapshots(dir);
    picks = sh::picks_of(snaps, id);
    // An unknown id is said by restore(); a known one without copies here.
    if (picks.empty() && std::any_of(snaps.begin(), snaps.end(), [&](const sh::Snapshot& s) { return s.id == id; }))
      return fail(err, format_text(tr("snapshot %s holds no copy of a save"), id_text.c_str()));
    // An unknown id is passed on as slot 0 so that restore() reports it, refusing with nothing
    // changed.
    if (picks.empty()) picks.push_back({id, 0});
  } else {
    const int slot = parse_slot(slot_text);
    if (slot < 0) return fail(err, format_text(tr("not a save slot: %s (0 to 3, or SAVE0.DAT to SAVE3.DAT)"), slot_text.c_str()));
    picks.push_back({id, slot});
  }
  const sh::Restored r = sh::restore(dir, save_folder, picks, sh::game_marked_running(dir), std::time(nullptr));
  // TRANSLATORS: the save folder, then a save and the copy it now holds.
  for (const std::string& line : r.replaced)
    std::fprintf(out, "%s\n", format_text(tr("Replaced %s/SAVEDATA00/%s"), save_folder.c_str(), line.c_str()).c_str());
  std::fflush(out);
  // Files already replaced are printed before the error, so a partial restore shows both.
  return r.error.empty() ? 0 : fail(err, r.error.shown());
}

}  // namespace qvn
