/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Stand-in for SDL2's SDL_main.h on Windows: the program's main() is
 * compiled as SDL_main() and the real entry point lives in SDL2main. */
#ifndef SDL_main_h_
#define SDL_main_h_

#define SDL_MAIN_NEEDED
#define main SDL_main

#ifdef __cplusplus
extern "C" {
#endif
int SDL_main(int argc, char *argv[]);
#ifdef __cplusplus
}
#endif

#endif
