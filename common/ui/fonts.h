// The launcher's fonts, found by fontconfig: a sans-serif face for the body, a bold serif face
// for titles, each covering the language the launcher speaks, with fontconfig's own fallback
// where the wanted family is missing; read from their files, handed to Dear ImGui, and pushed by
// the pages at the size each is drawn at.
#pragma once

#include "common/result.h"

#include <imgui.h>

#include <cstddef>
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
  // order. A failure when there is none.
  Result<std::string> find(const char* pattern, const std::string& lang) const;

 private:
  struct _FcConfig* config_;
};

// A font and the size it is drawn at. One loaded font serves several sizes: each size gets its
// glyphs the first time it is drawn, while the font file is held once.
struct FontAt {
  ImFont* font = nullptr;  // null: the body font
  float size = 0;          // pixels; 0: the size the font was loaded with
  FontAt() = default;
  FontAt(std::nullptr_t) {}
  FontAt(ImFont* f, float px = 0) : font(f), size(px) {}
};

struct Fonts {
  FontAt body;
  FontAt title;        // large title; null: use the body font
  FontAt small_title;  // side bar entries and PLAY; null: use the body font
};

// Pushes a font at its size (the body font at its own size when the font is null).
void push_font(const FontAt& f);

// The font files fontconfig finds for the body and the titles, covering `lang` (a language code;
// empty: no wish), and their bytes, read as every file the launcher reads: regular files only
// (a FIFO in a font's place is refused, never waited on), at most kMaxFontFile bytes. An empty
// body names why in `error`; a missing title is no failure (the body font stands in), so the
// outcome is this whole record rather than a Result. Needs no window: the launcher looks them up on a thread of its own
// while the window and its GL context are made.
inline constexpr size_t kMaxFontFile = size_t{64} << 20;
struct FontFiles {
  std::string body, title, error;
  std::string body_bytes, title_bytes;
};
FontFiles find_font_files(const std::string& lang);
// Hands the body and title fonts of `files` to Dear ImGui from memory, with Dear ImGui's own
// where the body is missing.
Fonts load_fonts(float s, const FontFiles& files);

}  // namespace qvn
