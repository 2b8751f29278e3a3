#include "common/ui/theme.h"

namespace qvn {

void push_font(const FontAt& f) {
  ImFont* font = f.font ? f.font : ImGui::GetIO().FontDefault;
  const float size = f.font && f.size > 0 ? f.size : font ? font->LegacySize : 0.f;
  ImGui::PushFont(font, size);
}

}  // namespace qvn
