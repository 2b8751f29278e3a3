// The Controls page: the keyboard and mouse bindings on two controller pictures or in a list of
// every action, capture by key or mouse button, the fairy pointer speed, two controller
// settings, Reset / Save / Revert and the gamepad setup wizard.
#pragma once

#include "controls/bindings.h"
#include "controls/editor.h"
#include "controls/pad_setup.h"

#include <imgui.h>

#include <functional>

namespace qvn {

// What the page needs from the launcher around it.
struct ControlsPageEnv {
  float s = 1;                        // UI scale
  ImVec4 dim{0.66f, 0.62f, 0.55f, 1};  // muted text
  ImVec4 warn{0.98f, 0.62f, 0.30f, 1}; // bindings in conflict
  bool* confirm = nullptr;            // launcher setting: Circle confirms
  bool* rumble = nullptr;             // launcher setting: controller rumble
  bool pad_cancel = false;            // a fresh B on the pad this frame
  bool input_log = false;             // the wizard notes what happens on standard error
  std::function<void()> first_item_drawn;  // right after the item that takes the page's focus
  ImGuiID* fairy_slider = nullptr;    // receives the fairy speed slider's id
};

void draw_controls_page(Controls& working, BindingsEditor& ed, PadSetup& wizard, const ControlsPageEnv& env);

}  // namespace qvn
