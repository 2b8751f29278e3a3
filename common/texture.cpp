/*
 * Converts between PNG data, SDL surfaces and GL textures. from_png_image decodes a file or a
 * memory buffer through libpng's simplified API into an RGBA32 surface. upload_png repacks such a
 * surface when needed and uploads it through the gl() function table, and save_png_file writes a
 * surface out. upload_png takes ownership of its surface and destroys it on every path, while
 * save_png_file leaves the caller's surface alone. Errors are set through SDL_SetError.
 */
#include "common/texture.h"

#include "common/gl.h"

#include <SDL3/SDL.h>
#include <png.h>

#include <cstring>
#include <vector>

namespace qvn {
namespace {

// `img` must arrive zeroed, as both callers make it. A non-null `path` selects the file reader;
// otherwise `mem` and `size` are read. Each early exit after a successful begin calls
// png_image_free.
SDL_Surface* from_png_image(png_image& img, const void* mem, std::size_t size, const char* path) {
  img.version = PNG_IMAGE_VERSION;
  int begun = path ? png_image_begin_read_from_file(&img, path) : png_image_begin_read_from_memory(&img, mem, size);
  if (!begun) {
    SDL_SetError("png: %s", img.message);
    return nullptr;
  }
  // Set between begin and finish, so libpng converts any colour type and bit depth into 8-bit RGBA
  // as it reads.
  img.format = PNG_FORMAT_RGBA;
  // Checked before any allocation, so a header that claims huge dimensions never reaches
  // SDL_CreateSurface.
  if (img.width < 1 || img.height < 1 || img.width > 16384 || img.height > 16384) {
    png_image_free(&img);
    SDL_SetError("png: unsupported size %ux%u", img.width, img.height);
    return nullptr;
  }
  SDL_Surface* s = SDL_CreateSurface(int(img.width), int(img.height), SDL_PIXELFORMAT_RGBA32);
  if (!s) {
    png_image_free(&img);
    return nullptr;
  }
  if (!png_image_finish_read(&img, nullptr, s->pixels, s->pitch, nullptr)) {
    SDL_SetError("png: %s", img.message);
    SDL_DestroySurface(s);
    return nullptr;
  }
  return s;
}

// Uploads tightly packed RGBA rows as a linear-filtered, edge-clamped texture.
Texture upload_pixels(const unsigned char* pixels, int w, int h) {
  const GlFns& g = gl();
  if (!g.GenTextures) return {};
  GLuint id = 0;
  g.GenTextures(1, &id);
  g.BindTexture(GL_TEXTURE_2D, id);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  g.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Each row is w*4 bytes, always a multiple of 4, so alignment 4 reads the packed buffer without
  // skipping padding.
  g.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
  g.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  return {id, w, h};
}

}  // namespace

SDL_Surface* decode_png(const unsigned char* data, std::size_t size) {
  png_image img{};
  return from_png_image(img, data, size, nullptr);
}

SDL_Surface* load_png_file(const char* path) {
  png_image img{};
  return from_png_image(img, nullptr, 0, path);
}

bool save_png_file(SDL_Surface* surface, const char* path) {
  // SDL3's SDL_SetError returns false, so this line both sets the message and reports the failure.
  if (!surface) return SDL_SetError("no image");
  SDL_Surface* rgba = surface->format == SDL_PIXELFORMAT_RGBA32 ? surface
                                                                  : SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGBA32);
  if (!rgba) return false;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = unsigned(rgba->w);
  img.height = unsigned(rgba->h);
  img.format = PNG_FORMAT_RGBA;
  bool ok = png_image_write_to_file(&img, path, 0, rgba->pixels, rgba->pitch, nullptr) != 0;
  if (!ok) SDL_SetError("png: %s", img.message);
  // Only a converted copy is destroyed here.
  if (rgba != surface) SDL_DestroySurface(rgba);
  return ok;
}

Texture upload_png(SDL_Surface* surface, SDL_Window* window) {
  if (!surface) return {};
  if (surface->w < 1 || surface->h < 1 || surface->w > 8192 || surface->h > 8192) {
    SDL_DestroySurface(surface);
    return {};
  }
  // A decoded PNG is RGBA already, with tightly packed rows: it is uploaded as it stands, without
  // the two copies a conversion and a repacking would make of a picture of several MB.
  SDL_Surface* rgba = surface;
  if (surface->format != SDL_PIXELFORMAT_RGBA32) {
    rgba = SDL_ConvertSurface(surface, SDL_PIXELFORMAT_RGBA32);
    SDL_DestroySurface(surface);
    if (!rgba) return {};
  }
  const int w = rgba->w, h = rgba->h;
  const std::size_t row = std::size_t(w) * 4;
  std::vector<unsigned char> packed;
  const unsigned char* pixels = static_cast<const unsigned char*>(rgba->pixels);
  // When the pitch is not w*4, the rows are copied tightly. For w = 3 a row is 12 bytes, so a
  // pitch of 16 leads to a 12-bytes-per-row copy.
  if (std::size_t(rgba->pitch) != row) {
    packed.resize(row * std::size_t(h));
    for (int y = 0; y < h; ++y) std::memcpy(&packed[std::size_t(y) * row], pixels + std::size_t(y) * std::size_t(rgba->pitch), row);
    pixels = packed.data();
  }
  // The icon is taken from the surface before that surface is destroyed below.
  if (window) SDL_SetWindowIcon(window, rgba);
  const Texture t = upload_pixels(pixels, w, h);
  SDL_DestroySurface(rgba);
  return t;
}

Texture load_texture_mem(const unsigned char* data, std::size_t size) {
  return upload_png(decode_png(data, size));
}

void delete_texture(Texture& t) {
  if (t.id && gl().DeleteTextures) {
    GLuint id = t.id;
    gl().DeleteTextures(1, &id);
  }
  // Resetting to zeros makes a second call do nothing.
  t = {};
}

}  // namespace qvn
