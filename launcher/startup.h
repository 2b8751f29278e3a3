// Start-up decisions read from the environment: console mode, scale, window size, the AppImage
// the launcher runs from.
#pragma once

#include <string>

namespace qvn {

// Under Steam on an X display, asks SDL for X11 first; true when it did.
bool steam_prefer_x11();

struct ConsoleMode {
  bool gamescope = false;
  bool steam = false;
};
ConsoleMode detect_console();

// The UI factor: 1.25 under gamescope or on a Steam Deck; under gamescope with the display's
// height known (in points), 1.25 per 800 lines (1 to 4); QVN_LAUNCHER_SCALE (0.5..4) when set.
float ui_factor(bool gamescope, int display_height = 0);

struct Size {
  int w = 0, h = 0;
};
// The largest window side taken from QVN_LAUNCHER_WINDOW when the display's size is unknown.
inline constexpr int kMaxWindowSide = 8192;

// The window size for content scale `cs`, UI factor `ui` and the display's usable bounds
// (0 when unknown); QVN_LAUNCHER_WINDOW replaces it when valid, cut to the display's whole
// bounds `display` when known.
Size window_size(float cs, float ui, Size usable, bool gamescope, Size display = {});
// Parses exactly "WxH" (decimal digits only) with W >= 320 and H >= 240, each side cut to
// kMaxWindowSide; false otherwise.
bool parse_window_env(const char* v, Size& out);

// APPIMAGE when it names an absolute path to a regular file, else empty. Inside a Flatpak the
// store updates the launcher: no AppImage, whatever the environment says.
std::string running_appimage();

}  // namespace qvn
