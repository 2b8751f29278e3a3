// The yardstick of the start-up benchmark: the least a program on the launcher's libraries does
// to show one frame. SDL 3 with video, a window of the launcher's size with an OpenGL 3.3 core
// context, Dear ImGui with its SDL 3 and OpenGL 3 backends and its built-in font, one frame of a
// window covering the display with a line of text, then quit. Exit code 0 after the frame, 1 when the window or context failed.
#include <SDL3/SDL.h>
#include <SDL3/SDL_opengl.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl3.h>
#include <imgui.h>

#include <cstdio>

int main(int, char**) {
  if (!SDL_Init(SDL_INIT_VIDEO)) {
    std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  // The launcher's window at a content scale of 1.
  SDL_Window* window = SDL_CreateWindow("bare window", 1040, 660, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE);
  SDL_GLContext gl = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!gl || !SDL_GL_MakeCurrent(window, gl)) {
    std::fprintf(stderr, "bare_window: %s\n", SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return 1;
  }
  SDL_GL_SetSwapInterval(1);

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplSDL3_InitForOpenGL(window, gl);
  ImGui_ImplOpenGL3_Init("#version 330");

  SDL_Event e;
  while (SDL_PollEvent(&e)) ImGui_ImplSDL3_ProcessEvent(&e);
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplSDL3_NewFrame();
  ImGui::NewFrame();
  // A window placed and sized up front is drawn on its first frame (one that fits itself to its
  // content is hidden on that frame, which would leave nothing to render).
  ImGui::SetNextWindowPos({0, 0});
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("bare", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::TextUnformatted("One frame.");
  ImGui::End();
  ImGui::Render();
  int w = 0, h = 0;
  SDL_GetWindowSizeInPixels(window, &w, &h);
  // Looked up in the context, as the launcher does: neither links libGL.
  using Viewport = void(APIENTRY*)(GLint, GLint, GLsizei, GLsizei);
  using ClearColour = void(APIENTRY*)(GLfloat, GLfloat, GLfloat, GLfloat);
  using Clear = void(APIENTRY*)(GLbitfield);
  auto viewport = reinterpret_cast<Viewport>(SDL_GL_GetProcAddress("glViewport"));
  auto clear_colour = reinterpret_cast<ClearColour>(SDL_GL_GetProcAddress("glClearColor"));
  auto clear = reinterpret_cast<Clear>(SDL_GL_GetProcAddress("glClear"));
  if (viewport && clear_colour && clear) {
    viewport(0, 0, w, h);
    clear_colour(0.09f, 0.09f, 0.11f, 1);
    clear(GL_COLOR_BUFFER_BIT);
  }
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
  SDL_GL_SwapWindow(window);

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();
  SDL_GL_DestroyContext(gl);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
