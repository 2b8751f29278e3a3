// The Game page: the dump folder and its check rows, the status line, PLAY / STOP, the exit
// report and the save-problem dialog, and the dump's pictures.
#pragma once

#include <imgui.h>

namespace qvn {

struct App;

// Checks `dump` again and keeps the rows.
void check_dump(App& app);
// Loads or drops the dump's background and icon when the dump or its completeness changed.
void update_dump_pictures(App& app);

void draw_game_page(App& app);
void draw_game_status(App& app);
void draw_play_stop(App& app, ImVec2 size);
// The Game page's modal dialogs, drawn on every page.
void draw_game_dialogs(App& app);

}  // namespace qvn
