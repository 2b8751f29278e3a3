// GL textures made from pictures: the dump's pictures, the window icon, the controller pictures.
#pragma once

#include <cstddef>

struct SDL_Surface;
struct SDL_Window;

namespace qvn {

struct Texture {
  unsigned id = 0;  // 0: no texture
  int width = 0;
  int height = 0;
};

// Converts the surface to RGBA and uploads it; frees the surface. With a window the pixels also
// become its icon. A null surface or a side outside 1..8192 gives an empty Texture.
Texture upload_png(SDL_Surface* surface, SDL_Window* window = nullptr);
// Decodes a PNG held in memory and uploads it; an empty Texture when it does not decode.
Texture load_texture_mem(const unsigned char* data, std::size_t size);
// Decodes a PNG held in memory into an RGBA surface (nullptr when it does not decode).
SDL_Surface* decode_png(const unsigned char* data, std::size_t size);
// Reads a PNG file into an RGBA surface (nullptr when it cannot).
SDL_Surface* load_png_file(const char* path);
// Writes an RGBA surface as a PNG file; false with SDL's error set when it cannot.
[[nodiscard]] bool save_png_file(SDL_Surface* surface, const char* path);
void delete_texture(Texture& t);

}  // namespace qvn
