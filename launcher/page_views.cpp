/*
 * Draws the body of one page. The Game page goes to its own drawer. The Controls page gets an
 * environment whose pointers reach into the App's settings and frame state, so its edits land
 * there directly. Every other page shows a selectable that can take the focus, followed by a dim
 * note taken from a table indexed by page number.
 */
#include "launcher/page_views.h"

#include "controls/controls_page.h"
#include "launcher/app.h"
#include "launcher/game_page.h"
#include "launcher/pages.h"

#include <imgui_internal.h>

namespace qvn {
namespace {

// Pages still to come: the item that takes the focus, and what the page says meanwhile.
struct Placeholder {
  const char* focus_label;
  const char* text;
};
// Indexed by the Page enum, so the rows must keep the enum's order; the Game row is empty because
// that page returns before the lookup.
constexpr Placeholder kPlaceholders[kPageCount] = {
    {},  // Game
    {"Keyboard and mouse##controls", "The bindings editor comes with a later version."},
    {"Display##display", "The display settings come with a later version."},
    {"Online##online", "The online settings come with a later version."},
    {"Save folder##saves", "The save folder settings come with a later version."},
    {"Report##report", "Bug reports come with a later version."},
    {"Update##update", "Updates come with a later version."},
};

}  // namespace

void draw_page(App& app, int page) {
  if (page == kPageGame) {
    draw_game_page(app);
    return;
  }
  if (page == kPageControls) {
    ControlsPageEnv env;
    env.s = app.s;
    env.dim = kDim;
    env.warn = kWarn;
    env.confirm = &app.settings.confirm;
    env.rumble = &app.settings.rumble;
    env.pad_cancel = app.pad_cancel();
    env.input_log = app.input_log;
    // Lets the controls page call page_focus_item right after its own focusable item, the same
    // order the placeholder pages keep below.
    env.first_item_drawn = [&app] { page_focus_item(app); };
    env.fairy_slider = &app.frame.slider_ids[0];
    draw_controls_page(app.controls, app.controls_page, app.pad_setup, env);
    return;
  }
  // page is expected to lie in 0 to kPageCount-1.
  const Placeholder& p = kPlaceholders[page];
  ImGui::Selectable(p.focus_label, false);
  page_focus_item(app);
  // A wrap position of 0 wraps the note at the window's right edge.
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(kDim, "%s", p.text);
  ImGui::PopTextWrapPos();
}

}  // namespace qvn
