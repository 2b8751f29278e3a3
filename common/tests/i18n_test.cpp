#include "common/i18n.h"

#include "common/atomic_write.h"
#include "common/catalog.h"
#include "common/read_file.h"
#include "common/result.h"

#include "common/testing/temp_folder.h"
#include "common/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace qvn {
namespace {

// A compiled catalogue as msgfmt lays it out (little-endian, no hash table): the header entry
// first, then `entries` in the order given (msgfmt sorts them; the reader must not care).
std::string mo_bytes(const std::string& header, const std::vector<std::pair<std::string, std::string>>& entries) {
  std::vector<std::pair<std::string, std::string>> all{{"", header}};
  all.insert(all.end(), entries.begin(), entries.end());
  const uint32_t n = uint32_t(all.size());
  const uint32_t originals = 28, translations = originals + 8 * n;
  uint32_t at = translations + 8 * n;
  std::string out, strings;
  auto word = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char(v >> (8 * i) & 0xff));
  };
  word(0x950412de), word(0), word(n), word(originals), word(translations), word(0), word(0);
  std::vector<std::pair<uint32_t, uint32_t>> ids, texts;
  for (const auto& [id, text] : all) {
    ids.push_back({uint32_t(id.size()), at + uint32_t(strings.size())});
    strings += id + '\0';
  }
  for (const auto& [id, text] : all) {
    texts.push_back({uint32_t(text.size()), at + uint32_t(strings.size())});
    strings += text + '\0';
  }
  for (auto [len, off] : ids) word(len), word(off);
  for (auto [len, off] : texts) word(len), word(off);
  return out + strings;
}

const std::string kFrenchHeader =
    "Content-Type: text/plain; charset=UTF-8\nPlural-Forms: nplurals=2; plural=(n > 1);\n";

TEST(Catalog, TranslatesAndPicksPluralForms) {
  const std::string bytes = mo_bytes(kFrenchHeader, {{"Cancel", "Annuler"},
                                                     {std::string("%d file\0%d files", 16), std::string("%d fichier\0%d fichiers", 22)},
                                                     {"Untranslated", ""}});
  const Result<Catalog> cat = Catalog::parse(bytes);
  ASSERT_TRUE(cat) << cat.error();
  EXPECT_STREQ(cat->find("Cancel"), "Annuler");
  EXPECT_EQ(cat->find("Untranslated"), nullptr);  // an empty translation falls back to English
  EXPECT_EQ(cat->find("Missing"), nullptr);
  EXPECT_STREQ(cat->find_plural("%d file", 0), "%d fichier");  // French: 0 and 1 are singular
  EXPECT_STREQ(cat->find_plural("%d file", 1), "%d fichier");
  EXPECT_STREQ(cat->find_plural("%d file", 2), "%d fichiers");
}

TEST(Catalog, RefusesWhatIsNotWhole) {
  const std::string good = mo_bytes(kFrenchHeader, {{"Cancel", "Annuler"}});
  auto with = [&good](size_t at, uint32_t v) {
    std::string b = good;
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char(v >> (8 * i) & 0xff);
    return b;
  };
  std::string no_nul = good;
  no_nul.back() = 'x';  // the last string runs to the end of the file
  const struct {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "shorter"},
      {"header cut", good.substr(0, 20), "shorter"},
      {"bad magic", with(0, 0x12345678), "magic"},
      {"revision 2", with(4, 0x20000), "revision"},
      {"count past the end", with(8, 0x10000000), "tables past the end"},
      {"table past the end", with(12, uint32_t(good.size())), "tables past the end"},
      {"string past the end", with(28 + 8 + 4, uint32_t(good.size()) + 10), "string past the end"},
      {"string too long", with(28 + 8, 0xffffffff), "string past the end"},
      {"no terminating NUL", no_nul, "string past the end"},
      {"cut in the strings", good.substr(0, good.size() - 3), "string past the end"},
  };
  for (const auto& c : cases) {
    const Result<Catalog> parsed = Catalog::parse(c.bytes);
    const std::string& error = parsed.error();
    EXPECT_FALSE(parsed) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.rfind("mo: ", 0), 0u) << c.what;
  }
  // Big-endian catalogues are as good as little-endian ones.
  std::string big = good;
  for (size_t i = 0; i < 28; i += 4) std::swap(big[i], big[i + 3]), std::swap(big[i + 1], big[i + 2]);
  for (size_t i = 28; i < 28 + 32; i += 4) std::swap(big[i], big[i + 3]), std::swap(big[i + 1], big[i + 2]);
  const Result<Catalog> cat = Catalog::parse(big);
  ASSERT_TRUE(cat);
  EXPECT_STREQ(cat->find("Cancel"), "Annuler");
}

// Hostile catalogues cost what their size allows: entries that all name one long string, and
// plural rules whose operators nest a million deep.
TEST(Catalog, CostIsBoundedByTheFile) {
  // 2,000 entries whose original and translation are the same 1 MiB string.
  const uint32_t n = 2000, originals = 28, translations = originals + 8 * n, text = translations + 8 * n;
  const uint32_t len = 1u << 20;
  std::string bytes;
  auto word = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i) & 0xff));
  };
  word(0x950412de), word(0), word(n), word(originals), word(translations), word(0), word(0);
  for (int table = 0; table < 2; ++table)
    for (uint32_t i = 0; i < n; ++i) word(len - i), word(text + i);  // each a suffix of the one string
  bytes += std::string(len, '%') + '\0';
  const Result<Catalog> parsed = Catalog::parse(bytes);
  EXPECT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("overlap"), std::string::npos) << parsed.error();

  // A million operators in a row, or nested: no rule (and no stack overflow evaluating it).
  std::string chain = "nplurals=2; plural=n";
  for (int i = 0; i < 1'000'000; ++i) chain += "+n";
  std::string nots = "nplurals=2; plural=" + std::string(1'000'000, '!') + "n";
  std::string sixty_five = "nplurals=2; plural=n";
  for (int i = 0; i < 64; ++i) sixty_five += "+1";
  for (const std::string& rule : {chain, nots, sixty_five}) EXPECT_FALSE(PluralRule::parse(rule)) << rule.substr(0, 40);
  // Within the bound a long rule still works: 1+1+...+1 (60 terms) % 2.
  std::string sixty = "nplurals=2; plural=(0";
  for (int i = 0; i < 60; ++i) sixty += "+n";
  const std::optional<PluralRule> ok = PluralRule::parse(sixty + ")%2;");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->index(1), 0);
}

TEST(PluralRule, FormsOfEachRule) {
  const struct {
    const char* header;
    std::vector<int> forms;  // for n = 0, 1, 2, 5, 11, 21, 22, 101
  } cases[] = {
      {"nplurals=2; plural=(n != 1);", {1, 0, 1, 1, 1, 1, 1, 1}},
      {"nplurals=2; plural=(n > 1);", {0, 0, 1, 1, 1, 1, 1, 1}},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);",
       {2, 0, 1, 2, 2, 0, 1, 0}},
      {" nplurals = 1 ; plural = 0 ; ", {0, 0, 0, 0, 0, 0, 0, 0}},
      {"nplurals=2; plural=n/0;", {0, 0, 0, 0, 0, 0, 0, 0}},  // no crash; index 0
      {"nplurals=2; plural=!n;", {1, 0, 0, 0, 0, 0, 0, 0}},
  };
  const unsigned long ns[] = {0, 1, 2, 5, 11, 21, 22, 101};
  for (const auto& c : cases) {
    const std::optional<PluralRule> rule = PluralRule::parse(c.header);
    ASSERT_TRUE(rule) << c.header;
    for (size_t i = 0; i < std::size(ns); ++i) EXPECT_EQ(rule->index(ns[i]), c.forms[i]) << c.header << " n=" << ns[i];
  }
  std::string deep = "nplurals=2; plural=";
  for (int i = 0; i < 200; ++i) deep += "(";
  deep += "n";
  for (int i = 0; i < 200; ++i) deep += ")";
  const std::vector<std::string> bad_rules = {"", "nplurals=2;", "plural=n;", "nplurals=0; plural=0;", "nplurals=2; plural=n +;",
                                "nplurals=2; plural=(n;", "nplurals=2; plural=n ? 1;", "nplurals=x; plural=n;", deep};
  for (const std::string& bad : bad_rules) EXPECT_FALSE(PluralRule::parse(bad)) << bad.substr(0, 40);
}

TEST(Languages, LocaleValuesAndTheirCandidates) {
  const struct {
    const char* value;
    std::vector<std::string> want;
  } cases[] = {
      {"de_DE.UTF-8", {"de_DE", "de"}},
      {"fr_CA.utf8@euro", {"fr_CA", "fr"}},
      {"it", {"it"}},
      {"C", {"en"}},
      {"POSIX", {"en"}},
      {"C.UTF-8", {"en"}},
      {"es_ES:de:en", {"es_ES", "es", "de", "en"}},
      {"::", {}},
      {"../../etc/passwd", {}},
      {"de/x", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(locale_candidates(c.value), c.want) << c.value;
}

// A translation is used as a printf format only when it reads the English text's arguments.
TEST(Catalog, TranslationsReadTheEnglishArguments) {
  const struct {
    const char* english;
    const char* translation;
    bool ok;
  } cases[] = {
      {"%d of %s", "%d sur %s", true},
      {"%d of %s", "%2$s : %1$d", true},  // reordered by position
      {"%d of %s", "aucun", true},        // no argument at all
      {"%d of %s", "%s sur %d", false},   // types swapped
      {"%d of %s", "%d sur %s %s", false},
      {"%d of %s", "%1$d et %d", false},  // positions and order mixed
      {"%d of %s", "%2$s", false},        // a position never read
      {"%d of %s", "%d%n", false},
      {"%ld s", "%lu s", true},  // the same argument in another base or sign
      {"%ld s", "%d s", false},
      {"%.1f MB", "%.2f Mo", true},
      {"%*d", "%*d", true},
      {"%*d", "%d", false},
      {"Save", "%s", false},  // no format in English: none in the translation
      {"Save", "100 %% sûr", true},
      {"Half: 50%", "%s", true},  // not a format: never used as one
  };
  for (const auto& c : cases) EXPECT_EQ(printf_compatible(c.english, c.translation), c.ok) << c.english << " / " << c.translation;

  const std::string bytes = mo_bytes(kFrenchHeader, {{"%d of %s", "%s sur %d"}, {"Saved %s", "%s enregistré"},
                                                     {std::string("%d file\0%d files", 16), std::string("%s\0%d fichiers", 14)}});
  const Result<Catalog> cat = Catalog::parse(bytes);
  ASSERT_TRUE(cat);
  EXPECT_EQ(cat->find("%d of %s"), nullptr);
  EXPECT_STREQ(cat->find("Saved %s"), "%s enregistré");
  EXPECT_EQ(cat->find_plural("%d file", 1), nullptr);
  EXPECT_STREQ(cat->find_plural("%d file", 2), "%d fichiers");
}

// A label keeps its identity (what follows "###") in every language; the visible part is the
// catalogue's key.
TEST(Languages, LabelsKeepTheirIdentity) {
  test::TempFolder dir("i18n-labels");
  std::filesystem::create_directories(dir / "de/LC_MESSAGES");
  std::ofstream(dir / "de/LC_MESSAGES/vantorell-launcher.mo", std::ios::binary)
      << mo_bytes(kFrenchHeader, {{"Save", "Speichern"}, {"Adding...", "Wird hinzugefügt..."}});
  init_languages(dir.path());
  const struct {
    const char* label;
    const char* english;
    const char* german;
  } cases[] = {
      {"Save", "Save###Save", "Speichern###Save"},
      {"Save##wizard", "Save###Save##wizard", "Speichern###Save##wizard"},
      {"Adding...###steam", "Adding...###steam", "Wird hinzugefügt...###steam"},
      {"Other", "Other###Other", "Other###Other"},
      {"##hidden", "##hidden", "##hidden"},
  };
  for (const char* lang : {"en", "de"}) {
    set_language(lang);
    for (const auto& c : cases) {
      const char* want = *lang == 'e' ? c.english : c.german;
      EXPECT_STREQ(trl(c.label), want) << lang;
      EXPECT_STREQ(trl(c.label), want) << lang << " (again)";
      EXPECT_STREQ(label_identity(trl(c.label)), label_identity(c.english));
    }
  }
  set_language("en");
  EXPECT_EQ(format_text(tr("%d of %s"), 3, std::string(300, 'x').c_str()).size(), 305u);
}

// The system's language, the player's choice over it, a language without a catalogue, and a
// locale the machine has not installed: all decided by the catalogues beside the program.
TEST(Languages, ChoiceOverTheSystemAppliesAtOnce) {
  test::TempFolder dir("i18n");
  for (const auto& [lang, text] : {std::pair{"de", "Abbrechen"}, std::pair{"fr", "Annuler"}}) {
    std::filesystem::create_directories(dir / lang + "/LC_MESSAGES");
    std::ofstream(dir / lang + "/LC_MESSAGES/vantorell-launcher.mo", std::ios::binary)
        << mo_bytes(kFrenchHeader, {{"Cancel", text}});
  }
  const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);
  const struct {
    const char* language;
    const char* lc_all;
    const char* lang;
    const char* choice;
    const char* want;
  } cases[] = {
      {nullptr, nullptr, "de_AT.UTF-8", "", "Abbrechen"},  // de_AT has no catalogue of its own: de
      {nullptr, nullptr, "de_AT.UTF-8", "fr", "Annuler"},
      {nullptr, nullptr, "de_AT.UTF-8", "it", "Abbrechen"},  // no Italian here: the system's
      {nullptr, nullptr, "de_AT.UTF-8", "xx", "Abbrechen"},  // not a language: the system's
      {nullptr, nullptr, "de_AT.UTF-8", "en", "Cancel"},
      {"fr:de", nullptr, "de_DE.UTF-8", "", "Annuler"},
      {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", "", "Annuler"},
      {"en", "fr_FR.UTF-8", "de_DE.UTF-8", "", "Cancel"},  // the test suite's pin
      {nullptr, nullptr, "ja_JP.UTF-8", "", "Cancel"},
      {nullptr, nullptr, nullptr, "", "Cancel"},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.language, c.lc_all, nullptr, c.lang};
    for (size_t i = 0; i < 4; ++i) values[i] ? ::setenv(names[i], values[i], 1) : ::unsetenv(names[i]);
    init_languages(dir.path());
    set_language(c.choice);
    EXPECT_STREQ(tr("Cancel"), c.want) << c.choice << " over " << (c.lang ? c.lang : "-");
    EXPECT_STREQ(tr("Not in the catalogue"), "Not in the catalogue");
  }
  for (size_t i = 0; i < 4; ++i) saved[i] ? ::setenv(names[i], saved[i]->c_str(), 1) : ::unsetenv(names[i]);
  init_languages(dir.path());
  std::vector<std::string> offered;
  for (const Language& l : available_languages()) offered.emplace_back(l.code);
  EXPECT_EQ(offered, (std::vector<std::string>{"", "en", "fr", "de"}));  // the catalogues installed here
  set_language("en");
  EXPECT_EQ(current_language(), "en");
  EXPECT_STREQ(trn("%d file", "%d files", 1), "%d file");
  EXPECT_STREQ(trn("%d file", "%d files", 0), "%d files");
}

// A text kept as a value shows in the language in effect each time it is shown, and in English
// for the logs, its arguments (texts too) read in the translation's order.
TEST(Text, ShownInTheLanguageInEffectAndInEnglishForLogs) {
  test::TempFolder dir("i18n-text");
  std::filesystem::create_directories(dir / "de/LC_MESSAGES");
  std::ofstream(dir / "de/LC_MESSAGES/vantorell-launcher.mo", std::ios::binary) << mo_bytes(
      kFrenchHeader,
      {{"cannot read %s: %s", "%2$s: %1$s nicht lesbar"},
       {"the file is empty", "die Datei ist leer"},
       {"Update available: %s (%s, %.1f MB)", "Update verfügbar: %s (%s, %.1f MB)"},
       {std::string("%d account\0%d accounts", 22), std::string("%d Konto\0%d Konten", 18)},
       {"%s is still encrypted", "%s ist noch verschlüsselt: %s"},  // reads more: dropped
       {"Ready: 100%% of %u", "Bereit: 100%% von %u"}});
  init_languages(dir.path());
  const Text empty_file = tr_text("the file is empty");
  const struct {
    Text text;
    const char* english;
    const char* german;
  } cases[] = {
      {tr_text("cannot read %s: %s", "a.txt", empty_file), "cannot read a.txt: the file is empty",
       "die Datei ist leer: a.txt nicht lesbar"},
      {tr_text("Update available: %s (%s, %.1f MB)", std::string("v1.4"), "x.AppImage", 12.34),
       "Update available: v1.4 (x.AppImage, 12.3 MB)", "Update verfügbar: v1.4 (x.AppImage, 12.3 MB)"},
      {trn_text("%d account", "%d accounts", 1, 1), "1 account", "1 Konto"},
      {trn_text("%d account", "%d accounts", 3, 3), "3 accounts", "3 Konten"},
      {tr_text("%s is still encrypted", "eboot.bin"), "eboot.bin is still encrypted", "eboot.bin is still encrypted"},
      {tr_text("Ready: 100%% of %u", 7u), "Ready: 100% of 7", "Bereit: 100% von 7"},
      {tr_text("%zu bytes, %5.2f%%, %-4s|", size_t(3), 1.5, "ab"), "3 bytes,  1.50%, ab  |", "3 bytes,  1.50%, ab  |"},
      {Text::verbatim("the file is empty"), "the file is empty", "the file is empty"},  // never translated
      {tr_text("Untranslated %s", tr_text("the file is empty")), "Untranslated the file is empty",
       "Untranslated die Datei ist leer"},
      // Arguments the format does not read as given: its words and the arguments, nothing read wrongly.
      {tr_text("cannot read %s: %s", 5), "cannot read %s: %s | 5", "cannot read %s: %s | 5"},
      {tr_text("%d of %d", "x", "y"), "%d of %d | x | y", "%d of %d | x | y"},
      {Text::layout("%s %s", tr_text("the file is empty"), Text::verbatim("the file is empty")),
       "the file is empty the file is empty", "die Datei ist leer the file is empty"},
      {Text::layout("the file is empty (%d/%d)", 1, 2), "the file is empty (1/2)", "the file is empty (1/2)"},
      {Text(), "", ""},
  };
  for (const char* lang : {"en", "de", "en"}) {
    set_language(lang);
    for (const auto& c : cases) {
      EXPECT_EQ(c.text.shown(), *lang == 'e' ? c.english : c.german) << lang << ": " << c.english;
      EXPECT_EQ(c.text.english(), c.english) << lang;
    }
  }
  EXPECT_TRUE(Text().empty());
  EXPECT_TRUE(Text::verbatim("").empty());
  EXPECT_FALSE(empty_file.empty());
  EXPECT_EQ(tr_text("cannot read %s: %s", "a.txt", empty_file), cases[0].text);
  EXPECT_FALSE(tr_text("cannot read %s: %s", "b.txt", empty_file) == cases[0].text);
  EXPECT_EQ(tr_text("%d of %s", 3, std::string(300, 'x')).english().size(), 305u);
}

// A failure keeps why as a text value: made while one language is in effect, it shows in the one
// chosen later, passed on or inside another sentence, and error() gives the English line for
// the logs. A system's reason and a message given as a string stay as they are.
TEST(Text, AFailureShowsInTheLanguageChosenLaterAndInEnglishForLogs) {
  test::TempFolder dir("i18n-failure");
  for (const auto& [lang, write, large, keep] :
       {std::tuple{"de", "%s nicht schreibbar: %s", "%s: größer als %zu Bytes", "%s nicht behalten: %s"},
        std::tuple{"fr", "impossible d'écrire %s : %s", "%s : plus de %zu octets", "impossible de garder %s : %s"}}) {
    std::filesystem::create_directories(dir / lang + "/LC_MESSAGES");
    std::ofstream(dir / lang + "/LC_MESSAGES/vantorell-launcher.mo", std::ios::binary) << mo_bytes(
        kFrenchHeader,
        {{"cannot write %s: %s", write}, {"%s: larger than %zu bytes", large}, {"cannot keep %s: %s", keep}});
  }
  init_languages(dir.path());
  const std::string big_file = dir / "big.ini";
  std::ofstream(big_file) << "0123456789";
  const std::string missing = dir / "none/launcher.ini";

  set_language("de");
  const Status written = write_file_atomic(missing, "x");
  const FileText big = read_small_file(big_file, 4);
  const Status passed_on = Failure{written.why()};
  const Result<int> said_more = Failure{tr_text("cannot keep %s: %s", "a.AppImage", passed_on.why())};
  const Status given = Failure{std::string("HTTP 404 from 127.0.0.1")};
  ASSERT_FALSE(written.ok());
  ASSERT_FALSE(big.ok);

  const std::string no_dir = "No such file or directory";
  const struct {
    Text why;
    std::string english, german, french;
  } cases[] = {
      {written.why(), "cannot write " + missing + ": " + no_dir, missing + " nicht schreibbar: " + no_dir,
       "impossible d'écrire " + missing + " : " + no_dir},
      {big.error, big_file + ": larger than 4 bytes", big_file + ": größer als 4 Bytes",
       big_file + " : plus de 4 octets"},
      {passed_on.why(), "cannot write " + missing + ": " + no_dir, missing + " nicht schreibbar: " + no_dir,
       "impossible d'écrire " + missing + " : " + no_dir},
      {said_more.why(), "cannot keep a.AppImage: cannot write " + missing + ": " + no_dir,
       "a.AppImage nicht behalten: " + missing + " nicht schreibbar: " + no_dir,
       "impossible de garder a.AppImage : impossible d'écrire " + missing + " : " + no_dir},
      {given.why(), "HTTP 404 from 127.0.0.1", "HTTP 404 from 127.0.0.1", "HTTP 404 from 127.0.0.1"},
  };
  for (const char* lang : {"fr", "de", "en"}) {
    set_language(lang);
    for (const auto& c : cases) {
      EXPECT_EQ(c.why.shown(), *lang == 'f' ? c.french : *lang == 'd' ? c.german : c.english) << lang;
      EXPECT_EQ(c.why.english(), c.english) << lang;
    }
  }
  EXPECT_EQ(written.error(), cases[0].english);
  EXPECT_EQ(said_more.error(), cases[3].english);
  EXPECT_EQ(given.error(), "HTTP 404 from 127.0.0.1");
  EXPECT_TRUE(Result<int>(7).why().empty());
  EXPECT_FALSE(Status(Failure{}).ok());
}

}  // namespace
}  // namespace qvn
