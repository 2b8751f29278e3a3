// The pages drawn inside the frame, the status line and the PLAY / STOP button.
#pragma once

#include <imgui.h>

namespace qvn {

struct App;

void draw_page(App& app, int page);
void draw_status_line(App& app);
void draw_play_button(App& app, ImVec2 size);
// Pages call this right after drawing the item that takes the focus when the frame asks.
void page_focus_item(App& app);

}  // namespace qvn
