#include "common/ui/label_audit.h"

#include <imgui_internal.h>

#include <cctype>
#include <cstring>
#include <string_view>

namespace qvn::ui {
namespace {

// Two letters in a row: a word a player reads (not a number, a "%d", a symbol).
bool has_words(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (std::isalpha(static_cast<unsigned char>(text[i])) && std::isalpha(static_cast<unsigned char>(text[i + 1])))
      return true;
  return false;
}

}  // namespace

void LabelAudit::start(ImGuiContext* ctx) {
  ctx_ = ctx ? ctx : ImGui::GetCurrentContext();
  ctx_->TestEngine = this;
  ctx_->TestEngineHookItems = true;
}

void LabelAudit::stop() {
  // A context already destroyed is not touched (Dear ImGui leaves none current then).
  if (!ctx_ || ImGui::GetCurrentContext() != ctx_) {
    ctx_ = nullptr;
    return;
  }
  if (ctx_->TestEngine == this) {
    ctx_->TestEngine = nullptr;
    ctx_->TestEngineHookItems = false;
  }
  ctx_ = nullptr;
}

void LabelAudit::note(const char* label) {
  // (Dear ImGui's implicit "Debug##Default" window takes what is drawn outside any window.)
  if (!label || std::strstr(label, "###") || std::strcmp(label, "Debug##Default") == 0) return;
  const std::string_view whole(label);
  const std::string_view visible = whole.substr(0, whole.find("##"));
  if (!has_words(visible) || !seen_.emplace(visible).second) return;
  found_.emplace_back(visible);
}

void LabelAudit::note_window_titles() {
  if (!ctx_) return;
  for (ImGuiWindow* w : ctx_->Windows)
    if (w->Active && !w->Hidden && !(w->Flags & ImGuiWindowFlags_NoTitleBar) && !(w->Flags & ImGuiWindowFlags_ChildWindow))
      note(w->Name);
}

std::vector<std::string> LabelAudit::take() {
  std::vector<std::string> out;
  out.swap(found_);
  return out;
}

}  // namespace qvn::ui
