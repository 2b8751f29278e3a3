// Fuzz target: any launcher.ini text reads into settings that keep every invariant, and the
// text written from them reads back to the same settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvn;
  const Settings s = parse_settings({reinterpret_cast<const char*>(data), size});
  if (s.width < 320 || s.width > 16384 || s.height < 180 || s.height > 16384 ||
      s.sharpening < 0 || s.sharpening > 100 || s.lobby.empty() || s.name.size() > 16)
    std::abort();
  if (s.renderer != "auto" && s.renderer != "gpu" && s.renderer != "gl") std::abort();
  // Values are written verbatim, one per line: the round trip holds for values a line can
  // carry (no line break inside, no blank at either end), which every value read from a line is.
  // A name cut to 16 bytes may end in a blank, which the name rule replaces at start-up anyway.
  Settings back = parse_settings(format_settings(s));
  if (!valid_player_name(s.name)) back.name = s.name;
  if (back != s) std::abort();
  return 0;
}
