// The controller picture views: a line drawing of the current controller kind between two
// columns of clickable labels joined to the controls they name, and the wizard's step picture.
//
// Threads: the frame thread, drawing only; never blocks.
#pragma once

#include "controls/bindings.h"
#include "controls/padlayout.h"

#include <functional>
#include <string_view>
#include <vector>

namespace qvn {

// Draws one view of the current kind's controller at the cursor, fitted into `height_budget`
// (and into `width_limit` picture pixels when that is above 0), and reserves the area used.
// Labels show the control's name and the short name of its binding; `capture` is the row being
// captured (-1 none), `conflict` says whether a row's input is shared. `picture_width`, when
// given, receives the width the picture was drawn at. Paddings and lines scale with the UI scale
// `s`. Returns the row whose label was clicked, or -1.
int draw_pad_view(const std::vector<Binding>& binds, int capture, float height_budget, padlayout::View view,
                  const std::function<bool(const Binding&)>& conflict, float width_limit = 0,
                  float* picture_width = nullptr, float s = 1);

// The picture a wizard step shows: the view holding the step's control with that control
// highlighted, centred in a width x height area at the cursor.
void draw_step_picture(std::string_view step_key, float width, float height, float s = 1);

}  // namespace qvn
