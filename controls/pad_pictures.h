// The four controller line drawings carried in the program, and their textures.
//
// Threads: the frame thread (textures need the GL context). A picture is decoded and uploaded
// once, the first time it is drawn: a few milliseconds.
#pragma once

#include <cstddef>

#include "controls/padlayout.h"
#include "common/texture.h"

namespace qvn::padlayout {

struct PngBytes {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

// The embedded PNG file of a picture.
PngBytes picture_png(Kind kind, View view);

// The current kind's texture for the view. The first call for a kind loads that kind's two
// pictures, each once; a picture that does not decode keeps id 0. The size is always the
// layout's picture size.
Texture pad_tex(View view);

}  // namespace qvn::padlayout
