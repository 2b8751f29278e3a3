// The few OpenGL entry points the launcher calls itself (ImGui's renderer loads its own).
#pragma once

#include <SDL3/SDL_opengl.h>

namespace qvn {

struct GlFns {
  void (APIENTRY* GenTextures)(GLsizei, GLuint*) = nullptr;
  void (APIENTRY* DeleteTextures)(GLsizei, const GLuint*) = nullptr;
  void (APIENTRY* BindTexture)(GLenum, GLuint) = nullptr;
  void (APIENTRY* TexParameteri)(GLenum, GLenum, GLint) = nullptr;
  void (APIENTRY* PixelStorei)(GLenum, GLint) = nullptr;
  void (APIENTRY* TexImage2D)(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) = nullptr;
  void (APIENTRY* Viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
  void (APIENTRY* ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
  void (APIENTRY* Clear)(GLbitfield) = nullptr;
  void (APIENTRY* ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;  // screenshots only
};

// The entry points of the current context. Empty until load_gl succeeded.
const GlFns& gl();
// Looks the entry points up in the current context; false (with the first missing name in
// `missing`) when one of the nine that drawing needs is absent.
[[nodiscard]] bool load_gl(const char** missing);

}  // namespace qvn
