#include "launcher/cli.h"

#include "common/i18n.h"

#include <string>
#include <string_view>

namespace qvn {

Options parse_args(int argc, const char* const* argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--selftest") o.selftest = true;
    else if (a == "--play") o.play = true;
    else if (a == "--update-check") o.update_check = true;
    else if (a == "--connection-test") o.connection_test = true;
    else if (a == "--add-to-steam") o.add_to_steam = true;
    else if (a == "--remove-from-steam") o.remove_from_steam = true;
    else if (a == "--report-preview") {
      o.report_preview = true;
      if (has_value && !std::string_view(argv[i + 1]).starts_with("--")) o.report_note = argv[++i];
    }
    else if (a == "--go-back") o.go_back = true;
    else if (a == "--save-history") o.save_history = true;
    else if (a == "--restore-saves") {
      o.restore_saves_given = true;
      if (has_value) {
        o.restore_id = argv[++i];
        if (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--")) o.restore_slot = argv[++i];
      } else if (o.usage_error.empty()) {
        o.usage_error = tr("--restore-saves needs a snapshot id");
      }
    }
    else if (a == "--help" || a == "-h") o.help = true;
    else if (a == "--version") o.version = true;
    else if (a == "--tab" && has_value) o.tab = argv[++i];
    else if (a == "--ready-fd" && has_value) {
      // Only a descriptor above the standard streams: a bad number is ignored.
      std::string_view v = argv[++i];
      int fd = 0;
      bool digits = !v.empty() && v.size() <= 4;
      for (char c : v) digits = digits && c >= '0' && c <= '9';
      for (char c : v) fd = digits ? fd * 10 + (c - '0') : fd;
      if (digits && fd > 2) o.ready_fd = fd;
    }
    else if (a == "--updated" && has_value) {
      o.updated = true;
      o.updated_from = argv[++i];
    } else if (a == "--check-dump" || a == "--check-saves") {
      // A console mode never falls back to opening the window.
      const bool dump = a == "--check-dump";
      (dump ? o.check_dump_given : o.check_saves_given) = true;
      if (has_value) (dump ? o.check_dump : o.check_saves) = argv[++i];
      // TRANSLATORS: %s is the option, --check-dump or --check-saves
      else if (o.usage_error.empty()) o.usage_error = format_text(tr("%s needs a folder"), std::string(a).c_str());
    }
  }
  return o;
}

std::string usage_text() {
  // TRANSLATORS: keep the options, their values in capitals, the page names, the variable names and
  // the exit codes as they are, and the descriptions in their column
  return tr(R"(Usage: vantorell-launcher [options]

Options:
  --tab PAGE          page shown first: Game, Settings, Display, Controls, Online,
                      Save Folder, "Report a Bug" or Update (any letter case)
  --play              check the dump and the saves and start the game at once; the
                      window opens only when the game could not start or failed
  --updated VERSION   the launcher was just updated from VERSION (opens Update)
  --ready-fd N        write one byte to descriptor N once the first frame is drawn
                      (the launcher that started this one waits for it)
  --update-check      look for a newer release, print the answer and exit
  --connection-test   test the lobby, the public UDP endpoint (STUN) and UPnP with the
                      settings of launcher.ini, print the results and exit
                      (0: ready for online play, 2: not)
  --report-preview [NOTE]
                      print what Report a Bug would send with NOTE (the note, the
                      system line and the redacted log tail); sends and writes nothing
  --check-dump DIR    check a dump folder, print one line per check and exit
                      (0: complete, 2: incomplete)
  --check-saves DIR   check the saves in DIR/SAVEDATA00 and exit (0: none bad, 2: some bad)
  --save-history      list the saves recorded before and after every game for the save
                      folder of launcher.ini: id, time, reason, each slot's verdict
  --restore-saves ID [SLOT]
                      put back the saves of snapshot ID (only SLOT: 0 to 3 or SAVE0.DAT
                      to SAVE3.DAT), recording the current ones first, and print what
                      was replaced (0: done, 2: unknown id or slot, the game runs, or a
                      damaged copy)
  --add-to-steam      add the game to the library of every Steam account on this
                      computer, with the dump's artwork; Steam must not be running
                      (0: done everywhere, 2: not)
  --remove-from-steam take the game and its artwork out of Steam's library again
  --go-back           put the build kept beside the AppImage after an update back in its
                      place, keeping this one in turn (0: done, 2: none kept, or failed)
  --selftest          draw 10 hidden frames, check the bindings file round trip, exit
  --version           print the version and exit
  --help              print this text and exit

Environment:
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
}

}  // namespace qvn
