/*
 * Parses, documents and dispatches the launcher's command line from one table, kOptions, whose
 * rows give each option's name, value shape, help text and actions. parse_args matches every
 * argument against the rows, consumes the values the row's shape allows, sets the row's flag in
 * Options and hands the values to take. usage_text renders the same rows, in table order, as the
 * --help text with each description starting in column kHelpColumn. run_console_mode then picks
 * one given row that has a run action, by lowest rank, and returns its exit code; with none it
 * returns nothing.
 */
#include "launcher/cli.h"

#include "checks/console.h"
#include "checks/save_history_console.h"
#include "common/diagnostic.h"
#include "common/i18n.h"
#include "common/platform.h"
#include "common/settings.h"
#include "launcher/online_console.h"
#include "launcher/run/play.h"
#include "launcher/startup.h"
#include "launcher/steam/steam_library.h"
#include "update/release.h"
#include "update/restart.h"

#include <cstdio>
#include <string>

namespace qvn {
namespace {

// The column where "--help" starts each option's text.
constexpr size_t kHelpColumn = 22;

// "--save-history" and "--restore-saves", on the save folder launcher.ini names; launcher.ini
// is only read.
struct HistoryPlace {
  // The history folder derived from the save folder; restore and listing both work on it.
  std::string dir;
  // The save folder that launcher.ini names, or the default one.
  std::string folder;
};
// A launcher.ini that fails to load is reported on the diagnostic stream and default Settings are
// used, so the console modes still run on the default save folder instead of failing.
HistoryPlace history_place() {
  const launcher::PlayPaths paths = launcher::play_paths(user_dir());
  Settings settings;
  if (const Status loaded = load_settings(paths.settings, settings); !loaded)
    diag("%s", format_text(tr("%s: the default save folder is used"), loaded.why().shown().c_str()).c_str());
  const std::string folder = launcher::save_folder(settings, paths);
  return {launcher::history_dir(paths, folder), folder};
}

// "--ready-fd": a plain number above the standard streams, else -1 (a bad number is ignored).
int descriptor(std::string_view v) {
  int fd = 0;
  // At most four digits keeps fd at or below 9999, so the sum below cannot overflow; an empty
  // value is rejected here.
  bool digits = !v.empty() && v.size() <= 4;
  for (char c : v) digits = digits && c >= '0' && c <= '9';
  // A value with any non-digit leaves fd at 0; the check on the next line then rejects it anyway.
  for (char c : v) fd = digits ? fd * 10 + (c - '0') : fd;
  // For example "7" gives 7, while "2", "0", "12a" and "-5" all give -1, since 0 to 2 are the
  // standard streams.
  return digits && fd > 2 ? fd : -1;
}

using V = ValueShape;

// In the order "--help" lists them.
const CommandLineOption kOptions[] = {
    {.name = "--tab", .shape = V::kValue, .words = "PAGE",
     // TRANSLATORS: a line of --help: keep the options, their values in capitals and the page
     // names as they are; a second line continues in the column of the first
     .help = tr_noop("page shown first: Game, Settings, Display, Controls, Online,\n"
                     "Save Folder, \"Report a Bug\" or Update (any letter case)"),
     .take = [](Options& o, std::string_view v, std::string_view) { o.tab = v; }},
    {.name = "--play",
     .help = tr_noop("check the dump and the saves and start the game at once; the\n"
                     "window opens only when the game could not start or failed"),
     .given = &Options::play},
    {.name = "--updated", .shape = V::kValue, .words = "VERSION",
     .help = tr_noop("the launcher was just updated from VERSION (opens Update)"),
     .given = &Options::updated,
     .take = [](Options& o, std::string_view v, std::string_view) { o.updated_from = v; }},
    {.name = "--ready-fd", .shape = V::kValue, .words = "N",
     .help = tr_noop("write one byte to descriptor N once the first frame is drawn\n"
                     "(the launcher that started this one waits for it)"),
     .take = [](Options& o, std::string_view v, std::string_view) { o.ready_fd = descriptor(v); }},
    {.name = "--update-check",
     .help = tr_noop("look for a newer release, print the answer and exit"),
     .given = &Options::update_check,
     .run = [](const Options&) { return update::console_check(platform::kVersion, stdout, !flatpak_id().empty()); },
     .rank = 8},
    {.name = "--connection-test",
     .help = tr_noop("test the lobby, the public UDP endpoint (STUN) and UPnP with the\n"
                     "settings of launcher.ini, print the results and exit\n"
                     "(0: ready for online play, 2: not)"),
     .given = &Options::connection_test,
     .run = [](const Options&) { return connection_test_console(stdout); },
     .rank = 4},
    {.name = "--report-preview", .shape = V::kOptional, .words = "[NOTE]",
     .help = tr_noop("print what Report a Bug would send with NOTE (the note, the\n"
                     "system line and the redacted log tail); sends and writes nothing"),
     .given = &Options::report_preview,
     .take = [](Options& o, std::string_view v, std::string_view) { o.report_note = v; },
     .run = [](const Options& o) { return report_preview_console(o.report_note, stdout, stderr); },
     .rank = 7},
    {.name = "--check-dump", .shape = V::kValue, .words = "DIR",
     .help = tr_noop("check a dump folder, print one line per check and exit\n"
                     "(0: complete, 2: incomplete)"),
     .given = &Options::check_dump_given,
     .take = [](Options& o, std::string_view v, std::string_view) { o.check_dump = v; },
     // TRANSLATORS: %s is the option, --check-dump or --check-saves
     .missing = tr_noop("%s needs a folder"),
     .run = [](const Options& o) { return check_dump_console(o.check_dump, stdout); },
     .rank = 2},
    {.name = "--check-saves", .shape = V::kValue, .words = "DIR",
     .help = tr_noop("check the saves in DIR/SAVEDATA00 and exit (0: none bad, 2: some bad)"),
     .given = &Options::check_saves_given,
     .take = [](Options& o, std::string_view v, std::string_view) { o.check_saves = v; },
     // TRANSLATORS: %s is the option, --check-dump or --check-saves
     .missing = tr_noop("%s needs a folder"),
     .run = [](const Options& o) { return check_saves_console(o.check_saves, stdout); },
     .rank = 3},
    {.name = "--save-history",
     .help = tr_noop("list the saves recorded before and after every game for the save\n"
                     "folder of launcher.ini: id, time, reason, each slot's verdict"),
     .given = &Options::save_history,
     .run = [](const Options&) {
       // The settings are read only when this mode runs, not while parsing.
       const HistoryPlace h = history_place();
       return save_history_console(h.dir, h.folder, stdout);
     },
     .rank = 10},
    {.name = "--restore-saves", .shape = V::kValueOptional, .words = "ID [SLOT]",
     .help = tr_noop("put back the saves of snapshot ID (only SLOT: 0 to 3 or SAVE0.DAT\n"
                     "to SAVE3.DAT), recording the current ones first, and print what\n"
                     "was replaced (0: done, 2: unknown id or slot, the game runs, or a\n"
                     "damaged copy)"),
     .given = &Options::restore_saves_given,
     .take = [](Options& o, std::string_view id, std::string_view slot) {
       // The slot is empty when only an id was given, as the kValueOptional shape allows.
       o.restore_id = id;
       o.restore_slot = slot;
     },
     .missing = tr_noop("--restore-saves needs a snapshot id"),
     .run = [](const Options& o) {
       const HistoryPlace h = history_place();
       return restore_saves_console(h.dir, h.folder, o.restore_id, o.restore_slot, stdout, stderr);
     },
     .rank = 11},
    {.name = "--add-to-steam",
     .help = tr_noop("add the game to the library of every Steam account on this\n"
                     "computer, with the dump's artwork; Steam must not be running\n"
                     "(0: done everywhere, 2: not)"),
     .given = &Options::add_to_steam,
     .run = [](const Options&) { return steam::steam_console(false, stdout); },
     .rank = 6},
    {.name = "--remove-from-steam",
     .help = tr_noop("take the game and its artwork out of Steam's library again"),
     .given = &Options::remove_from_steam,
     .run = [](const Options&) { return steam::steam_console(true, stdout); },
     .rank = 5},
    {.name = "--go-back",
     .help = tr_noop("put the build kept beside the AppImage after an update back in its\n"
                     "place, keeping this one in turn (0: done, 2: none kept, or failed)"),
     .given = &Options::go_back,
     .run = [](const Options&) {
       // The AppImage path of the running build is read when the mode runs.
       return update::console_go_back(running_appimage(), platform::kVersion, stdout, stderr);
     },
     .rank = 9},
    {.name = "--selftest",
     .help = tr_noop("draw 10 hidden frames, check the bindings file round trip, exit"),
     .given = &Options::selftest},
    {.name = "--version",
     .help = tr_noop("print the version and exit"),
     .given = &Options::version,
     .run = [](const Options&) {
       std::printf("%s %s (%s)\n", platform::kAppName.data(), platform::kVersion.data(), platform::kBuildLabel.data());
       return 0;
     },
     .rank = 1, .despite_usage_error = true},
    {.name = "--help", .alias = "-h",
     .help = tr_noop("print this text and exit"),
     .given = &Options::help,
     .run = [](const Options&) {
       // --help prints the same text that usage_text builds from this table.
       std::fputs(usage_text().c_str(), stdout);
       return 0;
     },
     .rank = 0, .despite_usage_error = true},
};

}  // namespace

// Exposes the table itself, in --help order, so other code can walk the same rows.
std::span<const CommandLineOption> command_line_options() { return kOptions; }

Options parse_args(int argc, const char* const* argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const CommandLineOption* row = nullptr;
    for (const CommandLineOption& r : kOptions)
      if (a == r.name || (!r.alias.empty() && a == r.alias)) {
        row = &r;
        break;
      }
    // An argument that names no option is skipped silently, as is a stray value.
    if (!row) continue;
    // With any true the next argument is taken even if it starts with "--"; otherwise such an
    // argument is left to be read as an option.
    auto next_is_value = [&](bool any) {
      return i + 1 < argc && (any || !std::string_view(argv[i + 1]).starts_with("--"));
    };
    std::string_view value, more;
    // Required values take whatever follows, so "--check-dump --play" reads "--play" as the
    // folder; "--report-preview --play" leaves the note empty and both options are seen.
    const bool has_value = row->shape != ValueShape::kNone && next_is_value(row->shape != ValueShape::kOptional);
    if (has_value) {
      value = argv[++i];
      // The optional second value is taken only if it does not start with "--", so
      // "--restore-saves 3 SAVE1.DAT" fills both and "--restore-saves 3 --version" fills only the
      // id.
      if (row->shape == ValueShape::kValueOptional && next_is_value(false)) more = argv[++i];
    } else if (row->shape == ValueShape::kValue || row->shape == ValueShape::kValueOptional) {
      // Its value missing, a window option is left out; a console mode is a usage error, never a
      // reason to open the window.
      if (!row->missing) continue;
      // Only the first missing value is reported; later ones still mark their option as given.
      if (o.usage_error.empty()) o.usage_error = format_text(tr(row->missing), std::string(row->name).c_str());
      // Marking the option as given lets run_console_mode pick this mode and end with the usage
      // error (exit 2) instead of opening the window.
      o.*row->given = true;
      continue;
    }
    // A kOptional option without a value is still marked as given, but take is not called, so its
    // value stays as Options left it.
    if (row->given) o.*row->given = true;
    if (row->take && has_value) row->take(o, value, more);
  }
  return o;
}

std::string usage_text() {
  // TRANSLATORS: the first line of --help: keep the program's name as it is
  std::string text = std::string(tr("Usage: vantorell-launcher [options]")) + "\n\n";
  // TRANSLATORS: the heading of the options in --help
  text += std::string(tr("Options:")) + "\n";
  for (const CommandLineOption& row : kOptions) {
    std::string head = "  " + std::string(row.name);
    // A row whose words string is empty adds nothing after the name.
    if (*row.words) head += std::string(" ") + row.words;
    text += head;
    // "  --tab PAGE" is 12 characters and gets 10 spaces; "  --report-preview [NOTE]" is 25, past
    // the column, so its text starts on the next line, indented 22.
    if (head.size() < kHelpColumn) text.append(kHelpColumn - head.size(), ' ');
    else text += "\n" + std::string(kHelpColumn, ' ');
    // Each newline in the translated help is followed by 22 spaces, so continuation lines start in
    // the same column as the first.
    for (const char* c = tr(row.help); *c; ++c) {
      text += *c;
      if (*c == '\n') text.append(kHelpColumn, ' ');
    }
    text += '\n';
  }
  // TRANSLATORS: the end of --help: keep the variable names and their values as they are, and the
  // descriptions in their column
  text += std::string("\n") + tr(R"(Environment:
  QVN_USER_DIR              user folder (default $XDG_DATA_HOME/Vantorell, else
                            ~/.local/share/Vantorell)
  QVN_LAUNCHER_SCALE        UI scale factor, 0.5 to 4
  QVN_LAUNCHER_WINDOW       window size WIDTHxHEIGHT (at least 320x240)
  QVN_LAUNCHER_PAD_SCRIPT   pad script steps, e.g. "wait:30 r1 shot:display quit"
  QVN_LAUNCHER_SHOT_DIR     folder for the pad script's screenshots (default: .)
  QVN_LAUNCHER_INPUT_LOG    write input and focus lines to standard error
  QVN_PORT_DIR              the port's source tree, when not installed beside the launcher
  QVN_STUN                  STUN servers, "host[:port]" separated by commas; 0/none/off: none
  SSL_CERT_FILE             CA bundle for wss:// (tried before the system's bundles)
  QVN_LOBBY_TLS_INSECURE    1: no certificate check for localhost and 127.0.0.1 only
)");
  return text;
}

// Only rows with a run action whose flag is set compete; the row's run is checked first, so rows
// without a flag member are never read through it.
std::optional<int> run_console_mode(const Options& o) {
  const CommandLineOption* mode = nullptr;
  for (const CommandLineOption& row : kOptions)
    if (row.run && o.*row.given && (!mode || row.rank < mode->rank)) mode = &row;
  // No console mode was given; the caller decides what to do next.
  if (!mode) return std::nullopt;
  // A usage error stops the chosen mode with exit code 2, except for --help and --version:
  // "--check-dump --version" with no folder still prints the version.
  if (!o.usage_error.empty() && !mode->despite_usage_error) {
    diag("%s", format_text(tr("%s (see --help)"), o.usage_error.c_str()).c_str());
    return 2;
  }
  return mode->run(o);
}

}  // namespace qvn
