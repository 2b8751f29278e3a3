// The launcher's fonts, found by fontconfig: a sans-serif face for the body, a bold serif face
// for titles, each covering the language the launcher speaks, with fontconfig's own fallback
// where the wanted family is missing.
#pragma once

#include <string>

struct _FcConfig;

namespace qvn {

// What load_fonts asks fontconfig for.
inline constexpr const char* kBodyFontPattern = "sans-serif";
inline constexpr const char* kTitleFontPattern = "serif:weight=bold";

// Fontconfig's configuration and its cache of the installed fonts, read once for the look-ups of
// one start and dropped with the finder, so nothing of fontconfig stays in memory for the run.
class FontFinder {
 public:
  FontFinder();
  ~FontFinder();
  FontFinder(const FontFinder&) = delete;
  FontFinder& operator=(const FontFinder&) = delete;

  // The file of the face fontconfig matches for `pattern` (fontconfig's name syntax) that
  // covers `lang` (an RFC 3066 tag such as "de"; empty: no wish), when that face is a TrueType
  // or OpenType file Dear ImGui can read; else the next readable one of fontconfig's fallback
  // order. Empty with `error` set when there is none.
  std::string find(const char* pattern, const std::string& lang, std::string* error = nullptr) const;

 private:
  struct _FcConfig* config_;
};

}  // namespace qvn
