// What Dear ImGui's item hooks hand each label to (see imgui_hooks.cpp): set as the context's
// TestEngine pointer.
#pragma once

namespace qvn::ui {

class LabelWatcher {
 public:
  virtual void note(const char* label) = 0;

 protected:
  ~LabelWatcher() = default;
};

}  // namespace qvn::ui
