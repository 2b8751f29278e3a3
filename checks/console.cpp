/*
 * Runs the dump and save checks for the console modes. It prints one line per dump row, or one per
 * bad save, and turns the verdict into the exit code 0 or 2.
 */
#include "checks/console.h"

#include "checks/dump_check.h"
#include "checks/save_check.h"
#include "common/i18n.h"

namespace qvn {

int check_dump_console(const std::string& dir, std::FILE* out) {
  const std::vector<Check> rows = validate_dump(dir);
  for (const Check& row : rows) std::fprintf(out, "%s %s\n", shown_tag(row), row.text.shown().c_str());
  const bool complete = dump_complete(rows);
  if (!complete)
    std::fprintf(out, "%s\n", tr("The dump folder is incomplete or not supported; the game cannot start."));
  // Flushed so that the whole report is written out before the caller uses the return value as the
  // exit code.
  std::fflush(out);
  return complete ? 0 : 2;
}

int check_saves_console(const std::string& dir, std::FILE* out) {
  const auto bad = save_check::bad_saves(dir);
  for (const save_check::CheckedSave& save : bad)
    std::fprintf(out, "%s: %s\n", save.path.c_str(), save.message.shown().c_str());
  std::fflush(out);
  return bad.empty() ? 0 : 2;
}

}  // namespace qvn
