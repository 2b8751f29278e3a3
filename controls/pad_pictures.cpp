#include "controls/pad_pictures.h"

namespace qvn::pictures {
extern const unsigned char kPsFront[];
extern const std::size_t kPsFront_size;
extern const unsigned char kPsTop[];
extern const std::size_t kPsTop_size;
extern const unsigned char kXboxFront[];
extern const std::size_t kXboxFront_size;
extern const unsigned char kXboxTop[];
extern const std::size_t kXboxTop_size;
}  // namespace qvn::pictures

namespace qvn::padlayout {

PngBytes picture_png(Kind kind, View view) {
  using namespace qvn::pictures;
  if (kind == Kind::Xbox)
    return view == View::Front ? PngBytes{kXboxFront, kXboxFront_size}
                               : PngBytes{kXboxTop, kXboxTop_size};
  return view == View::Front ? PngBytes{kPsFront, kPsFront_size} : PngBytes{kPsTop, kPsTop_size};
}

Texture pad_tex(View view) {
  // Created on the first picture view, kept until exit; a failed load is not retried.
  static const auto textures = [] {
    struct Loaded {
      unsigned id[2][2] = {};
    } t;
    for (Kind k : {Kind::PlayStation, Kind::Xbox})
      for (View v : {View::Front, View::Top}) {
        PngBytes png = picture_png(k, v);
        t.id[static_cast<int>(k)][static_cast<int>(v)] = load_texture_mem(png.data, png.size).id;
      }
    return t;
  }();
  const Kind kind = current_kind();
  const Size size = picture_size(kind, view);
  return Texture{textures.id[static_cast<int>(kind)][static_cast<int>(view)], size.width,
                 size.height};
}

}  // namespace qvn::padlayout
