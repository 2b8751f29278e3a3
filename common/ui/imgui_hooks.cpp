// Dear ImGui's item hooks (it is built with IMGUI_ENABLE_TEST_ENGINE): each label, and the item
// it names, goes to the watcher set on the context, if any. Compiled into the imgui library itself.
#include "common/ui/label_watcher.h"

#include <imgui_internal.h>

void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID, const ImRect&, const ImGuiLastItemData*) {}
void ImGuiTestEngineHook_ItemInfo(ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
  if (!ctx || !ctx->TestEngine) return;
  auto* watcher = static_cast<qvn::ui::LabelWatcher*>(ctx->TestEngine);
  watcher->note(label);
  watcher->placed(id, label);
}
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }
