// One run of the frame loop: events, pads, drawing, screenshots, pacing.
#pragma once

namespace qvn {

struct App;

// Runs frames until the player quits (or 10 frames under the self-test).
void run_frame_loop(App& app);

}  // namespace qvn
