/*
 * Turns a dump's key art and icon into Steam grid pictures as PNG bytes. load finds a file by any
 * letter case, reads it up to 64 MiB, decodes it and refuses a side over kMaxSide; cover scales
 * and centre-crops to each target size; overlay draws the icon onto the capsules; encode writes
 * the PNG and splices our tEXt chunk straight after the header chunk, which made_by_us later looks
 * for. Surface owns each surface so every early return frees it.
 */
#include "launcher/steam/steam_art.h"

#include "common/find_ci.h"
#include "common/read_file.h"
#include "common/texture.h"

#include <SDL3/SDL.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>

namespace qvn::steam {
namespace {

constexpr size_t kMaxPictureFile = size_t{64} << 20;
constexpr int kMaxSide = 8192;

// The PNG signature and the header chunk (13 bytes of data) come first in every PNG.
constexpr size_t kAfterHeader = 8 + 4 + 4 + 13 + 4;

// A tEXt chunk "Software" naming this launcher: length, type, keyword, NUL, text, CRC-32.
std::string our_mark() {
  const std::string body = std::string("tEXtSoftware", 12) + '\0' + "Vantorell launcher (Steam artwork)";
  std::string chunk;
  const auto be32 = [&chunk](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(char(v >> shift));
  };
  // The length counts keyword, NUL and text but not the 4-byte type "tEXt", hence the minus 4; the
  // CRC covers type and data.
  be32(uint32_t(body.size() - 4));
  chunk += body;
  be32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  return chunk;
}

// Copying is deleted so each surface is destroyed exactly once.
struct Surface {
  SDL_Surface* s = nullptr;
  explicit Surface(SDL_Surface* p = nullptr) : s(p) {}
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  ~Surface() {
    if (s) SDL_DestroySurface(s);
  }
};

SDL_Surface* load(const std::string& dump, const char* rel) {
  if (dump.empty()) return nullptr;
  const std::string path = find_ci(dump, rel);
  if (path.empty()) return nullptr;
  const FileText f = read_small_file(path, kMaxPictureFile);
  if (!f.ok) return nullptr;
  SDL_Surface* s = decode_png(reinterpret_cast<const unsigned char*>(f.text.data()), f.text.size());
  if (s && (s->w > kMaxSide || s->h > kMaxSide)) {
    SDL_DestroySurface(s);
    return nullptr;
  }
  return s;
}

// `src` scaled to cover w x h without distortion, centred, the overflow cropped equally.
SDL_Surface* cover(SDL_Surface* src, int w, int h) {
  SDL_Surface* dst = SDL_CreateSurface(w, h, SDL_PIXELFORMAT_RGBA32);
  if (!dst) return nullptr;
  // The larger ratio makes the source cover both sides. Example: 1920x1080 into 600x900 gives
  // scale 0.833, a source rectangle of 720x1080 starting at x 600.
  const double scale = std::max(double(w) / src->w, double(h) / src->h);
  SDL_Rect from;
  from.w = std::clamp(int(w / scale + 0.5), 1, src->w);
  from.h = std::clamp(int(h / scale + 0.5), 1, src->h);
  from.x = (src->w - from.w) / 2;
  from.y = (src->h - from.h) / 2;
  // With no blending the source's alpha is copied as is.
  SDL_SetSurfaceBlendMode(src, SDL_BLENDMODE_NONE);
  if (!SDL_BlitSurfaceScaled(src, &from, dst, nullptr, SDL_SCALEMODE_LINEAR)) {
    SDL_DestroySurface(dst);
    return nullptr;
  }
  return dst;
}

// `icon` fitted into `fraction` of `dst`'s smaller side, centred, drawn over it.
void overlay(SDL_Surface* dst, SDL_Surface* icon, float fraction) {
  // Example: a 512x512 icon on 600x900 at fraction 0.8 gives scale 0.9375, drawn 480x480 at (60,
  // 210).
  const double scale = fraction * std::min(double(dst->w) / icon->w, double(dst->h) / icon->h);
  SDL_Rect to;
  to.w = std::max(1, int(icon->w * scale));
  to.h = std::max(1, int(icon->h * scale));
  to.x = (dst->w - to.w) / 2;
  to.y = (dst->h - to.h) / 2;
  SDL_SetSurfaceBlendMode(icon, SDL_BLENDMODE_BLEND);
  SDL_BlitSurfaceScaled(icon, nullptr, dst, &to, SDL_SCALEMODE_LINEAR);
}

std::string encode(SDL_Surface* s) {
  if (!s) return {};
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = unsigned(s->w);
  img.height = unsigned(s->h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // The first call, with no buffer, only reports the size needed; the second writes into a buffer
  // of that size.
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, s->pixels, s->pitch, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, s->pixels, s->pitch, nullptr)) return {};
  out.resize(size);
  // Anything shorter cannot hold the signature and header chunk, so the mark has no place to go.
  if (out.size() < kAfterHeader) return {};
  out.insert(kAfterHeader, our_mark());
  return out;
}

std::string capsule(SDL_Surface* art, SDL_Surface* icon, int w, int h) {
  Surface c(cover(art, w, h));
  if (!c.s) return {};
  if (icon) overlay(c.s, icon, 0.8f);
  return encode(c.s);
}

}  // namespace

Artwork make_artwork(const std::string& dump) {
  Artwork a;
  Surface art(load(dump, "sce_sys/pic0.png"));
  Surface icon(load(dump, "sce_sys/icon0.png"));
  if (art.s) {
    a.portrait = capsule(art.s, icon.s, kPortraitW, kPortraitH);
    a.wide = capsule(art.s, icon.s, kWideW, kWideH);
    // The hero banner carries no icon.
    a.hero = capsule(art.s, nullptr, kHeroW, kHeroH);
  }
  if (icon.s) {
    Surface square(cover(icon.s, kIconSide, kIconSide));
    a.icon = encode(square.s);
  }
  return a;
}

bool made_by_us(std::string_view head) {
  static const std::string kMark = our_mark();
  // The mark is 4+12+1+34+4 = 55 bytes and ends at byte 88, inside the head callers read.
  static_assert(kAfterHeader + 4 + 12 + 1 + 34 + 4 <= kMarkedHead);
  return head.size() >= kAfterHeader + kMark.size() && head.substr(kAfterHeader, kMark.size()) == kMark &&
         head.substr(1, 3) == "PNG";
}

// Names are the decimal appid plus a suffix, e.g. 3000000000p.png.
std::string grid_portrait(uint32_t appid) { return std::to_string(appid) + "p.png"; }
std::string grid_wide(uint32_t appid) { return std::to_string(appid) + ".png"; }
std::string grid_hero(uint32_t appid) { return std::to_string(appid) + "_hero.png"; }
std::string grid_icon(uint32_t appid) { return std::to_string(appid) + "_icon.png"; }

}  // namespace qvn::steam
