// What Dear ImGui's item hooks hand each label to (see imgui_hooks.cpp): set as the context's
// TestEngine pointer.
#pragma once

#include <imgui.h>

namespace qvn::ui {

class LabelWatcher {
 public:
  virtual void note(const char* label) = 0;
  // The item `id` labelled `label` was just drawn: Dear ImGui's last item is that item.
  virtual void placed(ImGuiID id, const char* label) = 0;

 protected:
  ~LabelWatcher() = default;
};

}  // namespace qvn::ui
