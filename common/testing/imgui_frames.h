// Dear ImGui without a window, for tests of what a page or a dialog does: a context of its own,
// frames run by hand, and an item pressed by its label as the pad presses it: the pad's focus
// put on it, then A, through Dear ImGui's own navigation.
//
//   test::ImGuiFrames ui;
//   ui.run([&] { draw_history_list(list, ctx, user, saves, false); });
//   ui.press(trl("Restore saves##history"), trl("Restore all"));
//   ui.run(draw, 2);                           // pressed within these two frames
#pragma once

#include <imgui.h>

struct ImGuiWindow;

#include <functional>
#include <string>

namespace qvn::test {

// The full-size window every frame draws into.
inline constexpr const char* kPageWindow = "page";

class ImGuiFrames {
 public:
  explicit ImGuiFrames(float width = 1280, float height = 800);
  ~ImGuiFrames();
  ImGuiFrames(const ImGuiFrames&) = delete;
  ImGuiFrames& operator=(const ImGuiFrames&) = delete;

  // Runs `n` frames, each drawing `draw` inside the window kPageWindow, which fills the display.
  void run(const std::function<void()>& draw, int n = 1);

  // Presses the item `label` of the window `window` (kPageWindow or a
  // popup's name as it was opened); both as the code names them, trl() included. `pushed` is an integer pushed
  // with ImGui::PushID around the item, when there is one. The press happens within the next
  // two frames (an A still down from the press before is let go first). False when the window
  // was not drawn on both of the last two frames (on its first it only takes its place).
  bool press(const char* window, const char* label);
  bool press(const char* window, int pushed, const char* label);
  // Whether the popup `name` was open after the last frame.
  bool popup_open(const char* name) const;

 private:
  bool queue_press(const char* window, const int* pushed, const char* label);

  ImGuiContext* ctx_ = nullptr;
  float width_, height_;
  ImGuiID pending_ = 0;                      // the item the next frame presses
  ImGuiWindow* pending_window_ = nullptr;
  bool a_down_ = false;                      // the A let go on the frame after
};

}  // namespace qvn::test
