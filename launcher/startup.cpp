#include "launcher/startup.h"

#include "common/numbers.h"
#include "common/settings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <strings.h>
#include <sys/stat.h>

namespace qvn {

bool steam_prefer_x11() {
  bool steam = env_on("SteamGameId") || env_on("SteamAppId") || env_on("SteamDeck");
  const char* drv = std::getenv("SDL_VIDEO_DRIVER");
  if (!steam || (drv && *drv) || !env_on("DISPLAY")) return false;
  ::setenv("SDL_VIDEO_DRIVER", "x11,wayland", 0);
  return true;
}

ConsoleMode detect_console() {
  ConsoleMode m;
  const char* desk = std::getenv("XDG_CURRENT_DESKTOP");
  m.gamescope = env_on("GAMESCOPE_WAYLAND_DISPLAY") || (desk && ::strcasecmp(desk, "gamescope") == 0);
  m.steam = env_on("SteamDeck") || env_on("SteamAppId") || env_on("SteamGameId");
  return m;
}

float ui_factor(bool gamescope, int display_height) {
  float ui = (gamescope || env_on("SteamDeck")) ? 1.25f : 1.0f;
  // On a television the launcher is read from a sofa: the scale follows the screen's height as
  // it is on the Deck (1.25 at 800 lines), from 1 up to 4.
  if (gamescope && display_height > 0) ui = std::clamp(1.25f * float(display_height) / 800.f, 1.0f, 4.0f);
  // A value counts only when all of it is a number ("abc", "2x", " 1" and "nan" count as
  // unset); it is then kept within 0.5 to 4.
  if (const char* v = std::getenv("QVN_LAUNCHER_SCALE"); v && *v && !std::isspace(static_cast<unsigned char>(*v))) {
    char* end = nullptr;
    const float f = std::strtof(v, &end);
    if (*end == '\0' && !std::isnan(f)) ui = f < 0.5f ? 0.5f : f > 4.0f ? 4.0f : f;
  }
  return ui;
}

bool parse_window_env(const char* v, Size& out) {
  if (!v) return false;
  const std::string_view text(v);
  int64_t w = 0, h = 0;
  size_t wn = 0, hn = 0;
  if (!leading_digits(text, w, wn) || wn >= text.size() || text[wn] != 'x') return false;
  const std::string_view rest = text.substr(wn + 1);
  if (!leading_digits(rest, h, hn) || hn != rest.size()) return false;  // nothing may follow
  if (w < 320 || h < 240) return false;
  out = {int(std::min<int64_t>(w, kMaxWindowSide)), int(std::min<int64_t>(h, kMaxWindowSide))};
  return true;
}

Size window_size(float cs, float ui, Size usable, bool gamescope, Size display) {
  Size sz{int(cs * 1040 * ui), int(cs * 660 * ui)};
  if (usable.w > 0 && usable.h > 0) {
    if (gamescope) {
      sz = usable;
    } else {
      if (sz.w > usable.w) sz.w = usable.w;
      if (sz.h > usable.h) sz.h = usable.h;
    }
  }
  // A size asked for through the environment is kept within the display (or, where that is
  // unknown, within what a GL driver can draw), however large the number.
  if (parse_window_env(std::getenv("QVN_LAUNCHER_WINDOW"), sz) && display.w > 0 && display.h > 0) {
    sz.w = std::min(sz.w, std::max(display.w, 320));
    sz.h = std::min(sz.h, std::max(display.h, 240));
  }
  return sz;
}

std::string running_appimage() {
  if (!flatpak_id().empty()) return {};
  const char* v = std::getenv("APPIMAGE");
  struct stat st;
  if (!v || v[0] != '/' || ::stat(v, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return v;
}

}  // namespace qvn
