// The launcher in the player's language.
//
// Every text a player reads goes through tr() (or trn() where a number decides the form) with
// its English text as the key. The translations are gettext catalogues: po/LANG.po, compiled by
// msgfmt into share/locale/LANG/LC_MESSAGES/vantorell-launcher.mo beside the program's folder
// (bin/../share/locale), which the launcher reads itself, so a language applies at once, also
// when the machine has no locale of it installed, and without touching the environment.
//
// Threads: set_language() is called from the frame loop; tr() and trn() may be called from any
// thread. A catalogue, once read, stays in memory until the process ends, so the texts they
// return stay valid.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qvn {

// The gettext domain: the catalogues' file name.
inline constexpr const char* kTextDomain = "vantorell-launcher";

// A language the launcher speaks: its code and its name in itself.
struct Language {
  const char* code;  // "" for the system's choice
  const char* name;
};
// "System" first, then English and the game's other languages.
std::span<const Language> launcher_languages();

// The plural rule of a catalogue's Plural-Forms header ("nplurals=2; plural=(n > 1);"): a C
// expression over n, evaluated with unsigned arithmetic as gettext does.
class PluralRule {
 public:
  // English's rule: one form for 1, the other for every other number.
  PluralRule() = default;
  // Null when `header_value` is not a rule (then the catalogue keeps English's rule).
  static std::optional<PluralRule> parse(std::string_view header_value);
  int forms() const { return forms_; }
  // The index of the form for `n`, always below forms().
  int index(unsigned long n) const;

  struct Node;  // the parsed expression (i18n.cpp)

 private:
  std::shared_ptr<const Node> root_;
  int forms_ = 2;
};

// A compiled gettext catalogue (a .mo file).
class Catalog {
 public:
  // The catalogue in `bytes`, or null with `error` set ("mo: ..."). Every offset and length the
  // file claims is checked against its size; nothing is read outside it.
  static std::optional<Catalog> parse(std::string_view bytes, std::string* error = nullptr);
  // Reads and parses the file (a regular file of at most 4 MiB).
  static std::optional<Catalog> load(const std::string& path, std::string* error = nullptr);

  // The translation of `english`, or null when the catalogue has none (or an empty one).
  const char* find(std::string_view english) const;
  // The form of the plural entry keyed by `singular` for `n`, or null.
  const char* find_plural(std::string_view singular, unsigned long n) const;
  size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, std::vector<std::string>> entries_;
  PluralRule plural_;
};

// Reads the system's language wishes once (LANGUAGE, then LC_ALL, LC_MESSAGES and LANG, as
// gettext does) and where the catalogues are: `locale_dir`, or the program's
// bin/../share/locale when empty. Call it at start-up, before any thread starts.
void init_languages(const std::string& locale_dir = "");

// The languages a player can choose here: System, English and each language whose catalogue is
// installed beside the program.
std::vector<Language> available_languages();

// Chooses the language: a code of launcher_languages(), or "" (and any code the launcher does
// not speak) for the system's; a language whose catalogue is missing gives way to the system's.
// Returns the code in effect ("en" when no catalogue applies).
std::string set_language(std::string_view code);
// The code of the language in effect ("en" for English).
std::string current_language();

// The text in the language in effect; `english` itself where no translation applies.
const char* tr(const char* english);
// Marks a text for the catalogue where it is written down (a table, a constant); tr() translates
// it where it is shown.
constexpr const char* tr_noop(const char* english) { return english; }

// The form of a text with a number: `singular` for English's 1, `plural` for other numbers,
// or the language's own form for `n`.
const char* trn(const char* singular, const char* plural, unsigned long n);

// The candidates a locale value stands for, most specific first: "de_DE.UTF-8@euro" gives
// "de_DE", "de"; "C" and "POSIX" give "en". A LANGUAGE value lists several, colon-separated.
std::vector<std::string> locale_candidates(std::string_view value);

}  // namespace qvn
