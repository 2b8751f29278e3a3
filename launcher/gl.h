// The few OpenGL entry points the launcher calls itself (ImGui's renderer loads its own).
#pragma once

#include <SDL3/SDL_opengl.h>

namespace qvn {

struct GlFns {
  PFNGLGENTEXTURESPROC GenTextures = nullptr;
  PFNGLDELETETEXTURESPROC DeleteTextures = nullptr;
  PFNGLBINDTEXTUREPROC BindTexture = nullptr;
  PFNGLTEXPARAMETERIPROC TexParameteri = nullptr;
  PFNGLPIXELSTOREIPROC PixelStorei = nullptr;
  PFNGLTEXIMAGE2DPROC TexImage2D = nullptr;
  PFNGLVIEWPORTPROC Viewport = nullptr;
  PFNGLCLEARCOLORPROC ClearColor = nullptr;
  PFNGLCLEARPROC Clear = nullptr;
  PFNGLREADPIXELSPROC ReadPixels = nullptr;  // only needed for screenshots
};

// The entry points of the current context. Empty until load_gl succeeded.
const GlFns& gl();
// Looks the entry points up in the current context; false (with the first missing name in
// `missing`) when one of the nine that drawing needs is absent.
bool load_gl(const char** missing);

}  // namespace qvn
