/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's contained image loader: frames that libpng does not read are
 * decoded by a loader process, each in a confined child of its own. */
#pragma once

#include <SDL.h>

#include <cstdio>

#include "frame_loader.h"

/* Starts the loader process. Called once a run, before the composite or any
 * frame exists, so that the loader is small and holds nothing of them. Also
 * restores SIGCHLD's default action, which an ignoring caller would have
 * left to framegrid (its children would then be reaped unseen). A loader
 * that cannot start is not an error here: every frame that needs it is
 * refused with the reason. */
void fg_loader_start(void);

/* Ends the loader process and waits for it; a run's last step. */
void fg_loader_stop(void);

/* Decodes the frame open as fp (from its start) with the image loader, in a
 * child process that a crash, a limit reached or a time-out ends without
 * harm. The pixels come back through shared memory as an 8-bit RGB surface
 * when the loader's result has 24 bits a pixel, else as an 8-bit RGBA one;
 * a colour key becomes alpha 0 with the pixel's own colour. Returns NULL
 * with SDL's error text set to the reason on failure. fp stays open. */
SDL_Surface *fg_decode_contained(FILE *fp);

/* Frees a frame from fg_decode_contained or any other surface. */
void fg_free_frame(SDL_Surface *frame);
