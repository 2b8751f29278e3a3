// The Controls page: the keyboard and mouse bindings on two controller pictures or in a list of
// every action, capture by key or mouse button, the fairy pointer speed, two controller
// settings, Reset / Save / Revert and the gamepad setup wizard.
#pragma once

#include "common/settings.h"
#include "common/ui/widgets.h"
#include "controls/bindings.h"
#include "controls/editor.h"
#include "controls/pad_setup.h"

namespace qvn {

// The page's state for the launcher's whole run (the working copy of the bindings is App's).
struct ControlsPage {
  BindingsEditor editor;
  PadSetup wizard;
  bool log = false;  // the input log: captures, views, statuses and the wizard on standard error
};

// Draws the page; edits the working copy and the two controller settings of `settings`.
void draw_controls_page(ControlsPage& page, ui::PageContext& ctx, Controls& working, Settings& settings);

}  // namespace qvn
