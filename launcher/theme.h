// The launcher's look: palette, ImGui theme, fonts.
#pragma once

#include <imgui.h>

namespace qvn {

inline constexpr ImVec4 kGold{0.92f, 0.72f, 0.38f, 1.f};
inline constexpr ImVec4 kDim{0.66f, 0.62f, 0.55f, 1.f};
inline constexpr ImVec4 kParchment{0.93f, 0.88f, 0.78f, 1.f};
inline constexpr ImVec4 kGood{0.55f, 0.85f, 0.45f, 1.f};
inline constexpr ImVec4 kWarn{0.98f, 0.62f, 0.30f, 1.f};
inline constexpr ImVec4 kBad{0.97f, 0.45f, 0.38f, 1.f};
inline constexpr ImVec4 kGoldDim{0.70f, 0.52f, 0.26f, 1.f};

struct Fonts {
  ImFont* body = nullptr;
  ImFont* title = nullptr;        // large title; null: use the body font
  ImFont* small_title = nullptr;  // side bar entries and PLAY; null: use the body font
};

// Dark colours with the launcher's palette and sizes, scaled by s.
void apply_theme(float s);
// Loads the body and title fonts from the first system font found, with ImGui's own as fallback.
Fonts load_fonts(float s);
// Pushes a font at the size it was loaded with (the body font when `f` is null).
void push_font(ImFont* f);

}  // namespace qvn
