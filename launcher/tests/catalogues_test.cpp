// The launcher's own catalogues, as the build compiles them: plurals follow each language's rule,
// and the texts the pages keep follow the language in effect.
#include "checks/dump_check.h"
#include "checks/tests/fixtures.h"
#include "common/i18n.h"
#include "common/testing/temp_folder.h"
#include "common/text.h"
#include "controls/editor.h"
#include "launcher/pages/steam_button.h"
#include "launcher/run/play.h"
#include "launcher/steam/steam_library.h"
#include "update/page_text.h"

#include <gtest/gtest.h>

#include <string>

namespace qvn {
namespace {

TEST(Catalogues, PluralsFollowEachLanguagesRule) {
  init_languages(QVN_LOCALE_DIR);
  const struct {
    const char* language;
    unsigned long n;
    const char* want;
  } cases[] = {
      // French counts 0 as one, German as many (French puts a no-break space before a colon).
      {"fr", 0, "Ajouté à Steam (0 compte)\u00a0: redémarrez Steam pour le voir."},
      {"fr", 1, "Ajouté à Steam (1 compte)\u00a0: redémarrez Steam pour le voir."},
      {"fr", 2, "Ajouté à Steam (2 comptes)\u00a0: redémarrez Steam pour le voir."},
      {"de", 0, "Zu Steam hinzugefügt (0 Konten): Starte Steam neu, um die Änderung zu sehen."},
      {"de", 1, "Zu Steam hinzugefügt (1 Konto): Starte Steam neu, um die Änderung zu sehen."},
      {"de", 3, "Zu Steam hinzugefügt (3 Konten): Starte Steam neu, um die Änderung zu sehen."},
      {"en", 0, "Added to Steam (0 accounts): restart Steam to see it."},
      {"en", 1, "Added to Steam (1 account): restart Steam to see it."},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(set_language(c.language), c.language) << "no catalogue under " << QVN_LOCALE_DIR;
    EXPECT_EQ(format_text(trn("Added to Steam (%d account): restart Steam to see it.",
                              "Added to Steam (%d accounts): restart Steam to see it.", c.n),
                          int(c.n)),
              c.want)
        << c.language << " " << c.n;
  }
  set_language("en");
}

// What the pages keep is made once: the dump check's rows, a job's outcome (Add to Steam's), a
// failed start, the Controls page's line beside its buttons. Shown after a language change, each
// is in the new language at once, made from the same values (nothing is checked again), while the
// English for standard error stays; the status line names a row's problem without cutting a
// translated sentence.
TEST(Catalogues, KeptTextsFollowTheLanguageAtOnce) {
  init_languages(QVN_LOCALE_DIR);
  ASSERT_EQ(set_language("en"), "en");
  test::TempFolder t;
  const std::string dump = t / "dump";
  fixtures::write_complete_dump(dump);
  fixtures::write_file(dump + "/eboot.bin", fixtures::signed_image({{0x800 | 0x0A, 0x1000, 0x100}}, 0x2000));
  const std::vector<Check> rows = validate_dump(dump);
  const std::vector<Check> none = validate_dump("");
  ASSERT_FALSE(rows.empty());
  const steam::Report steam_job = steam::remove_from_steam(t / "home", "/opt/launcher", t / "proc");
  SteamButton steam;
  steam.outcome = steam_job.summary;
  launcher::Game idle, failed;
  failed.error = tr_text("eboot.bin not found in %s", dump);
  update::JobView update;
  update.has_result = true;
  update.result.ok = true;
  update.result.available = true;
  update.result.tag = "v1.4";
  update.result.asset.name = "Vantorell.AppImage";
  update.result.asset.size = 12 << 20;
  Controls bindings = default_controls();
  BindingsEditor editor = make_bindings_editor(t / "user");
  reset_bindings(bindings, editor);

  const std::string places = steam::steam_places(t / "home")[0] + ", " + steam::steam_places(t / "home")[1];
  const std::string last = steam::steam_places(t / "home")[2];
  const std::string english_steam = "No Steam installation found (looked in " + places + " and " + last + ").";
  for (const char* language : {"de", "fr", "es", "it", "en"}) {
    ASSERT_EQ(set_language(language), language);
    const std::string where = language;
    // The dump check's first row and the status line it gives: its brief, whole.
    EXPECT_EQ(rows[0].text.shown(), format_text(tr("%s is still encrypted: dump it again, decrypted"), "eboot.bin"))
        << where;
    EXPECT_EQ(launcher::status_line(idle, {}, rows).text.shown(),
              format_text(tr("Can't play: %s"), format_text(tr("%s is still encrypted"), "eboot.bin").c_str()))
        << where;
    EXPECT_EQ(launcher::status_line(idle, {}, none).text.shown(),
              format_text(tr("Can't play: %s"), tr("No dump folder selected.")))
        << where;
    EXPECT_EQ(launcher::status_line(failed, {}, rows).text.shown(),
              format_text(tr("eboot.bin not found in %s"), dump.c_str()))
        << where;
    // The job's outcome, on the status line while the game is not running, nested texts too.
    launcher::StatusLine line = launcher::status_line(idle, {}, rows);
    steam_status(steam, idle, line);
    EXPECT_EQ(line.text.shown(), format_text(tr("No Steam installation found (looked in %s)."),
                                             format_text(tr("%s and %s"), places.c_str(), last.c_str()).c_str()))
        << where;
    EXPECT_EQ(line.text.english(), english_steam) << where;
    EXPECT_EQ(steam_job.lines.back().english(), english_steam) << where;
    // The Update page's answer.
    EXPECT_EQ(update::status_line(update).text,
              format_text(tr("Update available: %s (%s, %.1f MB)"), "v1.4", "Vantorell.AppImage", 12.0))
        << where;
    EXPECT_EQ(editor.status.shown(), tr("Defaults restored, controllers too (not saved yet).")) << where;
    EXPECT_EQ(editor.status.english(), "Defaults restored, controllers too (not saved yet).") << where;
    if (where != "en") {
      EXPECT_NE(line.text.shown(), english_steam) << where;
      EXPECT_NE(rows[0].text.shown(), rows[0].text.english()) << where;
      EXPECT_NE(editor.status.shown(), editor.status.english()) << where;
    }
  }
}

}  // namespace
}  // namespace qvn
