#include "common/testing/imgui_frames.h"

#include <imgui_internal.h>

namespace qvn::test {
namespace {

ImGuiWindow* drawn_window(const char* name) {
  ImGuiWindow* w = ImGui::FindWindowByName(name);
  // Drawn on the last frame (Active) and on the one before (WasActive): on its first frame a
  // window only takes its place and its size, and its appearing focus would override the press.
  return w && w->Active && w->WasActive ? w : nullptr;
}

}  // namespace

ImGuiFrames::ImGuiFrames(float width, float height) : width_(width), height_(height) {
  ctx_ = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = {width, height};
  io.DeltaTime = 1.0f / 60;
  io.BackendFlags |= ImGuiBackendFlags_RendererHasTextures;  // the atlas builds itself; nothing draws
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableGamepad;
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
}

ImGuiFrames::~ImGuiFrames() { ImGui::DestroyContext(ctx_); }

void ImGuiFrames::run(const std::function<void()>& draw, int n) {
  ImGui::SetCurrentContext(ctx_);
  for (int i = 0; i < n; ++i) {
    ImGuiIO& io = ImGui::GetIO();
    ImGuiContext& g = *ctx_;
    // The pad's focus on the item, then its A for one frame: what the press does is the
    // launcher's own code. An A still down is let go first, a frame before the next press.
    if (a_down_) {
      io.AddKeyEvent(ImGuiKey_GamepadFaceDown, false);
      a_down_ = false;
    } else if (pending_ != 0) {
      g.NavWindow = pending_window_;
      g.NavId = pending_;
      g.NavLayer = ImGuiNavLayer_Main;
      g.NavCursorVisible = g.NavHighlightItemUnderNav = true;
      io.AddKeyEvent(ImGuiKey_GamepadFaceDown, true);
      a_down_ = true;
      pending_ = 0;
    }
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({width_, height_});
    ImGui::Begin(kPageWindow, nullptr, ImGuiWindowFlags_NoDecoration);
    draw();
    ImGui::End();
    ImGui::Render();
  }
}

bool ImGuiFrames::press(const char* window, const char* label) { return queue_press(window, nullptr, label); }

bool ImGuiFrames::press(const char* window, int pushed, const char* label) {
  return queue_press(window, &pushed, label);
}

bool ImGuiFrames::queue_press(const char* window, const int* pushed, const char* label) {
  ImGui::SetCurrentContext(ctx_);
  ImGuiWindow* w = drawn_window(window);
  if (!w) return false;
  const ImGuiID seed = pushed ? ImHashData(pushed, sizeof *pushed, w->ID) : w->ID;  // as PushID(int) makes it
  pending_window_ = w;
  pending_ = ImHashStr(label, 0, seed);
  return true;
}

bool ImGuiFrames::popup_open(const char* name) const {
  ImGui::SetCurrentContext(ctx_);
  const ImGuiContext& g = *ctx_;
  for (const ImGuiPopupData& p : g.OpenPopupStack)
    if (p.Window && p.Window->Name == std::string(name)) return true;
  return false;
}

}  // namespace qvn::test
