// The Controls page: the keyboard and mouse bindings on two controller pictures or in a list of
// every action, capture by key or mouse button, the fairy pointer speed, two controller
// settings, Reset / Save / Revert and the gamepad setup wizard.
//
// Threads: the frame thread, once a frame while the page is shown. Saving writes input.ini and
// the mapping file (a few KiB, through a temporary file, fsync and a rename: milliseconds on a
// local disk, once per press); nothing else touches a file or waits.
#pragma once

#include "common/settings.h"
#include "common/ui/widgets.h"
#include "controls/bindings.h"
#include "controls/editor.h"
#include "controls/pad_setup.h"

#include <string>

namespace qvn {

// The page's state for the launcher's whole run (the working copy of the bindings is App's).
struct ControlsPage {
  BindingsEditor editor;
  PadSetup wizard;
  bool log = false;  // the input log: captures, views, statuses and the wizard on standard error
  // The names of the controllers in the mapping file, joined with ", ", read when the page is
  // first drawn, when the wizard closes and after Save (a reset removes the file).
  std::string set_up;
  bool set_up_stale = true;
  bool wizard_was_open = false;
  std::string logged_set_up = "\n";  // what the input log last said; never a real list
};

// Draws the page; edits the working copy and the two controller settings of `settings`.
void draw_controls_page(ControlsPage& page, ui::PageContext& ctx, Controls& working, Settings& settings);

}  // namespace qvn
