/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Test builds only (FRAMEGRID_TEST_SEAMS): FRAMEGRID_TEST_DECODE plants a
 * fault in the confined child, as a frame that subverts the image loader
 * would; FRAMEGRID_TEST_DECODE_FROM=K plants it only from the loader's K-th
 * request on (counting from 0). Included by frame_loader.cpp alone. */
#pragma once

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "frame_loader.h"

/* Reports as a child that decoded w x h pixels of `format` would, into
 * shared memory of `bytes` bytes. */
static void fg_planted_report(int w, int h, Uint32 format, long long bytes)
{
   Fg_report d;
   memset(&d, 0, sizeof d);
   d.ok = 1;
   d.w = w;
   d.h = h;
   d.format = format;
   if (ftruncate(fg_child_pixels_fd, (off_t)bytes) != 0 || write(fg_child_result_fd, &d, sizeof d) != (ssize_t)sizeof d)
      _exit(1);
   _exit(0);
}

/* Returns -1 when the planted fault ends the decoding with SDL's error text
 * set, 0 when there is none; most faults do not return. */
static int fg_planted_fault(int request)
{
   const char *what = getenv("FRAMEGRID_TEST_DECODE");
   const char *from = getenv("FRAMEGRID_TEST_DECODE_FROM");
   if (what == NULL || (from != NULL && request < atoi(from)))
      return 0;
   if (strcmp(what, "crash") == 0) {
      volatile int *nowhere = NULL;
      *nowhere = 1;
   }
   if (strcmp(what, "loop") == 0)
      for (volatile unsigned long spin = 0;; spin++)
         ;
   if (strcmp(what, "hog") == 0) {
      /* Small blocks: AddressSanitizer serves them from space it reserved
       * at start, where only the watch on resident memory sees them. */
      const size_t block = (size_t)64 << 10;
      for (size_t total = 0; total < (size_t)16 * (size_t)fg_decode_memory; total += block) {
         char *p = (char *)malloc(block);
         if (p == NULL) {
            SDL_OutOfMemory();
            return -1;
         }
         memset(p, 1, block);
      }
      SDL_SetError("the planted allocation was not stopped");
      return -1;
   }
   if (strcmp(what, "stall") == 0) {
      /* Fills the result pipe and waits there without computing. */
      static char junk[4096];
      for (;;)
         if (write(fg_child_result_fd, junk, sizeof junk) < 0)
            _exit(1);
   }
   if (strcmp(what, "open") == 0) {
      int fd = open("planted", O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0)
         (void)!write(fd, "planted\n", 8);
      SDL_SetError("the planted fault opened a file");
      return -1;
   }
   if (strcmp(what, "write") == 0) {
      /* Every descriptor but the child's own. */
      for (int fd = 0; fd < 64; fd++)
         if (fd < fg_child_frame_fd || fd > fg_child_result_fd)
            (void)!write(fd, "planted\n", 8);
      SDL_SetError("the planted fault wrote");
      return -1;
   }
   if (strcmp(what, "connect") == 0) {
      struct sockaddr_un addr;
      memset(&addr, 0, sizeof addr);
      addr.sun_family = AF_UNIX;
      strcpy(addr.sun_path, "listener");
      int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      if (fd >= 0 && connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0)
         (void)!write(fd, "planted\n", 8);
      SDL_SetError("the planted fault connected");
      return -1;
   }
   if (strcmp(what, "exec") == 0) {
      char sh[] = "/bin/sh", c[] = "-c", cmd[] = "echo planted > executed";
      char *argv[] = {sh, c, cmd, NULL};
      char *envp[] = {NULL};
      execve(sh, argv, envp);
      SDL_SetError("the planted fault could not execute");
      return -1;
   }
   if (strcmp(what, "map-exec") == 0) {
      /* Memory to run code written into it, fresh or made so. */
      void *fresh = mmap(NULL, 4096, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      void *made = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (fresh != MAP_FAILED || (made != MAP_FAILED && mprotect(made, 4096, PROT_READ | PROT_EXEC) == 0))
         SDL_SetError("the planted fault mapped executable memory");
      else
         SDL_SetError("the planted fault could not map executable memory");
      return -1;
   }
   /* A subverted loader's reports: a size past the limit whose pixel count
    * wraps to 0 in 32 bits, with shared memory that matches it; shared
    * memory smaller than the pixels claimed; a format never asked for. */
   if (strcmp(what, "lie-size") == 0)
      fg_planted_report(65536, 65536, SDL_PIXELFORMAT_RGBA32, 65536LL * 65536 * 4);
   if (strcmp(what, "lie-memory") == 0)
      fg_planted_report(5, 3, SDL_PIXELFORMAT_RGBA32, 5 * 3 * 4 - 1);
   if (strcmp(what, "lie-format") == 0)
      fg_planted_report(5, 3, SDL_PIXELFORMAT_ARGB8888, 5 * 3 * 4);
   return 0;
}
