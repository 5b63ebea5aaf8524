/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's reading of PNG frames, with libpng in framegrid's own process. */
#pragma once

#include <SDL.h>

#include <cstdio>

/* Reads a PNG from fp, which stands just past the signature's first four
 * bytes, into an 8-bit RGB surface when it is RGB without tRNS, else into an
 * 8-bit RGBA one. Samples are taken as stored (no gamma correction), tRNS
 * becomes alpha, and a 16-bit sample keeps its high byte, as independent
 * decoders read them. Closes fp. Returns NULL with SDL's error text set on
 * failure. */
SDL_Surface *fg_read_png(FILE *fp);
