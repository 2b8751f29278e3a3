#include "controls/pad_pictures.h"

#include <SDL3/SDL.h>
#include <gtest/gtest.h>

namespace pl = qvn::padlayout;

namespace {

TEST(PadPictures, DecodeToTheLayoutSizes) {
  for (pl::Kind kind : {pl::Kind::kPlayStation, pl::Kind::kXbox})
    for (pl::View view : {pl::View::kFront, pl::View::kTop}) {
      const pl::PngBytes png = pl::picture_png(kind, view);
      ASSERT_GT(png.size, 8u);
      SDL_Surface* s = qvn::decode_png(png.data, png.size);
      ASSERT_NE(s, nullptr) << static_cast<int>(kind) << "/" << static_cast<int>(view);
      const pl::Size want = pl::picture_size(kind, view);
      EXPECT_EQ(s->w, want.width);
      EXPECT_EQ(s->h, want.height);
      SDL_DestroySurface(s);
    }
}

// A line drawing: mostly transparent, and every opaque pixel gold-coloured (no text, no fill of
// another colour). Gold here: red above green above blue.
TEST(PadPictures, GoldLinesOnTransparentBackground) {
  for (pl::Kind kind : {pl::Kind::kPlayStation, pl::Kind::kXbox})
    for (pl::View view : {pl::View::kFront, pl::View::kTop}) {
      const pl::PngBytes png = pl::picture_png(kind, view);
      SDL_Surface* s = qvn::decode_png(png.data, png.size);
      ASSERT_NE(s, nullptr);
      ASSERT_EQ(s->format, SDL_PIXELFORMAT_RGBA32);
      long transparent = 0, opaque = 0, off_colour = 0;
      for (int y = 0; y < s->h; ++y) {
        const auto* row = static_cast<const unsigned char*>(s->pixels) + y * s->pitch;
        for (int x = 0; x < s->w; ++x) {
          const unsigned char* p = row + 4 * x;
          if (p[3] == 0) ++transparent;
          if (p[3] > 128) {
            ++opaque;
            if (!(p[0] > p[1] && p[1] > p[2])) ++off_colour;
          }
        }
      }
      const long total = static_cast<long>(s->w) * s->h;
      EXPECT_GT(transparent, total / 2);
      EXPECT_GT(opaque, total / 100);
      EXPECT_EQ(off_colour, 0);
      SDL_DestroySurface(s);
    }
}

// Each control is drawn where its zone is: the highlight box holds drawn lines (a box over empty
// background means the drawing and the zone table have drifted apart).
TEST(PadPictures, EveryZoneBoxHoldsItsDrawnControl) {
  for (pl::Kind kind : {pl::Kind::kPlayStation, pl::Kind::kXbox}) {
    SDL_Surface* pic[2] = {};
    for (pl::View view : {pl::View::kFront, pl::View::kTop}) {
      const pl::PngBytes png = pl::picture_png(kind, view);
      pic[static_cast<int>(view)] = qvn::decode_png(png.data, png.size);
      ASSERT_NE(pic[static_cast<int>(view)], nullptr);
    }
    for (const pl::Zone& z : pl::zones(kind)) {
      SDL_Surface* s = pic[static_cast<int>(z.view)];
      long inside = 0, drawn = 0;
      for (int y = static_cast<int>(z.centre.y - z.half.y); y < z.centre.y + z.half.y; ++y)
        for (int x = static_cast<int>(z.centre.x - z.half.x); x < z.centre.x + z.half.x; ++x) {
          const auto* p = static_cast<const unsigned char*>(s->pixels) + y * s->pitch + 4 * x;
          ++inside;
          drawn += p[3] > 128;
        }
      EXPECT_GT(drawn * 100, inside * 4) << z.action << ": " << drawn << " of " << inside;
    }
    for (SDL_Surface* s : pic) SDL_DestroySurface(s);
  }
}

// Without a GL context nothing uploads: the textures stay 0 and the layout sizes still come back.
TEST(PadPictures, TextureWithoutGlIsZeroWithLayoutSize) {
  pl::set_current_kind(pl::Kind::kXbox);
  qvn::Texture t = pl::pad_tex(pl::View::kTop);
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.width, 666);
  EXPECT_EQ(t.height, 294);
  pl::set_current_kind(pl::Kind::kPlayStation);
  t = pl::pad_tex(pl::View::kFront);
  EXPECT_EQ(t.id, 0u);
  EXPECT_EQ(t.width, 1145);
  EXPECT_EQ(t.height, 717);
}

}  // namespace
