/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's checks of a frame before it is decoded. */
#pragma once

#include <cstdio>

/* The most pixels a frame may have, in any shape: 4096 x 4096. A sprite
 * frame needs far fewer, and a frame of this size of any format loads in a
 * few seconds and a few hundred megabytes, so a hostile frame held to it
 * ends in seconds too. */
static const long long fg_max_frame_pixels = 4096LL * 4096;

/* The largest frame file: a 4096 x 4096 frame of every format fits (text
 * PNM, the widest coding, takes at most 12 bytes a pixel), and the checks'
 * walks over chunks and blocks stay well under a second. */
static const long long fg_max_frame_bytes = 256LL << 20;

/* Checks the frame open as f, of `size` bytes, before it is decoded: the
 * header of its format must describe an image the file can hold and a frame
 * may have, so that a hostile frame is refused before its surface is
 * allocated. A check that cannot read what it needs refuses the frame.
 * Returns 0 when the file is sound; otherwise sets SDL's error text and
 * returns -1. Reads f's descriptor by offset: f's own position and buffer
 * are left as they are. */
int fg_check_frame(FILE *f, long long size);
