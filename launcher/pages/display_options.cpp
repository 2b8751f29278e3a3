/*
 * Finds a window preset by exact width and height, and clamps a stored window size to between 320
 * by 180 and 16384 on each side.
 */
#include "launcher/pages/display_options.h"

#include <algorithm>

namespace qvn::display {

int preset_index(int width, int height) {
  for (size_t i = 0; i < kWindowPresets.size(); ++i)
    if (kWindowPresets[i].width == width && kWindowPresets[i].height == height) return int(i);
  return -1;
}

void clamp_window_size(Settings& s) {
  s.width = std::clamp(s.width, 320, 16384);
  s.height = std::clamp(s.height, 180, 16384);
}

}  // namespace qvn::display
