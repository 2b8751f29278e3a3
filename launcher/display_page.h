// The Display page: the game's window, renderer, resolution, upscaling and language settings.
// Every control writes straight into Settings; the file is written on the usual occasions.
#pragma once

#include "launcher/settings.h"

#include <imgui.h>

#include <functional>

namespace qvn {

struct DisplayPage {
  bool custom_size = false;   // "Custom" chosen, or the size matches no preset; kept for the run
  ImGuiID sharpening_id = 0;  // the "Sharpening" slider, for A on the pad
};

// `first_item` runs right after the first item ("Windowed") is drawn (the focus request).
void draw_display_page(Settings& s, DisplayPage& page, float scale, const std::function<void()>& first_item);

}  // namespace qvn
