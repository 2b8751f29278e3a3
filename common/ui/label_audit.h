// The labels Dear ImGui is given, watched for the language check of the input log: a label with
// words that did not come from trl() (no "###") is one a translation cannot reach, unless its
// text is itself a translation (a choice shown with tr()).
//
// Dear ImGui calls its item hooks for every labelled item while a watcher is set on the context;
// with none set (the launcher's usual run) they cost a test of one flag.
#pragma once

#include "common/ui/label_watcher.h"
#include "common/ui/layout_audit.h"

#include <string>
#include <unordered_set>
#include <vector>

struct ImGuiContext;

namespace qvn::ui {

class LabelAudit final : public LabelWatcher {
 public:
  // Watches the labels of `ctx` (the current context when null) until stop() or destruction;
  // stop before the context is destroyed, while it is the current one.
  void start(ImGuiContext* ctx = nullptr);
  void stop();
  LabelAudit() = default;
  LabelAudit(const LabelAudit&) = delete;
  LabelAudit& operator=(const LabelAudit&) = delete;
  ~LabelAudit() { stop(); }

  // Called by the item hook with each label; also for the titles of the windows drawn.
  void note(const char* label) override;
  // Called by the item hook with each item: goes to the layout check.
  void placed(ImGuiID id, const char* label) override { layout.placed(id, label); }
  // Notes the titles of the windows drawn this frame (after the frame's last window).
  void note_window_titles();
  // The labels with words not from trl() seen since the last call, each once.
  std::vector<std::string> take();

  // The layout check of the same items (cut or covered).
  LayoutAudit layout;

 private:
  ImGuiContext* ctx_ = nullptr;
  std::unordered_set<std::string> seen_;
  std::vector<std::string> found_;
};

}  // namespace qvn::ui
