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

#include <cstdarg>

#include <span>
#include <string>
#include <string_view>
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

// The text in the language in effect; `english` itself where no translation applies. A
// translation whose printf conversions do not match its English text's is never used (the
// catalogue drops it), so format_text(tr("%d of %s"), ...) is as safe as the English format.
const char* tr(const char* english) __attribute__((format_arg(1)));
// Marks a text for the catalogue where it is written down (a table, a constant); tr() translates
// it where it is shown.
constexpr const char* tr_noop(const char* english) { return english; }

// The form of a text with a number: `singular` for English's 1, `plural` for other numbers,
// or the language's own form for `n`.
const char* trn(const char* singular, const char* plural, unsigned long n) __attribute__((format_arg(1)))
__attribute__((format_arg(2)));

// A Dear ImGui label in the language in effect, with the same identity in every language: the
// visible part (before any "##") translated, then "###" and the English label, so that
// trl("Save##wizard") shows "Speichern" with the id of "###Save##wizard". Its catalogue key is
// the visible part ("Save"). Interface thread only: the text stays valid for the run. A popup opened by OpenPopup(trl(X)) is the one BeginPopupModal(trl(X)) draws.
const char* trl(const char* label);
// The English label behind a name made by trl() (the part after the last "###"), for logs and
// tests; a name without "###" as it is.
const char* label_identity(const char* name);

// The language check of the input log: while watched, each text asked of tr(), trn() and trl()
// under a catalogue (not in English) is remembered once per language, with what it showed.
struct AskedText {
  std::string english;
  std::string shown;  // the translation, or the English text where the catalogue has none
  bool translated = false;
};
void watch_texts(bool on);
// The texts asked for since the last call (none while not watched).
std::vector<AskedText> take_asked_texts();
// Texts asked for from now on are remembered again, as if never asked before.
void ask_texts_afresh();

// printf into a string: format_text(tr("%d files in %s"), n, folder.c_str()).
std::string format_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same with the arguments of a caller's own printf-like function.
std::string vformat_text(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// The candidates a locale value stands for, most specific first: "de_DE.UTF-8@euro" gives
// "de_DE", "de"; "C" and "POSIX" give "en". A LANGUAGE value lists several, colon-separated.
std::vector<std::string> locale_candidates(std::string_view value);

}  // namespace qvn
