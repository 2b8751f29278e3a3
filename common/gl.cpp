/*
 * Looks the launcher's OpenGL entry points up through SDL into a local table and copies it into
 * the process-wide one only when every required entry was found, so a failed load leaves what gl()
 * returns unchanged.
 */
#include "common/gl.h"

#include <SDL3/SDL_video.h>

#include <type_traits>

namespace qvn {
namespace {
GlFns& table() {
  static GlFns fns;  // entry points are process-wide; looked up once the context exists
  return fns;
}
}  // namespace

const GlFns& gl() { return table(); }

bool load_gl(const char** missing) {
  GlFns f;
  bool ok = true;
  auto get = [&](auto& slot, const char* name, bool required) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(SDL_GL_GetProcAddress(name));
    // Only the first missing required name is reported; ReadPixels may stay null.
    if (!slot && required && ok) {
      ok = false;
      if (missing) *missing = name;
    }
  };
  get(f.GenTextures, "glGenTextures", true);
  get(f.DeleteTextures, "glDeleteTextures", true);
  get(f.BindTexture, "glBindTexture", true);
  get(f.TexParameteri, "glTexParameteri", true);
  get(f.PixelStorei, "glPixelStorei", true);
  get(f.TexImage2D, "glTexImage2D", true);
  get(f.Viewport, "glViewport", true);
  get(f.ClearColor, "glClearColor", true);
  get(f.Clear, "glClear", true);
  get(f.ReadPixels, "glReadPixels", false);
  if (ok) table() = f;
  return ok;
}

}  // namespace qvn
