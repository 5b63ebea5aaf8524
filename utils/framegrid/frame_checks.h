/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's checks of a frame before it is decoded. */
#pragma once

#include <cstdio>

/* The most pixels a frame the image loader reads may have: the largest
 * texture common GL drivers take is 16384 pixels a side. */
static const long long fg_max_frame_pixels = 16384LL * 16384;

/* Checks the frame open as f, of `size` bytes, before it is decoded: the
 * header of its format must describe an image the file can hold, so that a
 * hostile frame is refused before its surface is allocated. Returns 0 when
 * the file is sound or is left for the decoder to judge; otherwise sets
 * SDL's error text and returns -1. */
int fg_check_frame(FILE *f, long long size);
