// The pages drawn inside the frame.
#pragma once

#include <imgui.h>

namespace qvn {

struct App;

void draw_page(App& app, int page);
// Pages call this right after drawing the item that takes the focus when the frame asks.
void page_focus_item(App& app);

}  // namespace qvn
