// Draws each embedded controller picture on the label background colour with its zones'
// highlight boxes, outlines and anchor dots over it, so the placement can be checked by eye.
//   pad_zone_overlay OUT_DIR [plain]
// writes OUT_DIR/{ps,xbox}_{front,top}.png; with "plain" only the pictures, without the zones.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "controls/pad_pictures.h"

namespace pl = qvn::padlayout;

namespace {

// Channels are floats for mixing in blend; a is the colour's own opacity, which blend scales by
// coverage.
struct Rgba {
  float r, g, b, a;  // 0..255
};

struct Image {
  int w = 0, h = 0;
  std::vector<unsigned char> px;  // RGBA

  // The weight is min(cover, 1) × a / 255, for example 0.5 × 110 / 255 ≈ 0.22. Pixels outside the
  // image or with no coverage are left as they are. The alpha byte is never touched, so it stays
  // as render set it.
  void blend(int x, int y, Rgba c, float cover) {
    if (x < 0 || y < 0 || x >= w || y >= h || cover <= 0) return;
    unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 4];
    const float a = std::min(cover, 1.f) * c.a / 255.f;
    p[0] = static_cast<unsigned char>(p[0] + (c.r - p[0]) * a);
    p[1] = static_cast<unsigned char>(p[1] + (c.g - p[1]) * a);
    p[2] = static_cast<unsigned char>(p[2] + (c.b - p[2]) * a);
  }
};

// Signed distance from (x, y) to a rounded box (negative inside).
float box_distance(float x, float y, const pl::Zone& z) {
  // The radius is capped at the smaller half extent. qx and qy measure how far the point lies past
  // the box's straight inner edges; outside, the length of their positive parts counts, and
  // inside, the larger negative part.
  const float r = std::min({z.rounding, z.half.x, z.half.y});
  const float qx = std::fabs(x - z.centre.x) - (z.half.x - r);
  const float qy = std::fabs(y - z.centre.y) - (z.half.y - r);
  const float ox = std::max(qx, 0.f), oy = std::max(qy, 0.f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.f) - r;
}

void draw_zone(Image& img, const pl::Zone& z) {
  const Rgba fill{250, 160, 60, 110}, outline{255, 200, 100, 255}, dot{179, 133, 66, 255};
  // Bounds are padded by 3 px so the outer half of the outline and its soft edge are drawn; blend
  // clips anything beyond the image.
  const int x0 = static_cast<int>(z.centre.x - z.half.x) - 3;
  const int x1 = static_cast<int>(z.centre.x + z.half.x) + 3;
  const int y0 = static_cast<int>(z.centre.y - z.half.y) - 3;
  const int y1 = static_cast<int>(z.centre.y + z.half.y) + 3;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      // d is sampled at pixel centres. The fill is full inside and fades over one pixel across the
      // edge, and the outline is full within 0.5 px of the edge and gone at 1.5 px.
      const float d = box_distance(x + 0.5f, y + 0.5f, z);
      img.blend(x, y, fill, 0.5f - d);
      img.blend(x, y, outline, 1.5f - std::fabs(d));  // 2 px, centred on the edge
    }
  for (int y = static_cast<int>(z.anchor.y) - 5; y <= static_cast<int>(z.anchor.y) + 5; ++y)
    for (int x = static_cast<int>(z.anchor.x) - 5; x <= static_cast<int>(z.anchor.x) + 5; ++x) {
      // The dot has a 3.5 px radius; the 11 by 11 loop covers it and its soft rim.
      const float d = std::hypot(x + 0.5f - z.anchor.x, y + 0.5f - z.anchor.y) - 3.5f;
      img.blend(x, y, dot, 0.5f - d);
    }
}

bool render(pl::Kind kind, pl::View view, const std::string& path, bool zones) {
  const pl::PngBytes png = pl::picture_png(kind, view);
  png_image in{};
  in.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&in, png.data, png.size)) {
    std::fprintf(stderr, "pad_zone_overlay: %s\n", in.message);
    return false;
  }
  // The format is set after begin_read so that finish_read converts to RGBA. PNG_IMAGE_SIZE
  // depends on the format, so it must come after this line.
  in.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pic(PNG_IMAGE_SIZE(in));
  if (!png_image_finish_read(&in, nullptr, pic.data(), 0, nullptr)) {
    std::fprintf(stderr, "pad_zone_overlay: %s\n", in.message);
    return false;
  }
  Image img;
  img.w = static_cast<int>(in.width);
  img.h = static_cast<int>(in.height);
  img.px.resize(pic.size());
  // Each pixel is blended over the opaque background by the picture's alpha, so the written image
  // is fully opaque.
  for (std::size_t i = 0; i < pic.size(); i += 4) {  // over the label background colour
    const float a = pic[i + 3] / 255.f;
    const unsigned char bg[3] = {40, 30, 21};
    for (int c = 0; c < 3; ++c)
      img.px[i + c] = static_cast<unsigned char>(bg[c] + (pic[i + c] - bg[c]) * a);
    img.px[i + 3] = 255;
  }
  if (zones)
    for (const pl::Zone& z : pl::zones(kind))
      if (z.view == view) draw_zone(img, z);

  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = static_cast<png_uint_32>(img.w);
  out.height = static_cast<png_uint_32>(img.h);
  out.format = PNG_FORMAT_RGBA;
  if (!png_image_write_to_file(&out, path.c_str(), 0, img.px.data(), 0, nullptr)) {
    std::fprintf(stderr, "pad_zone_overlay: %s: %s\n", path.c_str(), out.message);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pad_zone_overlay OUT_DIR [plain]\n");
    return 2;
  }
  const std::string dir = argv[1];
  // Zones are drawn unless the second argument is exactly "plain".
  const bool zones = !(argc > 2 && std::string(argv[2]) == "plain");
  bool ok = true;
  ok &= render(pl::Kind::kPlayStation, pl::View::kFront, dir + "/ps_front.png", zones);
  ok &= render(pl::Kind::kPlayStation, pl::View::kTop, dir + "/ps_top.png", zones);
  ok &= render(pl::Kind::kXbox, pl::View::kFront, dir + "/xbox_front.png", zones);
  ok &= render(pl::Kind::kXbox, pl::View::kTop, dir + "/xbox_top.png", zones);
  // Each picture is attempted even after a failure; the result is 1 if any failed and 2 for a
  // usage error.
  return ok ? 0 : 1;
}
