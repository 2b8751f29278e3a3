#include "common/ui/theme.h"

namespace qvn {

void push_font(ImFont* f) {
  if (!f) f = ImGui::GetIO().FontDefault;
  ImGui::PushFont(f, f ? f->LegacySize : 0.f);
}

}  // namespace qvn
