// The launcher's look: the ImGui theme and the fonts (the palette is in common/ui/theme.h).
#pragma once

#include "common/ui/theme.h"

#include <imgui.h>

namespace qvn {

// Dark colours with the launcher's palette and sizes, scaled by s.
void apply_theme(float s);
// Loads the body and title fonts from the first system font found, with ImGui's own as fallback.
Fonts load_fonts(float s);

}  // namespace qvn
