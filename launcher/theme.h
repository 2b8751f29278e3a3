// The launcher's look: the ImGui theme and the fonts (the palette is in common/ui/theme.h).
#pragma once

#include "common/ui/theme.h"

#include <imgui.h>

#include <string>

namespace qvn {

// Dark colours with the launcher's palette and sizes, scaled by s.
void apply_theme(float s);
// The font files fontconfig finds for the body and the titles, covering `lang` (a language code;
// empty: no wish), and their bytes, read as every file the launcher reads: regular files only
// (a FIFO in a font's place is refused, never waited on), at most kMaxFontFile bytes. An empty
// body names why in `error`. Needs no window: the launcher looks them up on a thread of its own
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
