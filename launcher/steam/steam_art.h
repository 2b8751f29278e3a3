// Steam library artwork made from the dump's own pictures (sce_sys/pic0.png, the key art, and
// sce_sys/icon0.png, the icon with the title), as PNG files' bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvn::steam {

// Steam's sizes: portrait capsule, wide capsule, hero banner; the icon is square.
inline constexpr int kPortraitW = 600, kPortraitH = 900;
inline constexpr int kWideW = 920, kWideH = 430;
inline constexpr int kHeroW = 1920, kHeroH = 620;
inline constexpr int kIconSide = 256;

struct Artwork {
  std::string portrait, wide, hero, icon;  // PNG bytes; empty when the picture it needs is missing
  bool empty() const { return portrait.empty() && wide.empty() && hero.empty() && icon.empty(); }
};

// The key art scaled to cover each size and cropped at the centre; the capsules carry the icon
// centred on it. No key art: no hero and no capsules; no icon: no icon. A picture that cannot be
// read (not a regular file, not a PNG, larger than 8192 pixels a side) counts as missing.
// Any letter case of the file names matches. No SDL set-up needed.
Artwork make_artwork(const std::string& dump);

// Every picture made here carries a text chunk of ours right after its header, so a picture in
// Steam's grid folder tells whether this launcher wrote it or the player put their own there.
// `head` needs only the first kMarkedHead bytes of a file.
inline constexpr size_t kMarkedHead = 128;
bool made_by_us(std::string_view head);

// The artwork files in a Steam account's config/grid folder for a shortcut id.
std::string grid_portrait(uint32_t appid);
std::string grid_wide(uint32_t appid);
std::string grid_hero(uint32_t appid);
std::string grid_icon(uint32_t appid);

}  // namespace qvn::steam
