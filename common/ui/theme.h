// The launcher's palette: every colour a page or the frame draws with is named here.
#pragma once

#include "common/tone.h"

#include <imgui.h>

namespace qvn {

// Text.
inline constexpr ImVec4 kGold{0.92f, 0.72f, 0.38f, 1.f};
inline constexpr ImVec4 kDim{0.66f, 0.62f, 0.55f, 1.f};
inline constexpr ImVec4 kParchment{0.93f, 0.88f, 0.78f, 1.f};
inline constexpr ImVec4 kGood{0.55f, 0.85f, 0.45f, 1.f};
inline constexpr ImVec4 kWarn{0.98f, 0.62f, 0.30f, 1.f};
inline constexpr ImVec4 kBad{0.97f, 0.45f, 0.38f, 1.f};
inline constexpr ImVec4 kGoldDim{0.70f, 0.52f, 0.26f, 1.f};

// A tone's colour; kNormal is the style's own text colour.
ImVec4 tone_colour(Tone t);

// Gold lines: the side bar's current-entry mark, the icon frame, the title rule.
inline constexpr ImU32 kGoldLine = IM_COL32(235, 184, 97, 255);
inline constexpr ImU32 kGoldFrame = IM_COL32(235, 184, 97, 90);
inline constexpr ImU32 kGoldRule = IM_COL32(235, 184, 97, 200);
inline constexpr ImU32 kGoldRuleEnd = IM_COL32(235, 184, 97, 0);

// Panels: side bar and page, more opaque over the dump's picture.
inline constexpr ImVec4 kSideBarBg{0.03f, 0.02f, 0.02f, 0.35f};
inline constexpr ImVec4 kSideBarBgOverPicture{0.03f, 0.02f, 0.02f, 0.62f};
inline constexpr ImVec4 kPanelBg{0.05f, 0.04f, 0.035f, 0.6f};
inline constexpr ImVec4 kPanelBgOverPicture{0.05f, 0.04f, 0.035f, 0.78f};

// Background: the shade over the dump's picture, the gradient without one (corners clockwise
// from the top left), and the colour the window is cleared with.
inline constexpr ImU32 kPictureShade[4] = {IM_COL32(8, 6, 5, 70), IM_COL32(8, 6, 5, 30), IM_COL32(8, 6, 5, 110),
                                           IM_COL32(8, 6, 5, 150)};
inline constexpr ImU32 kBackdrop[4] = {IM_COL32(34, 24, 18, 255), IM_COL32(20, 15, 13, 255),
                                       IM_COL32(12, 10, 9, 255), IM_COL32(16, 12, 10, 255)};
inline constexpr ImVec4 kClearColour{0.09f, 0.09f, 0.11f, 1.f};

// The PLAY / STOP button.
inline constexpr ImVec4 kPlayButton{0.80f, 0.58f, 0.25f, 1};
inline constexpr ImVec4 kPlayButtonHovered{0.92f, 0.70f, 0.33f, 1};
inline constexpr ImVec4 kPlayButtonActive{0.98f, 0.78f, 0.40f, 1};
inline constexpr ImVec4 kPlayButtonText{0.12f, 0.07f, 0.03f, 1};

}  // namespace qvn
