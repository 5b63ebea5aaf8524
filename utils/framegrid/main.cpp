// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* framegrid: lays the numbered frames 000.png, 001.png, ... of the current
 * directory on a grid and writes the sheet to sprite.png.
 *
 *    framegrid              6 x 6 frames
 *    framegrid N            N x N
 *    framegrid W H          W columns, H rows
 *
 *    framegrid --help       this usage, in full (also -h)
 *    framegrid --version    the version
 *
 * Frame k goes to column k % W, row k / W. All frames must have the size of
 * 000.png. The sheet is 8-bit RGBA when the composite has alpha, else RGB.
 * Errors print one line on stderr and exit with status 1. */

#include <SDL.h>
#include <png.h>

#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../src/safe_write.h"
#include "../../src/tool_options.h"
#include "frame_checks.h"
#include "frame_decode.h"
#include "frame_png.h"

/* Set by the build; a build of this file on its own (the fuzz target) has
 * no version. */
#ifndef PROGBIND_FRAMEGRID_VERSION
#define PROGBIND_FRAMEGRID_VERSION "unknown"
#endif

/* The frame name holds three digits, so a sheet holds at most 1000 frames. */
static const int fg_max_frames = 1000;

static const Uint32 fg_rmask = 0x000000FF;
static const Uint32 fg_gmask = 0x0000FF00;
static const Uint32 fg_bmask = 0x00FF0000;
static const Uint32 fg_amask = 0xFF000000;

/* A frame declares its own size, and the image loader allocates that much
 * before it reads a pixel: a few bytes can ask for a hundred gigabytes.
 * Capping the address space at the machine's memory makes such a request
 * fail at once, whatever the system's overcommit policy. The cap is a
 * safeguard, so a system that refuses it is not an error. */
static void fg_limit_memory(void)
{
#ifndef FG_ASAN
   long pages = sysconf(_SC_PHYS_PAGES);
   long page_size = sysconf(_SC_PAGESIZE);
   struct rlimit rl;
   if (pages <= 0 || page_size <= 0 || getrlimit(RLIMIT_AS, &rl) != 0)
      return;
   rlim_t ram = (rlim_t)pages * (rlim_t)page_size;
   if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > ram) {
      rl.rlim_cur = ram;
      if (setrlimit(RLIMIT_AS, &rl) != 0)
         return;
   }
#endif
}

static void fg_warn(const char *doing)
{
   fprintf(stderr, "Warning: Write_png: could not %s\n", doing);
}

/* atoi's reading of a count (leading white space, sign, digits; 0 for no
 * number), saturating instead of overflowing. */
static int fg_parse_count(const char *s)
{
   long v = strtol(s, NULL, 10);
   if (v > INT_MAX)
      return INT_MAX;
   if (v < INT_MIN)
      return INT_MIN;
   return (int)v;
}

#ifdef FRAMEGRID_TEST_SEAMS
/* Test builds only: FRAMEGRID_TEST_SWAP names a file that replaces the
 * frame right after its checks, as a racing writer would, and
 * FRAMEGRID_TEST_REWRITE one whose bytes are written over the frame in
 * place. */
static void fg_swap_seam(const char *file)
{
   const char *swap = getenv("FRAMEGRID_TEST_SWAP");
   const char *rewrite = getenv("FRAMEGRID_TEST_REWRITE");
   if (swap != NULL && rename(swap, file) != 0)
      abort();
   if (rewrite != NULL) {
      char buf[4096];
      FILE *from = fopen(rewrite, "rb");
      FILE *to = fopen(file, "r+b");
      if (from == NULL || to == NULL)
         abort();
      for (size_t n; (n = fread(buf, 1, sizeof buf, from)) > 0;)
         if (fwrite(buf, 1, n, to) != n)
            abort();
      if (ferror(from) || fclose(from) != 0 || fclose(to) != 0)
         abort();
   }
}
#endif

/* Loads a frame so that its pixels are read as stored: PNGs with libpng,
 * other formats with the contained image loader. The frame is opened once,
 * and its checks and its decoding read that one open file, so nothing can
 * swap it between them (opening does not wait for a FIFO's writer). */
static SDL_Surface *fg_load_frame(const char *file)
{
   static const unsigned char png_sig[4] = {0x89, 'P', 'N', 'G'};
   unsigned char sig[4];
   struct stat st;
   int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0) {
      SDL_SetError("%s", strerror(errno));
      return NULL;
   }
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      SDL_SetError("not a regular file");
      return NULL;
   }
   FILE *fp = fdopen(fd, "rb");
   if (fp == NULL) {
      SDL_SetError("%s", strerror(errno));
      close(fd);
      return NULL;
   }
   if (fg_check_frame(fp, (long long)st.st_size) != 0) {
      fclose(fp);
      return NULL;
   }
#ifdef FRAMEGRID_TEST_SEAMS
   fg_swap_seam(file);
#endif
   if (fseeko(fp, 0, SEEK_SET) == 0 && fread(sig, 1, sizeof sig, fp) == sizeof sig &&
       memcmp(sig, png_sig, sizeof sig) == 0)
      return fg_read_png(fp);
   SDL_Surface *surface = fg_decode_contained(fp);
   if (fclose(fp) != 0 && surface != NULL) {
      SDL_SetError("%s", strerror(errno));
      fg_free_frame(surface);
      surface = NULL;
   }
   return surface;
}

/* Writes rows (h of them, w pixels each) as a PNG. Returns 0, or -1 after
 * a warning naming the step that failed. The sheet goes to a temporary
 * beside the file its name refers to and is renamed over that file only once
 * it is complete, so a failed export never truncates or destroys a file. */
static int write_png(const char *file_name, png_bytep *rows, int w, int h, int colortype, int bitdepth)
{
   /* Everything here is plain data: libpng's errors long-jump back into
    * this function. What changes after setjmp is volatile. */
   Sw_out out;
   png_structp png_ptr = NULL;
   png_infop info_ptr = NULL;
   const char *volatile doing = "open for writing";

   if (sw_begin(file_name, &out) != 0) {
      fg_warn(doing);
      return -1;
   }
   /* Refuse to replace a file the user cannot write, as opening it would. */
   if (sw_check(&out) != 0 || sw_open(&out) != 0)
      goto fail;

   doing = "create png write struct";
   png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
   if (png_ptr == NULL)
      goto fail;
   doing = "create png info struct";
   info_ptr = png_create_info_struct(png_ptr);
   if (info_ptr == NULL)
      goto fail;
   if (setjmp(png_jmpbuf(png_ptr)))
      goto fail;
   /* Any size PNG allows, not libpng's default cap of a million pixels a side. */
   png_set_user_limits(png_ptr, 0x7fffffff, 0x7fffffff);

   doing = "write png header";
   png_init_io(png_ptr, out.f);
   png_set_IHDR(png_ptr, info_ptr, (png_uint_32)w, (png_uint_32)h, bitdepth, colortype,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
   png_write_info(png_ptr, info_ptr);
   doing = "write png rows";
   png_write_image(png_ptr, rows);
   doing = "write png end";
   png_write_end(png_ptr, NULL);

   doing = "closing file";
   if (sw_finish(&out) != 0)
      goto fail;
   doing = "move file into place";
   if (sw_commit(&out) != 0)
      goto fail;
   png_destroy_write_struct(&png_ptr, &info_ptr);
   sw_end(&out);
   return 0;

fail:
   png_destroy_write_struct(&png_ptr, &info_ptr);
   /* Nothing is left behind before anything is printed. */
   sw_end(&out);
   fg_warn(doing);
   return -1;
}

/* Writes surface to file as 8-bit RGB, or RGBA when it has alpha. A surface
 * whose memory already holds that byte order is handed over as it is;
 * anything else is converted first. */
static int SavePNG(SDL_Surface *surface, const char *file)
{
   int ss_w = surface->w;
   int ss_h = surface->h;
   int alpha = surface->format->Amask != 0;
   int pixel_bits = alpha ? 32 : 24;
   Uint32 png_order = alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24;
   SDL_Surface *ss_surface = NULL;
   SDL_Surface *src = surface;
   SDL_Rect ss_rect = {0, 0, ss_w, ss_h};
   png_bytep *ss_rows = NULL;
   int locked = 0;
   int result = -1;

   if (surface->format->format != png_order) {
      ss_surface = SDL_CreateRGBSurface(0, ss_w, ss_h, pixel_bits, fg_rmask, fg_gmask, fg_bmask, fg_amask);
      if (ss_surface == NULL) {
         fg_warn("create conversion surface");
         return -1;
      }
      if (SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE) != 0 ||
          SDL_BlitSurface(surface, &ss_rect, ss_surface, NULL) != 0) {
         fg_warn("convert surface");
         goto done;
      }
      src = ss_surface;
   }

   ss_rows = (png_bytep *)malloc(sizeof *ss_rows * (size_t)ss_h);
   if (ss_rows == NULL) {
      fg_warn("allocate row table");
      goto done;
   }
   if (SDL_MUSTLOCK(src)) {
      if (SDL_LockSurface(src) != 0) {
         fg_warn("lock surface");
         goto done;
      }
      locked = 1;
   }
   /* Offsets in size_t: a large sheet's last row lies beyond INT_MAX bytes. */
   for (int k = 0; k < ss_h; k++)
      ss_rows[k] = (png_bytep)src->pixels + (size_t)k * (size_t)src->pitch;
   result = write_png(file, ss_rows, ss_w, ss_h, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8);

done:
   if (locked)
      SDL_UnlockSurface(src);
   free(ss_rows);
   SDL_FreeSurface(ss_surface);
   return result;
}

static const char fg_usage[] =
   "Usage: framegrid [COLUMNS [ROWS]]\n"
   "  or:  framegrid OPTION\n"
   "Read the frames 000.png, 001.png, ... of the current directory, lay them on a\n"
   "grid of COLUMNS x ROWS and write the sheet to sprite.png there.\n"
   "\n"
   "With no arguments, or more than two, the grid is 6 x 6; with one, it is\n"
   "COLUMNS x COLUMNS. A grid holds 1 to 1000 frames, and exactly that many are\n"
   "read. Frame k is placed at column k mod COLUMNS, row k div COLUMNS; every\n"
   "frame must have the size of 000.png. The sheet is an 8-bit RGB or RGBA PNG.\n"
   "\n"
   "  -h, --help     display this help and exit\n"
   "      --version  output version information and exit\n"
   "\n"
   "Exit status:\n"
   " 0  if OK,\n"
   " 1  if an error or warning was printed; sprite.png is then left as it was.\n";

static int fg_print(const char *text)
{
   if (fputs(text, stdout) < 0 || fflush(stdout) != 0) {
      fprintf(stderr, "ERROR %s:%d: Problem writing to standard output: %s\n", __FILE__, __LINE__,
              strerror(errno));
      return 1;
   }
   return 0;
}

/* --help and --version answer (no frame is read); any other argument keeps
 * its meaning as a count. Returns the exit status, or -1 when neither was
 * given. */
static int fg_info_option(int argc, char *argv[])
{
   switch (to_info_option(argc, argv)) {
   case to_help:
      return fg_print(fg_usage);
   case to_version:
      return fg_print("framegrid " PROGBIND_FRAMEGRID_VERSION "\n");
   default:
      return -1;
   }
}

/* The whole run; returns the exit status. Every path releases what it
 * acquired, so the run can also be driven in-process (the fuzz target). */
static int framegrid_main(int argc, char *argv[])
{
   int ws = 6, hs = 6;
   int nframes = 0;
   char file[8];
   SDL_Surface **load = NULL;
   SDL_Surface *temp = NULL;
   SDL_Surface *final = NULL;
   SDL_Surface *cell = NULL;
   SDL_Rect r = {0, 0, 0, 0};
   int status = 1;

   int info = fg_info_option(argc, argv);
   if (info >= 0)
      return info;
   if (argc == 2) {
      ws = hs = fg_parse_count(argv[1]);
   } else if (argc == 3) {
      ws = fg_parse_count(argv[1]);
      hs = fg_parse_count(argv[2]);
   }
   if (ws < 1 || hs < 1 || (long long)ws * hs > fg_max_frames) {
      fprintf(stderr, "ERROR %s:%d: Invalid grid of %d x %d frames: columns and rows must be at least 1 "
                      "and columns x rows at most %d (usage: framegrid [columns [rows]])\n",
              __FILE__, __LINE__, ws, hs, fg_max_frames);
      return 1;
   }
   nframes = ws * hs;
   fg_limit_memory();

   /* SDL would turn SIGINT and SIGTERM into events that nothing here reads,
    * so an interrupt would wait for the whole run: the signals stay ours,
    * and remove the sheet's temporary before they end the run. */
   sw_catch_signals();
   /* Surfaces need no display: the dummy driver keeps a headless build
    * machine (and any environment setting) from mattering. */
   if (!SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE) ||
       !SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE) ||
       SDL_Init(SDL_INIT_VIDEO) != 0) {
      fprintf(stderr, "ERROR %s:%d: Initializing SDL: %s\n", __FILE__, __LINE__, SDL_GetError());
      return 1;
   }

   load = (SDL_Surface **)calloc((size_t)nframes, sizeof *load);
   if (load == NULL) {
      fprintf(stderr, "ERROR %s:%d: Out of RAM\n", __FILE__, __LINE__);
      goto done;
   }

   for (int k = 0; k < nframes; k++) {
      /* k < 1000: three digits, seven characters and the terminator. */
      unsigned u = (unsigned)k;
      snprintf(file, sizeof file, "%u%u%u.png", u / 100 % 10, u / 10 % 10, u % 10);
      /* A reason left by an earlier call (even inside SDL) is not this frame's. */
      SDL_ClearError();
      if ((temp = fg_load_frame(file)) == NULL) {
         const char *why = SDL_GetError();
         fprintf(stderr, "ERROR %s:%d: Problem loading file '%s': %s\n", __FILE__, __LINE__, file,
                 why[0] != '\0' ? why : "the image loader gave no reason");
         goto done;
      }
      SDL_SetSurfaceBlendMode(temp, SDL_BLENDMODE_NONE);
      load[k] = temp;
      if (temp->w < 1 || temp->h < 1) {
         fprintf(stderr, "ERROR %s:%d: Problem loading file '%s': %s\n", __FILE__, __LINE__, file,
                 "the image has no pixels");
         goto done;
      }

      if (r.w == 0 && r.h == 0) {
         r.w = temp->w;
         r.h = temp->h;
      } else if (temp->w != r.w || temp->h != r.h) {
         fprintf(stderr, "ERROR %s:%d: File '%s' isn't of the same dimensions as the files before!\n",
                 __FILE__, __LINE__, file);
         goto done;
      }

      if (final == NULL) {
         long long sheet_w = (long long)r.w * ws;
         long long sheet_h = (long long)r.h * hs;
         /* Only an opaque RGB first frame arrives at 24 bits (a PNG of
          * colour type 2 without tRNS, or a loader result without colour
          * key) and gets an RGB composite; any other depth, transparency
          * in any form included, gets one with alpha. */
         int depth = temp->format->BitsPerPixel;
         if (depth != 24 && depth != 32)
            depth = 32;
         if (sheet_w > INT_MAX || sheet_h > INT_MAX)
            SDL_SetError("a sheet of %lld x %lld pixels is too large", sheet_w, sheet_h);
         else
            final = SDL_CreateRGBSurface(0, (int)sheet_w, (int)sheet_h, depth, fg_rmask, fg_gmask,
                                         fg_bmask, fg_amask);
         if (final == NULL) {
            fprintf(stderr, "ERROR %s:%d: Problem creating RGB Surface: %s\n", __FILE__, __LINE__,
                    SDL_GetError());
            goto done;
         }
         fg_keep_from_loader(final);
      }

      r.x = r.w * (k % ws);
      r.y = r.h * (k / ws);
      /* SDL's blit keeps only the low 16 bits of a destination's x and y:
       * the frame goes to a surface that starts at its cell instead. */
      cell = SDL_CreateRGBSurfaceWithFormatFrom((Uint8 *)final->pixels + (size_t)r.y * (size_t)final->pitch +
                                                   (size_t)r.x * final->format->BytesPerPixel,
                                                r.w, r.h, final->format->BitsPerPixel, final->pitch,
                                                final->format->format);
      if (cell == NULL || SDL_BlitSurface(temp, NULL, cell, NULL) != 0) {
         fprintf(stderr, "ERROR %s:%d: Problem blitting surface '%s' to final surface: %s\n", __FILE__,
                 __LINE__, file, SDL_GetError());
         goto done;
      }
      SDL_FreeSurface(cell);
      cell = NULL;
      fg_free_frame(temp);
      temp = NULL;
   }

   status = SavePNG(final, "sprite.png") == 0 ? 0 : 1;

done:
   SDL_FreeSurface(cell);
   fg_free_frame(temp);
   SDL_FreeSurface(final);
   free(load);
   SDL_Quit();
   return status;
}

#ifndef FRAMEGRID_NO_MAIN
int main(int argc, char *argv[])
{
   if (to_standard_fds() != 0)
      return 1;
   return framegrid_main(argc, argv);
}
#endif
