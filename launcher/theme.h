// The launcher's look: the ImGui theme (the palette is in common/ui/theme.h, the fonts in
// common/ui/fonts.h).
#pragma once

#include "common/ui/theme.h"

#include <imgui.h>

namespace qvn {

// Dark colours with the launcher's palette and sizes, scaled by s.
void apply_theme(float s);

}  // namespace qvn
