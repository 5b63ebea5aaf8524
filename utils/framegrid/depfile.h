/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's depfile: one make rule, "SHEET: FRAME FRAME ...", naming the
 * frames a run read, in the form make, Ninja and CMake's DEPFILE read. */
#pragma once

#include <cstddef>

/* The rule of target on the frames 000.png, 001.png, ... (frames of them)
 * in dir (NULL for the current directory), every name escaped for make, in
 * new memory: *text, *len bytes. Returns 0, or -1 after an error message. */
int fg_depfile_text(const char *depfile, const char *target, const char *dir, int frames, char **text,
                    size_t *len);

/* Puts text in place as depfile, through the safe replacement the sheet
 * goes through; a depfile that already holds exactly text is left
 * untouched. Returns 0, or -1 after an error message. */
int fg_write_depfile(const char *depfile, const char *text, size_t len);
