// Fuzz target: any input.ini text reads into a usable record, and what is written from it
// reads back to the same bindings and settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "controls/bindings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qvn;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Controls c = parse_controls(text);
  if (!(c.fairy_speed > 0)) std::abort();
  if (c.binds.size() != default_controls().binds.size()) std::abort();
  for (int tri : {c.touch_as_mouse, c.mouse_attacks})
    if (tri != kTriAuto && tri != kTriOn && tri != kTriOff) std::abort();

  // The speed is written with two decimals, so it settles after one round; the rest is exact.
  const Controls back = parse_controls(format_controls(c));
  if (back.binds != c.binds || back.touch_screen != c.touch_screen ||
      back.deck_trackpads != c.deck_trackpads || back.touch_as_mouse != c.touch_as_mouse ||
      back.mouse_attacks != c.mouse_attacks)
    std::abort();
  const std::string once = format_controls(back);
  if (format_controls(parse_controls(once)) != once) std::abort();
  return 0;
}
