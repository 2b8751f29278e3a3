// The Display page: the game's window, renderer, resolution, upscaling and language settings.
// Every control writes straight into Settings; the file is written on the usual occasions.
#pragma once

#include "common/settings.h"

#include "common/ui/widgets.h"

namespace qvn {

struct DisplayPage {
  bool custom_size = false;  // "Custom" chosen, or the size matches no preset; kept for the run
};

// The first item, for the shell's focus request, is "Windowed"; "Sharpening" is marked as a
// slider for the pad.
void draw_display_page(DisplayPage& page, ui::PageContext& ctx, Settings& settings);

}  // namespace qvn
