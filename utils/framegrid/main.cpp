// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* framegrid: lays the numbered frames 000.png, 001.png, ... of the current
 * directory on a grid and writes the sheet to sprite.png.
 *
 *    framegrid              6 x 6 frames
 *    framegrid N            N x N
 *    framegrid W H          W columns, H rows
 *
 *    framegrid -C DIR       the frames and sprite.png in DIR
 *    framegrid -o FILE      the sheet to FILE
 *    framegrid --depfile F  also a make rule of the sheet on the frames read
 *    framegrid --help       this usage, in full (also -h)
 *    framegrid --version    the version
 *
 * Frame k goes to column k % W, row k / W. All frames must have the size of
 * 000.png. The sheet is 8-bit RGBA as soon as any frame has alpha, else RGB.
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
#include "command_line.h"
#include "depfile.h"
#include "frame_checks.h"
#include "frame_decode.h"
#include "frame_png.h"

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

/* doing names the step, with %s standing for the sheet's file name where
 * the step is on the file; why is the reason. */
static void fg_warn(const char *doing, const char *file, const char *why)
{
   char step[128 + 4096];
   snprintf(step, sizeof step, doing, file);
   fprintf(stderr, "Warning: Write_png: could not %s: %s\n", step, why);
}

/* libpng's default handlers print to the standard error stream; a
 * comparison alone keeps quiet with these. */
static void fg_png_error(png_structp png, png_const_charp message)
{
   SDL_SetError("%s", message);
   png_longjmp(png, 1);
}

static void fg_png_warning(png_structp, png_const_charp)
{
}

#ifdef FRAMEGRID_TEST_SEAMS
/* Test builds only: FRAMEGRID_TEST_SWAP names a file that replaces the
 * frame right after its checks, as a racing writer would, and
 * FRAMEGRID_TEST_REWRITE one whose bytes are written over the frame in
 * place. */
static void fg_swap_seam(int dir, const char *file)
{
   const char *swap = getenv("FRAMEGRID_TEST_SWAP");
   const char *rewrite = getenv("FRAMEGRID_TEST_REWRITE");
   if (swap != NULL && renameat(AT_FDCWD, swap, dir, file) != 0)
      abort();
   if (rewrite != NULL) {
      char buf[4096];
      int fd = openat(dir, file, O_RDWR | O_CLOEXEC);
      FILE *from = fopen(rewrite, "rb");
      FILE *to = fd >= 0 ? fdopen(fd, "r+b") : NULL;
      if (from == NULL || to == NULL)
         abort();
      for (size_t n; (n = fread(buf, 1, sizeof buf, from)) > 0;)
         if (fwrite(buf, 1, n, to) != n)
            abort();
      if (ferror(from) || fclose(from) != 0 || fclose(to) != 0)
         abort();
   }
}

/* FRAMEGRID_TEST_EIO names a frame whose every read fails with EIO, as on a
 * failing disk: its descriptor is made one of /proc/self/mem, whose first
 * page is never mapped. */
static void fg_eio_seam(const char *file, int fd)
{
   const char *name = getenv("FRAMEGRID_TEST_EIO");
   if (name == NULL || strcmp(name, file) != 0)
      return;
   int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
   if (mem < 0 || dup3(mem, fd, O_CLOEXEC) < 0 || close(mem) != 0)
      abort();
}
#endif

/* A read of fp that failed, rather than a frame found wanting, is reported
 * as the system's reason. */
static int fg_read_failed(FILE *fp)
{
   if (!ferror(fp))
      return 0;
   SDL_SetError("%s", strerror(errno != 0 ? errno : EIO));
   return 1;
}

/* Loads a frame so that its pixels are read as stored: PNGs with libpng,
 * other formats with the contained image loader. The frame is opened once,
 * and its checks and its decoding read that one open file, so nothing can
 * swap it between them (opening does not wait for a FIFO's writer).
 * *open_errno is the reason the frame could not be opened, else 0. */
static SDL_Surface *fg_load_frame(int dir, const char *file, int *open_errno)
{
   static const unsigned char png_sig[4] = {0x89, 'P', 'N', 'G'};
   unsigned char sig[4];
   struct stat st;
   /* Links followed as outputs follow them: a frame planted in a shared
    * directory is not read through another user's link. */
   int fd = sw_open_input(dir, file);
   *open_errno = fd < 0 ? errno : 0;
   if (fd < 0) {
      SDL_SetError("%s", strerror(*open_errno));
      return NULL;
   }
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      SDL_SetError("not a regular file");
      return NULL;
   }
#ifdef FRAMEGRID_TEST_SEAMS
   fg_eio_seam(file, fd);
#endif
   FILE *fp = fdopen(fd, "rb");
   if (fp == NULL) {
      SDL_SetError("%s", strerror(errno));
      close(fd);
      return NULL;
   }
   /* The checks report a failed read with its reason themselves. */
   if (fg_check_frame(fp, (long long)st.st_size) != 0) {
      fclose(fp);
      return NULL;
   }
   errno = 0;
#ifdef FRAMEGRID_TEST_SEAMS
   fg_swap_seam(dir, file);
#endif
   if (fseeko(fp, 0, SEEK_SET) == 0 && fread(sig, 1, sizeof sig, fp) == sizeof sig &&
       memcmp(sig, png_sig, sizeof sig) == 0)
      return fg_read_png(fp);
   if (fg_read_failed(fp)) {
      fclose(fp);
      return NULL;
   }
   SDL_Surface *surface = fg_decode_contained(fp);
   if (fclose(fp) != 0 && surface != NULL) {
      SDL_SetError("%s", strerror(errno));
      fg_free_frame(surface);
      surface = NULL;
   }
   return surface;
}

/* Where the encoder's bytes go: the stream (none for a comparison alone),
 * and the output's current file, read alongside while the two agree. */
typedef struct Fg_sink_ {
   FILE *f;
   int old;     /* the current file, or -1 */
   int differs; /* set once they differ, or from the start without a file */
   int err;     /* the reason a write failed, else 0 */
} Fg_sink;

/* Writes as libpng's own stream writer does, and compares the bytes with
 * the current file until they differ; a comparison alone stops there. */
static void fg_sink_write(png_structp png, png_bytep data, size_t n)
{
   Fg_sink *sink = (Fg_sink *)png_get_io_ptr(png);
   unsigned char old[65536];
   if (sink->f != NULL && fwrite(data, 1, n, sink->f) != n) {
      sink->err = errno;
      png_error(png, "Write Error");
   }
   while (!sink->differs && n > 0) {
      ssize_t got = read(sink->old, old, n < sizeof old ? n : sizeof old);
      sink->differs = got <= 0 || memcmp(old, data, (size_t)got) != 0;
      if (got > 0) {
         data += got;
         n -= (size_t)got;
      }
   }
   if (sink->f == NULL && sink->differs)
      png_error(png, "the sheet differs");
}

/* The stream is flushed, and checked, when the output is finished. */
static void fg_sink_flush(png_structp)
{
}

/* Encodes rows (h of them, w pixels each) as a PNG into sink. Returns 0, or
 * -1 when libpng raised an error, the end of a comparison included; *doing
 * names the step reached. A comparison alone keeps libpng quiet. */
static int fg_encode_png(Fg_sink *sink, png_bytep *rows, int w, int h, int colortype, int bitdepth,
                         const char **doing)
{
   /* Everything here is plain data: libpng's errors long-jump back into
    * this function. What changes after setjmp is volatile. */
   int quiet = sink->f == NULL;
   const char *volatile step = "create png write struct";
   volatile int ok = 0;
   png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, quiet ? fg_png_error : NULL,
                                             quiet ? fg_png_warning : NULL);
   png_infop info = NULL;

   if (png != NULL) {
      step = "create png info struct";
      info = png_create_info_struct(png);
   }
   if (info != NULL && setjmp(png_jmpbuf(png)) == 0) {
      png_set_write_fn(png, sink, fg_sink_write, fg_sink_flush);
      /* Any size PNG allows, not libpng's default cap of a million pixels a side. */
      png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
      step = "write png header";
      png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, bitdepth, colortype, PNG_INTERLACE_NONE,
                   PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
      png_write_info(png, info);
      step = "write png rows";
      png_write_image(png, rows);
      step = "write png end";
      png_write_end(png, NULL);
      ok = 1;
   }
   png_destroy_write_struct(&png, &info);
   *doing = step;
   return ok ? 0 : -1;
}

/* The output's current file, open for reading, when it is a regular file;
 * else -1. */
static int fg_open_current(const Sw_out *out)
{
   struct stat st;
   if (!out->exists || !S_ISREG(out->st.st_mode))
      return -1;
   int fd = openat(out->dir, out->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
      (void)close(fd); /* only read */
      fd = -1;
   }
   return fd;
}

/* 1 when the encoder wrote all of the current file and it has no more. */
static int fg_same_to_the_end(const Fg_sink *sink)
{
   unsigned char more;
   return !sink->differs && read(sink->old, &more, 1) == 0;
}

/* Writes rows (h of them, w pixels each) as a PNG. Returns 0, or -1 after
 * a warning naming the step that failed. The sheet goes to a temporary
 * beside the file its name refers to and is renamed over that file only once
 * it is complete, so a failed export never truncates or destroys a file. A
 * file that already holds exactly this PNG is left untouched: the encoding
 * is compared with it as it is written, so the sheet is encoded once and
 * held in memory no more than before. */
static int write_png(const char *file_name, png_bytep *rows, int w, int h, int colortype, int bitdepth)
{
   Sw_out out;
   const char *doing = "open %s for writing";
   const char *compared;
   int ok = 0, same = 0, err = 0;

   if (sw_begin(file_name, &out) != 0) {
      fg_warn(doing, file_name, strerror(errno));
      return -1;
   }
   Fg_sink sink = {NULL, fg_open_current(&out), 0, 0};
   sink.differs = sink.old < 0;
   /* Refuse to replace a file the user cannot write, as opening it would,
    * unless it already holds this very sheet and needs no writing. */
   if (sw_check(&out) != 0 || sw_open(&out) != 0) {
      err = errno;
      same = !sink.differs && fg_encode_png(&sink, rows, w, h, colortype, bitdepth, &compared) == 0 &&
             fg_same_to_the_end(&sink);
   } else {
      sink.f = out.f;
      ok = fg_encode_png(&sink, rows, w, h, colortype, bitdepth, &doing) == 0;
      /* A failed write's reason, else whatever libpng ran out of. */
      err = sink.err != 0 ? sink.err : errno;
      same = ok && fg_same_to_the_end(&sink);
      if (ok && !same) {
         doing = "close %s";
         ok = sw_finish(&out) == 0;
         err = errno;
      }
      if (ok && !same) {
         doing = "move %s into place";
         ok = sw_commit(&out) == 0;
         err = errno;
      }
   }
   if (sink.old >= 0)
      (void)close(sink.old); /* only read */
   /* Nothing is left behind before anything is printed: an identical
    * sheet's temporary goes too. */
   sw_end(&out);
   if (same || ok)
      return 0;
   fg_warn(doing, file_name, strerror(err));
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
         fg_warn("create conversion surface", file, SDL_GetError());
         return -1;
      }
      if (SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_NONE) != 0 ||
          SDL_BlitSurface(surface, &ss_rect, ss_surface, NULL) != 0) {
         fg_warn("convert surface", file, SDL_GetError());
         goto done;
      }
      src = ss_surface;
   }

   ss_rows = (png_bytep *)malloc(sizeof *ss_rows * (size_t)ss_h);
   if (ss_rows == NULL) {
      fg_warn("allocate row table", file, strerror(errno));
      goto done;
   }
   if (SDL_MUSTLOCK(src)) {
      if (SDL_LockSurface(src) != 0) {
         fg_warn("lock surface", file, SDL_GetError());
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

/* The composite holds its pixels in memory of framegrid's own, in the byte
 * order PNG stores and without row padding, so that it can gain an alpha
 * channel in place. Creates a w x h composite, RGBA when alpha is set, else
 * RGB, all zero; returns NULL with SDL's error text set on failure. */
static SDL_Surface *fg_composite_create(int w, int h, int alpha)
{
   int bytes = alpha ? 4 : 3;
   if ((long long)w * bytes > INT_MAX) {
      SDL_OutOfMemory();
      return NULL;
   }
   SDL_Surface *composite = SDL_CreateRGBSurfaceWithFormatFrom(
      NULL, w, h, bytes * 8, w * bytes, alpha ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
   if (composite == NULL)
      return NULL;
   composite->pixels = calloc((size_t)w * (size_t)bytes, (size_t)h);
   if (composite->pixels == NULL) {
      SDL_FreeSurface(composite);
      SDL_OutOfMemory();
      return NULL;
   }
   return composite;
}

static void fg_composite_free(SDL_Surface *composite)
{
   if (composite != NULL)
      free(composite->pixels);
   SDL_FreeSurface(composite);
}

/* Turns an RGB composite into RGBA: every pixel keeps its colour and gets
 * alpha 255. The memory grows by a third instead of being copied (a large
 * block is moved by remapping its pages), so the run still needs one
 * composite plus one frame. Returns 0, or -1 with SDL's error text set and
 * *composite as it was. */
static int fg_composite_add_alpha(SDL_Surface **composite)
{
   SDL_Surface *rgb = *composite;
   size_t n = (size_t)rgb->w * (size_t)rgb->h;
   if ((long long)rgb->w * 4 > INT_MAX) {
      SDL_OutOfMemory();
      return -1;
   }
   SDL_Surface *rgba = SDL_CreateRGBSurfaceWithFormatFrom(NULL, rgb->w, rgb->h, 32, rgb->w * 4,
                                                          SDL_PIXELFORMAT_RGBA32);
   if (rgba == NULL)
      return -1;
   Uint8 *p = (Uint8 *)realloc(rgb->pixels, n * 4);
   if (p == NULL) {
      SDL_FreeSurface(rgba);
      SDL_OutOfMemory();
      return -1;
   }
   /* From the last pixel back: each pixel's new place starts at or after its
    * old one, beyond every pixel still to be moved. */
   for (size_t i = n; i-- > 0;) {
      Uint8 r = p[3 * i], g = p[3 * i + 1], b = p[3 * i + 2];
      p[4 * i] = r;
      p[4 * i + 1] = g;
      p[4 * i + 2] = b;
      p[4 * i + 3] = 0xFF;
   }
   rgba->pixels = p;
   rgb->pixels = NULL;
   SDL_FreeSurface(rgb);
   *composite = rgba;
   return 0;
}

/* The article before a count of at most 1000 read aloud: "an" before eight,
 * eleven, eighteen, eighty... and eight hundred..., else "a". */
static const char *fg_article(int n)
{
   return n == 8 || n == 11 || n == 18 || (n >= 80 && n < 90) || (n >= 800 && n < 900) ? "an" : "a";
}

/* The whole run; returns the exit status. Every path releases what it
 * acquired, so the run can also be driven in-process (the fuzz target). */
static int framegrid_run(const Fg_options *opt)
{
   int ws = opt->columns, hs = opt->rows;
   int nframes = 0;
   int open_errno = 0;
   char file[8];
   SDL_Surface **load = NULL;
   SDL_Surface *temp = NULL;
   SDL_Surface *final = NULL;
   SDL_Surface *cell = NULL;
   SDL_Rect r = {0, 0, 0, 0};
   int status = 1;
   int frames_dir = AT_FDCWD;
   char *depfile = NULL;
   size_t depfile_len = 0;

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
   /* Before anything large exists: each frame's child is forked from it. */
   fg_loader_start();
   /* Surfaces need no display: the dummy driver keeps a headless build
    * machine (and any environment setting) from mattering. */
   if (!SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE) ||
       !SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE) ||
       SDL_Init(SDL_INIT_VIDEO) != 0) {
      fprintf(stderr, "ERROR %s:%d: Initializing SDL: %s\n", __FILE__, __LINE__, SDL_GetError());
      fg_loader_stop();
      return 1;
   }

   /* The rule is made before any frame is read, so that a name it cannot
    * hold is refused at once. */
   if (opt->depfile != NULL &&
       fg_depfile_text(opt->depfile, opt->depfile_target, opt->directory, nframes, &depfile, &depfile_len) != 0)
      goto done;
   /* Search permission is all that reading the frames needs. */
   if (opt->directory != NULL &&
       (frames_dir = open(opt->directory, O_PATH | O_DIRECTORY | O_CLOEXEC)) < 0) {
      fprintf(stderr, "ERROR %s:%d: Problem opening directory '%s': %s\n", __FILE__, __LINE__, opt->directory,
              strerror(errno));
      goto done;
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
      if ((temp = fg_load_frame(frames_dir, file, &open_errno)) == NULL) {
         const char *why = SDL_GetError();
         char grid[96] = "";
         /* A missing frame most often means a grid other than the one meant. */
         if (open_errno == ENOENT && nframes == 1)
            snprintf(grid, sizeof grid, " (a 1 x 1 grid reads 000.png)");
         else if (open_errno == ENOENT)
            snprintf(grid, sizeof grid, " (%s %d x %d grid reads 000.png to %03d.png)", fg_article(ws), ws, hs,
                     nframes - 1);
         fprintf(stderr, "ERROR %s:%d: Problem loading file '%s': %s%s\n", __FILE__, __LINE__, file,
                 why[0] != '\0' ? why : "the image loader gave no reason", grid);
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
         fprintf(stderr, "ERROR %s:%d: File '%s' isn't of the same dimensions as the files before! "
                         "(%s is %d x %d pixels, 000.png is %d x %d)\n",
                 __FILE__, __LINE__, file, file, temp->w, temp->h, r.w, r.h);
         goto done;
      }

      /* Only an opaque RGB frame arrives at 24 bits (a PNG of colour type 2
       * without tRNS, or a loader result without colour key); any other
       * depth, transparency in any form included, has alpha. The composite
       * is RGB until a frame with alpha comes. */
      int alpha = temp->format->BitsPerPixel != 24;
      if (final == NULL) {
         long long sheet_w = (long long)r.w * ws;
         long long sheet_h = (long long)r.h * hs;
         if (sheet_w > INT_MAX || sheet_h > INT_MAX)
            SDL_SetError("a sheet of %lld x %lld pixels is too large", sheet_w, sheet_h);
         else
            final = fg_composite_create((int)sheet_w, (int)sheet_h, alpha);
         if (final == NULL) {
            fprintf(stderr, "ERROR %s:%d: Problem creating RGB Surface: %s\n", __FILE__, __LINE__,
                    SDL_GetError());
            goto done;
         }
      } else if (alpha && final->format->Amask == 0) {
         if (fg_composite_add_alpha(&final) != 0) {
            fprintf(stderr, "ERROR %s:%d: Problem creating RGB Surface: %s\n", __FILE__, __LINE__,
                    SDL_GetError());
            goto done;
         }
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

   status = SavePNG(final, opt->sheet) == 0 ? 0 : 1;
   if (status == 0 && depfile != NULL)
      status = fg_write_depfile(opt->depfile, depfile, depfile_len) == 0 ? 0 : 1;

done:
   if (frames_dir != AT_FDCWD)
      (void)close(frames_dir); /* only searched */
   free(depfile);
   SDL_FreeSurface(cell);
   fg_free_frame(temp);
   fg_composite_free(final);
   free(load);
   SDL_Quit();
   fg_loader_stop();
   return status;
}

/* The whole run, options included. */
static int framegrid_main(int argc, char *argv[])
{
   Fg_options opt;
   int status = fg_parse_command_line(argc, argv, &opt);
   if (status < 0)
      status = framegrid_run(&opt);
   fg_free_options(&opt);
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
