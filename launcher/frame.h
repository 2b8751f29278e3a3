// The frame around every page: side bar, page area with its title, status bar.
#pragma once

namespace qvn {

struct App;

// Draws the side bar, the current page and the status bar inside the "##main" window.
void draw_frame(App& app);
// Draws the background behind everything (the dump's picture or a gradient).
void draw_background(App& app);

}  // namespace qvn
