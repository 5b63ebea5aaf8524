/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Stand-in for SDL2main on Windows: a windowed-subsystem entry point that
 * hands the process arguments to SDL_main() and returns its status. */
#include <stdlib.h>
#include <windows.h>

#include "SDL_main.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmdline, int show)
{
    (void)instance;
    (void)prev;
    (void)cmdline;
    (void)show;
    return SDL_main(__argc, __argv);
}
