/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's contained image loader: frames that libpng does not read are
 * decoded in a child process with limits. */
#pragma once

#include <SDL.h>

#include <cstdio>

/* FG_ASAN: built with AddressSanitizer, which reserves far more address space
 * than it uses, so limits on address space take another form. */
#if defined(__SANITIZE_ADDRESS__)
#define FG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FG_ASAN 1
#endif
#endif

/* Decodes the frame open as fp (from its start) with the image loader, in a
 * child process that a crash, a limit reached or a time-out ends without
 * harm. The pixels come back through shared memory as an 8-bit RGB surface
 * when the loader's result has 24 bits a pixel, else as an 8-bit RGBA one;
 * a colour key becomes alpha 0 with the pixel's own colour. Returns NULL
 * with SDL's error text set to the reason on failure. fp stays open. */
SDL_Surface *fg_decode_contained(FILE *fp);

/* Keeps a large surface (the composite) out of the loader's child process:
 * the child never reads it, and sharing it would make every later write to
 * it copy its pages. */
void fg_keep_from_loader(SDL_Surface *surface);

/* Undoes fg_keep_from_loader. The advice splits the memory's mapping in
 * parts, and a mapping in parts cannot grow in place. */
void fg_share_with_loader(SDL_Surface *surface);

/* Frees a frame from fg_decode_contained or any other surface. */
void fg_free_frame(SDL_Surface *frame);
