/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's checks of a frame before it is decoded. */
#pragma once

/* Checks a frame before it is decoded: it must open (else the system's
 * reason is the error), be a regular file (a FIFO would block the reader for
 * good), and the header of its format must describe an image the file can
 * hold, so that a hostile frame is refused before its surface is allocated.
 * Returns 0 when the file is sound or is left for the decoder to judge;
 * otherwise sets SDL's error text and returns -1. */
int fg_check_frame(const char *file);
