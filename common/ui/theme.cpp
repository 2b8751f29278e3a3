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

void push_font(const FontAt& f) {
  ImFont* font = f.font ? f.font : ImGui::GetIO().FontDefault;
  const float size = f.font && f.size > 0 ? f.size : font ? font->LegacySize : 0.f;
  ImGui::PushFont(font, size);
}

}  // namespace qvn
