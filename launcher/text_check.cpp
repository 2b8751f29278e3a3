#include "launcher/text_check.h"

#include "common/diagnostic.h"
#include "common/i18n.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdio>

namespace qvn {
namespace {

// The first letter of `text` that none of the launcher's fonts has (0 when each has all).
unsigned missing_glyph(const std::string& text, const Fonts& fonts) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end) {
    unsigned c = 0;
    const int n = ImTextCharFromUtf8(&c, p, end);
    p += n > 0 ? n : 1;
    if (c < 0x80) continue;
    for (const FontAt& f : {fonts.body, fonts.title, fonts.small_title}) {
      ImFont* font = f.font ? f.font : fonts.body.font;
      if (font && !font->IsGlyphInFont(ImWchar(c))) return c;
    }
  }
  return 0;
}

// A language's own name, shown as it is in every language.
bool language_name(const std::string& label) {
  for (const Language& l : launcher_languages())
    if (label == l.name) return true;
  return false;
}

}  // namespace

void TextCheck::start() {
  watch_texts(true);
  labels_.start();
  on_ = true;
}

void TextCheck::before_frame(bool list) {
  if (!on_) return;
  listing_ = list || relist_;
  relist_ = false;
  if (listing_) ask_texts_afresh();
}

void TextCheck::after_frame(const Fonts& fonts) {
  if (!on_) return;
  labels_.note_window_titles();
  for (const std::string& fault : labels_.layout.take()) diag("%s", fault.c_str());
  const std::string language = current_language();
  if (language != language_) {
    diag("language %s", language.c_str());
    relist_ = !language_.empty();  // a change, not the first frame
  }
  language_ = language;
  for (const AskedText& t : take_asked_texts()) {
    if (listing_ && t.translated) diag("shows \"%s\" as \"%s\"", t.english.c_str(), t.shown.c_str());
    if (!t.translated) {
      // A name asked for on its way to the screen ("OpenGL", "English") has no translation, and
      // needs none; words in a row do.
      if (t.english.find(' ') != std::string::npos) diag("untranslated: %s", t.english.c_str());
      continue;
    }
    translations_.insert(t.shown);
    if (const unsigned c = missing_glyph(t.shown, fonts)) diag("missing glyph U+%04X in %s", c, t.shown.c_str());
  }
  listing_ = false;
  // Labels are judged only while a catalogue is in effect: in English every label is its own.
  const bool english = language == "en";
  for (const std::string& label : labels_.take()) {
    // A translation laid out with spaces around it ("   Spiel") is still one.
    const size_t first = label.find_first_not_of(' '), last = label.find_last_not_of(' ');
    const std::string words = label.substr(first, last - first + 1);
    if (!english && !translations_.count(words) && !language_name(words)) diag("not translatable: %s", label.c_str());
  }
}

}  // namespace qvn
