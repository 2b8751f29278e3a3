#include "launcher/page_views.h"

#include "launcher/app.h"
#include "launcher/game_page.h"
#include "launcher/pages.h"

#include <imgui_internal.h>

namespace qvn {
namespace {

void coming_later(const char* what) {
  ImGui::PushTextWrapPos(0);
  ImGui::TextColored(kDim, "%s", what);
  ImGui::PopTextWrapPos();
}

void placeholder_page(App& app, const char* focus_label, const char* text) {
  ImGui::Selectable(focus_label, false);
  page_focus_item(app);
  coming_later(text);
}

}  // namespace

void draw_page(App& app, int page) {
  switch (page) {
    case kPageGame:
      draw_game_page(app);
      break;
    case kPageControls:
      placeholder_page(app, "Keyboard and mouse##controls", "The bindings editor comes with a later version.");
      break;
    case kPageDisplay:
      placeholder_page(app, "Display##display", "The display settings come with a later version.");
      break;
    case kPageOnline:
      placeholder_page(app, "Online##online", "The online settings come with a later version.");
      break;
    case kPageSaves:
      placeholder_page(app, "Save folder##saves", "The save folder settings come with a later version.");
      break;
    case kPageReport:
      placeholder_page(app, "Report##report", "Bug reports come with a later version.");
      break;
    case kPageUpdate:
      placeholder_page(app, "Update##update", "Updates come with a later version.");
      break;
  }
}

}  // namespace qvn
