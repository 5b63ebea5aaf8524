/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's loader process: started once, before the composite exists, it
 * forks a fresh, confined child for each frame that the image loader
 * decodes. What framegrid and the loader exchange, and the child's limits. */
#pragma once

#include <SDL.h>

#include <sys/types.h>

/* FG_ASAN: built with AddressSanitizer, which reserves far more address space
 * than it uses, so limits on address space take another form. */
#if defined(__SANITIZE_ADDRESS__)
#define FG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FG_ASAN 1
#endif
#endif

/* Test and fuzz builds shorten the limits. */
#ifndef FG_DECODE_CPU_SECONDS
#define FG_DECODE_CPU_SECONDS 5
#endif
#ifndef FG_DECODE_WALL_SECONDS
#define FG_DECODE_WALL_SECONDS 8
#endif
#ifndef FG_DECODE_MEMORY_MIB
#define FG_DECODE_MEMORY_MIB 1024
#endif

static const int fg_decode_cpu_seconds = FG_DECODE_CPU_SECONDS;
static const int fg_decode_wall_seconds = FG_DECODE_WALL_SECONDS;
static const long long fg_decode_memory = (long long)FG_DECODE_MEMORY_MIB << 20;

/* The descriptors a child holds while it decodes, and nothing else. */
enum { fg_child_frame_fd = 3, fg_child_pixels_fd = 4, fg_child_result_fd = 5 };

/* The loader's answer to one frame (and the child's report to the loader).
 * framegrid trusts none of it: the size, the format and the shared memory
 * are checked before the pixels are used. */
struct Fg_report {
   int ok;
   int w, h;
   Uint32 format;
   char why[256];
};

/* The loader process's whole life: serves requests on `sock` (a frame's
 * descriptor and a shared memory descriptor each) until framegrid closes
 * it, then exits. Never returns. */
[[noreturn]] void fg_loader_main(int sock, pid_t framegrid);
