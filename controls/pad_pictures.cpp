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
  if (kind == Kind::kXbox)
    return view == View::kFront ? PngBytes{kXboxFront, kXboxFront_size}
                               : PngBytes{kXboxTop, kXboxTop_size};
  return view == View::kFront ? PngBytes{kPsFront, kPsFront_size} : PngBytes{kPsTop, kPsTop_size};
}

Texture pad_tex(View view) {
  // A kind's two pictures are loaded the first time that kind is shown (a player with one kind
  // of controller never pays for the other's) and kept until exit; a failed load is not retried.
  static struct Loaded {
    bool kind[2] = {};
    unsigned id[2][2] = {};
  } textures;
  const Kind kind = current_kind();
  const int k = static_cast<int>(kind);
  if (!textures.kind[k]) {
    textures.kind[k] = true;
    for (View v : {View::kFront, View::kTop}) {
      PngBytes png = picture_png(kind, v);
      textures.id[k][static_cast<int>(v)] = load_texture_mem(png.data, png.size).id;
    }
  }
  const Size size = picture_size(kind, view);
  return Texture{textures.id[k][static_cast<int>(view)], size.width, size.height};
}

}  // namespace qvn::padlayout
