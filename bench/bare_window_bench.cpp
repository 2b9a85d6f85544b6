// bench/bare_window_bench.cpp — a bare SDL2 + OpenGL 3 window of the Studio's size that clears
// itself once and then waits for events: the floor of start-up time, resident memory and idle CPU
// that any window on this GL driver pays. It prints when its first (cleared) frame was presented;
// with --first-frame it ends then. With --frame-per-key it clears and swaps the whole window once
// for every key pressed: the floor of a keystroke's cost on this driver. process_bench measures it
// beside the Studio.

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>

#include <cstdio>
#include <cstring>

#include "bench/process_start.h"

int main(int argc, char** argv) {
  const bool first_frame_only = argc == 2 && std::strcmp(argv[1], "--first-frame") == 0;
  const bool frame_per_key = argc == 2 && std::strcmp(argv[1], "--frame-per-key") == 0;
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "bare_window_bench: %s\n", SDL_GetError());
    return 1;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window = SDL_CreateWindow("bare window", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1440, 900,
                                        SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  SDL_GLContext context = window != nullptr ? SDL_GL_CreateContext(window) : nullptr;
  if (context == nullptr) {
    std::fprintf(stderr, "bare_window_bench: %s\n", SDL_GetError());
    return 1;
  }
  bool dirty = true, presented = false;
  for (SDL_Event event; true;) {
    if (dirty) {
      glClearColor(0.08f, 0.08f, 0.1f, 1.0f);
      glClear(GL_COLOR_BUFFER_BIT);
      SDL_GL_SwapWindow(window);
      dirty = false;
      if (!presented) {
        presented = true;
        std::printf("bare window: first presented frame %.0f ms after process start\n",
                    zv::bench::seconds_since_process_start() * 1000);
        std::fflush(stdout);
        if (first_frame_only) break;
      }
    }
    if (SDL_WaitEvent(&event) == 0) continue;
    if (event.type == SDL_QUIT) break;
    if (event.type == SDL_WINDOWEVENT || (frame_per_key && event.type == SDL_KEYDOWN)) dirty = true;
  }
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return 0;
}
