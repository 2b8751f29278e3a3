// The Display page's fixed choices and the rules between them, without drawing.
#pragma once

#include "common/i18n.h"
#include "common/platform.h"
#include "common/settings.h"

#include <array>
#include <string_view>

namespace qvn::display {

struct Choice {
  std::string_view value;  // as stored in Settings
  std::string_view label;  // as shown: an English literal (null-terminated), translated where drawn
};

inline constexpr std::array<Choice, 3> kRenderers{{
    {"auto", tr_noop("Auto")},
    {"gpu", platform::kPlatform.gpu_renderer_label},
    {"gl", "OpenGL"},
}};
inline constexpr std::array<Choice, 5> kRenderResolutions{{
    {"720p", "720p"},
    {"native", tr_noop("1080p (native)")},
    {"1440p", "1440p"},
    {"2160p", "4K"},
    {"window", tr_noop("Match window")},
}};
inline constexpr std::array<Choice, 5> kLanguages{{
    {"en", "English"},
    {"fr", "Fran\xc3\xa7" "ais"},
    {"es", "Espa\xc3\xb1" "ol"},
    {"de", "Deutsch"},
    {"it", "Italiano"},
}};
inline constexpr int kNativeResolution = 1;  // what an unknown render_res shows

struct Size {
  int width, height;
};
inline constexpr std::array<Size, 3> kWindowPresets{{{1280, 720}, {1600, 900}, {1920, 1080}}};

// The entry whose value equals `value`, or `fallback`.
template <size_t N>
int choice_index(const std::array<Choice, N>& list, std::string_view value, int fallback = 0) {
  for (size_t i = 0; i < N; ++i)
    if (list[i].value == value) return int(i);
  return fallback;
}

// The preset of exactly that size, or -1.
int preset_index(int width, int height);

// The window size fields after an edit: width 320..16384, height 180..16384.
void clamp_window_size(Settings& s);

}  // namespace qvn::display
