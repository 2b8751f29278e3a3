// The launcher's own catalogues, as the build compiles them: plurals follow each language's rule.
#include "common/i18n.h"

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

}  // namespace
}  // namespace qvn
