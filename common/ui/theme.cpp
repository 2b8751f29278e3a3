/*
 * Maps a tone to its palette colour; kNormal and any unlisted value fall through to the style's
 * text colour.
 */
#include "common/ui/theme.h"

namespace qvn {

ImVec4 tone_colour(Tone t) {
  switch (t) {
    case Tone::kGood: return kGood;
    case Tone::kGold: return kGold;
    case Tone::kDim: return kDim;
    case Tone::kWarn: return kWarn;
    case Tone::kBad: return kBad;
    case Tone::kNormal: break;
  }
  return ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

}  // namespace qvn
