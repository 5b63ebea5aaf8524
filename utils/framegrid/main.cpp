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
#include <SDL_image.h>
#include <png.h>

#include <cctype>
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

/* AddressSanitizer reserves far more address space than it uses. */
#if defined(__SANITIZE_ADDRESS__)
#define FG_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FG_ASAN 1
#endif
#endif

/* Set by the build; a build of this file on its own (the fuzz target) has
 * no version. */
#ifndef PROGBIND_FRAMEGRID_VERSION
#define PROGBIND_FRAMEGRID_VERSION "unknown"
#endif

/* The frame name holds three digits, so a sheet holds at most 1000 frames. */
static const int fg_max_frames = 1000;

/* A PNG's image data is deflate-compressed, and deflate cannot expand data
 * by more than this factor: image data too short for the declared size is
 * refused before the loader allocates that size. */
static const long long fg_max_deflate_ratio = 1032;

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

static Uint32 fg_be32(const unsigned char *p)
{
   return (Uint32)p[0] << 24 | (Uint32)p[1] << 16 | (Uint32)p[2] << 8 | (Uint32)p[3];
}

static unsigned fg_be16(const unsigned char *p) { return (unsigned)p[0] << 8 | p[1]; }
static unsigned fg_le16(const unsigned char *p) { return (unsigned)p[1] << 8 | p[0]; }
static Uint32 fg_le32(const unsigned char *p)
{
   return (Uint32)p[3] << 24 | (Uint32)p[2] << 16 | (Uint32)p[1] << 8 | (Uint32)p[0];
}

/* Reads n bytes at offset off; 0 when all of them are there. */
static int fg_read_at(FILE *f, long long off, unsigned char *buf, size_t n)
{
   return off >= 0 && fseeko(f, (off_t)off, SEEK_SET) == 0 && fread(buf, 1, n, f) == n ? 0 : -1;
}

/* 1 when the last `window` bytes of the file (none before `from`) hold `mark`. */
static int fg_tail_has(FILE *f, long long size, long long from, const char *mark, size_t len, long long window)
{
   unsigned char buf[4096];
   long long start = size - window > from ? size - window : from;
   size_t n = size > start ? (size_t)(size - start) : 0;
   if (n > sizeof buf || fg_read_at(f, start, buf, n) != 0)
      return 0;
   for (size_t i = 0; i + len <= n; i++)
      if (memcmp(buf + i, mark, len) == 0)
         return 1;
   return 0;
}

/* Refuses a frame whose h rows of `row` units each are more than `capacity`
 * units of its file can encode; the loader judges a zero or negative size. */
static int fg_check_size(const char *format, long long w, long long h, long long row, long long capacity)
{
   if (w <= 0 || h <= 0 || row <= 0 || h <= capacity / row)
      return 0;
   SDL_SetError("%s data is too short for its declared %lld x %lld pixels", format, w, h);
   return -1;
}

static int fg_refuse(const char *why)
{
   SDL_SetError("%s", why);
   return -1;
}

/* The next number of a text header (PNM, XV, XPM) at *pos, after white
 * space and '#' comments, saturating at 10^9; -1 when there is none. */
static long long fg_text_number(const unsigned char *h, size_t n, size_t *pos)
{
   long long v = -1;
   while (*pos < n && (isspace(h[*pos]) || h[*pos] == '#'))
      if (h[(*pos)++] == '#')
         while (*pos < n && h[*pos] != '\n')
            ++*pos;
   for (; *pos < n && isdigit(h[*pos]); ++*pos)
      v = v < 0 ? h[*pos] - '0' : v < 100000000 ? v * 10 + (h[*pos] - '0') : 1000000000;
   return v;
}

/* An XPM of one character a pixel and at most 256 colours: the loader looks
 * each pixel's character up without checking that it names a colour, and
 * crashes on one that does not. Follows the loader's reading (the header
 * and colour strings up to their closing quote, then each row as w
 * characters and three more) through the whole file. */
static int fg_check_xpm_pixels(FILE *f, long long w, long long h, long long ncolors)
{
   unsigned char defined[256] = {0};
   int c = 0;
   if (fseeko(f, 0, SEEK_SET) != 0)
      return 0;
   for (long long line = 0; line < 1 + ncolors + h; line++) {
      while ((c = getc(f)) != EOF && c != '"')
         ;
      if (line <= ncolors) {
         if ((c = getc(f)) != EOF && c != '"' && line > 0)
            defined[c] = 1;
         while (c != EOF && c != '"')
            c = getc(f);
      } else {
         for (long long x = 0; x < w + 3 && c != EOF; x++)
            if ((c = getc(f)) != EOF && x < w && !defined[c])
               return fg_refuse("XPM pixel data names a colour it does not define");
      }
      if (c == EOF)
         return 0; /* the loader reports the early end */
   }
   return 0;
}

/* The checks of the formats other than PNG that the loader reads, tried in
 * the loader's own order, on the first n bytes h of a file of size bytes.
 * The loader accepts an image that ends early (it fills the rest in), and it
 * allocates the declared size before it reads a pixel: a file must hold the
 * whole image, and its bytes must be able to encode its declared size at the
 * format's densest coding. Codings with no such bound (SVG, TIFF, XCF, WebP,
 * RLE BMP, progressive or arithmetic JPEG) are left to the address-space cap. */
static int fg_check_format(FILE *f, long long size, const unsigned char *h, size_t n)
{
   unsigned char b[40];

   if (n >= 6 && fg_le16(h) == 0 && (fg_le16(h + 2) == 1 || fg_le16(h + 2) == 2) && fg_le16(h + 4) != 0) {
      /* ICO/CUR: the loader takes the first entry with the most colours. */
      const char *format = fg_le16(h + 2) == 1 ? "ICO" : "CUR";
      long long ofs = 0;
      for (unsigned i = 0, most = 0; i < fg_le16(h + 4); i++) {
         if (fg_read_at(f, 6 + 16 * (long long)i, b, 16) != 0)
            return 0;
         if ((b[2] ? b[2] : 256u) > most) {
            most = b[2] ? b[2] : 256u;
            ofs = fg_le32(b + 12);
         }
      }
      if (fg_read_at(f, ofs, b, 40) != 0 || fg_le32(b) != 40 || fg_le32(b + 16) != 0)
         return 0;
      long long w = (Sint32)fg_le32(b + 4), ht = (Sint32)fg_le32(b + 8) / 2, bpp = fg_le16(b + 14);
      long long colours = bpp <= 8 ? (fg_le32(b + 32) ? fg_le32(b + 32) : 1LL << bpp) : 0;
      if (bpp == 32) {
         SDL_SetError("%s with 32 bits per pixel (alpha) is not supported", format);
         return -1;
      }
      /* Colour rows, then mask rows, each padded to four bytes. */
      return fg_check_size(format, w, ht, (w * bpp + 31) / 32 * 4 + (w + 31) / 32 * 4,
                           size - ofs - 40 - 4 * colours);
   }
   if (n >= 30 && h[0] == 'B' && h[1] == 'M') {
      long long off = fg_le32(h + 10), w, ht, bpp, comp = 0;
      if (fg_le32(h + 14) == 12) {
         w = fg_le16(h + 18), ht = fg_le16(h + 20), bpp = fg_le16(h + 24);
      } else if (fg_le32(h + 14) >= 40 && n >= 34) {
         w = (Sint32)fg_le32(h + 18), ht = (Sint32)fg_le32(h + 22), bpp = fg_le16(h + 28);
         comp = fg_le32(h + 30);
      } else {
         return 0;
      }
      /* Uncompressed rows (padded to four bytes) are all there. Run-length
       * codes can skip any area in two bytes: those have no bound. */
      if (comp == 0 || comp == 3 || comp == 6)
         return fg_check_size("BMP", w, ht < 0 ? -ht : ht, (w * bpp + 31) / 32 * 4, size - off);
      return 0;
   }
   if (n >= 13 && (memcmp(h, "GIF87a", 6) == 0 || memcmp(h, "GIF89a", 6) == 0)) {
      /* The last block (a terminator) and the trailer end the file. */
      if (fg_read_at(f, size - 2, b, 2) != 0 || b[0] != 0 || b[1] != 0x3B)
         return fg_refuse("GIF file is truncated");
      /* As the loader does: skip to the first image descriptor, over
       * extensions (a label, then sub-blocks each led by its length) and
       * any other byte. */
      int c = 0;
      if (fseeko(f, 13 + ((h[10] & 0x80) ? 3LL << ((h[10] & 7) + 1) : 0), SEEK_SET) != 0)
         return 0;
      while ((c = getc(f)) != EOF && c != 0x2C)
         if (c == 0x21 && getc(f) != EOF)
            for (int len; (len = getc(f)) > 0;)
               if (fseeko(f, len, SEEK_CUR) != 0)
                  return 0;
      long long pos = ftello(f);
      if (c == EOF || pos < 0 || fread(b, 1, 9, f) != 9)
         return 0;
      /* An LZW code takes at least one bit and yields at most 4096 pixels. */
      return fg_check_size("GIF", fg_le16(b + 4), fg_le16(b + 6), fg_le16(b + 4), 8 * 4096 * (size - pos));
   }
   if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) {
      long long pos = 2, w = 0, ht = 0, block = 64;
      int sof = 0;
      /* Segments up to the first scan; each but a few gives its length. */
      for (;;) {
         if (fg_read_at(f, pos, b, 4) != 0)
            return fg_refuse("JPEG file is truncated");
         if (b[0] != 0xFF) { /* the decoder skips bytes up to a marker */
            pos++;
            continue;
         }
         if (b[1] == 0xDA)
            break;
         if (b[1] == 0xD9)
            return 0; /* no image: the loader says so */
         if (b[1] == 0xFF || b[1] == 0x01 || (b[1] >= 0xD0 && b[1] <= 0xD7)) {
            pos += b[1] == 0xFF ? 1 : 2;
            continue;
         }
         if (b[1] >= 0xC0 && b[1] <= 0xCF && b[1] != 0xC4 && b[1] != 0xC8 && b[1] != 0xCC) {
            unsigned char c[6 + 30];
            if (fg_read_at(f, pos + 4, c, 6) != 0 || c[5] == 0 || c[5] > 10 ||
                fg_read_at(f, pos + 10, c + 6, 3 * (size_t)c[5]) != 0)
               return 0;
            if (c[5] == 4)
               return fg_refuse("CMYK JPEG is not supported");
            sof = b[1], ht = fg_be16(c + 1), w = fg_be16(c + 3);
            /* The pixels one block of the most subsampled component covers. */
            int hmax = 1, vmax = 1, least = 16;
            for (int i = 0; i < c[5]; i++) {
               int hi = c[7 + 3 * i] >> 4, vi = c[7 + 3 * i] & 15;
               hmax = hi > hmax ? hi : hmax;
               vmax = vi > vmax ? vi : vmax;
               least = hi * vi < least ? hi * vi : least;
            }
            block = least > 0 ? (64 * hmax * vmax + least - 1) / least : 64;
         }
         pos += 2 + fg_be16(b + 2);
      }
      if (!fg_tail_has(f, size, pos, "\xFF\xD9", 2, 256))
         return fg_refuse("JPEG file is truncated");
      /* A sequential Huffman-coded block takes at least two bits (its DC
       * code and an end of block). Progressive and arithmetic coding have no
       * such bound. */
      if (sof == 0xC0 || sof == 0xC1)
         return fg_check_size("JPEG", w, ht, w, block * 4 * (size - pos));
      return 0;
   }
   if (n >= 32 && memcmp(h, "FORM", 4) == 0 && (memcmp(h + 8, "ILBM", 4) == 0 || memcmp(h + 8, "PBM ", 4) == 0)) {
      if (8 + (long long)fg_be32(h + 4) > size)
         return fg_refuse("LBM file is truncated");
      if (memcmp(h + 12, "BMHD", 4) != 0)
         return 0;
      /* The loader reads a chunky row as if padded to 16 pixels, not to 2. */
      if (h[8] == 'P' && fg_be16(h + 20) % 16 != 0)
         return fg_refuse("PBM (chunky LBM) whose width is not a multiple of 16 is not supported");
      /* At least w x planes bits a row; a ByteRun1 code of two bytes gives at most 128. */
      long long w = fg_be16(h + 20), planes = h[28] ? h[28] : 1;
      return fg_check_size("LBM", w, fg_be16(h + 22), (w * planes + 7) / 8, h[30] ? 64 * size : size);
   }
   if (n >= 128 && h[0] == 10 && h[1] == 5 && h[2] <= 1) {
      long long w = (long long)fg_le16(h + 8) - fg_le16(h + 4) + 1;
      long long ht = (long long)fg_le16(h + 10) - fg_le16(h + 6) + 1;
      long long bpl = fg_le16(h + 66) > (w * h[3] + 7) / 8 ? fg_le16(h + 66) : (w * h[3] + 7) / 8;
      /* A run of two bytes writes at most 63. */
      return fg_check_size("PCX", w, ht, bpl * h[65], (h[2] == 1 ? 32 : 1) * (size - 128));
   }
   if (n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && isspace(h[2])) {
      size_t pos = 2;
      long long w = fg_text_number(h, n, &pos), ht = fg_text_number(h, n, &pos);
      long long max = h[1] == '1' || h[1] == '4' ? 1 : fg_text_number(h, n, &pos);
      if (max < 0 || ++pos > n)
         return 0;
      /* Text samples take a digit and a separator; raw rows are exact. */
      static const long long row_units[6] = {1, 2, 6, 0, 1, 3};
      long long unit = row_units[h[1] - '1'] * (max > 255 ? 2 : 1);
      if (h[1] == '4')
         return fg_check_size("PNM", w, ht, (w + 7) / 8, size - (long long)pos);
      return fg_check_size("PNM", w, ht, w * unit, h[1] <= '3' ? size + 1 : size - (long long)pos);
   }
   if (strstr((const char *)h, "<svg") != NULL) {
      /* Vector art has no size bound; the document must be complete. */
      if (!fg_tail_has(f, size, 0, "</svg", 5, 4096) && !fg_tail_has(f, size, 0, "/>", 2, 4))
         return fg_refuse("SVG file is truncated");
      return 0;
   }
   if (n >= 8 && (memcmp(h, "II*\0", 4) == 0 || memcmp(h, "MM\0*", 4) == 0)) {
      /* The loader reads alpha premultiplied, and writes it back as it is. */
      int be = h[0] == 'M';
      long long ifd = be ? fg_be32(h + 4) : fg_le32(h + 4), spp = 1, photometric = -1, extras = 0, extra = -1;
      if (fg_read_at(f, ifd, b, 2) != 0)
         return 0;
      for (unsigned i = 0, count = be ? fg_be16(b) : fg_le16(b); i < count; i++) {
         if (fg_read_at(f, ifd + 2 + 12 * (long long)i, b, 12) != 0)
            return 0;
         unsigned tag = be ? fg_be16(b) : fg_le16(b), value = be ? fg_be16(b + 8) : fg_le16(b + 8);
         long long many = be ? fg_be32(b + 4) : fg_le32(b + 4);
         if (tag == 277)
            spp = value;
         else if (tag == 262)
            photometric = value;
         else if (tag == 338 && many > 0) {
            extras = many;
            if (many > 2 && fg_read_at(f, be ? fg_be32(b + 8) : fg_le32(b + 8), b + 8, 2) != 0)
               return 0;
            extra = be ? fg_be16(b + 8) : fg_le16(b + 8);
         }
      }
      if ((extras > 0 && (extra == 1 || extra == 2 || (extra == 0 && spp > 3))) ||
          (extras == 0 && spp == 4 && photometric == 2))
         return fg_refuse("TIFF with an alpha channel is not supported");
      return 0;
   }
   if (n >= 9 && memcmp(h, "/* XPM */", 9) == 0) {
      /* Every pixel is written as its characters-per-pixel characters. */
      const unsigned char *q = (const unsigned char *)memchr(h, '"', n);
      size_t pos = q != NULL ? (size_t)(q - h) + 1 : n;
      long long w = fg_text_number(h, n, &pos), ht = fg_text_number(h, n, &pos);
      long long ncolors = fg_text_number(h, n, &pos), cpp = fg_text_number(h, n, &pos);
      if (w <= 0 || ht <= 0 || cpp <= 0)
         return 0;
      if (fg_check_size("XPM", w, ht, w * cpp, size) != 0)
         return -1;
      return cpp == 1 && ncolors <= 256 ? fg_check_xpm_pixels(f, w, ht, ncolors) : 0;
   }
   if (n >= 7 && memcmp(h, "P7 332", 6) == 0) {
      size_t pos = 3;
      fg_text_number(h, n, &pos);
      long long w = fg_text_number(h, n, &pos), ht = fg_text_number(h, n, &pos);
      return fg_text_number(h, n, &pos) >= 0 ? fg_check_size("XV", w, ht, w, size - (long long)pos) : 0;
   }
   if (n >= 16 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WEBPVP8", 7) == 0) {
      if (8 + (long long)fg_le32(h + 4) > size)
         return fg_refuse("WebP file is truncated");
      return 0;
   }
   if (n >= 14 && memcmp(h, "qoif", 4) == 0) {
      if (fg_read_at(f, size - 8, b, 8) != 0 || memcmp(b, "\0\0\0\0\0\0\0\1", 8) != 0)
         return fg_refuse("QOI file is truncated");
      /* A run code of one byte repeats a pixel at most 62 times. */
      return fg_check_size("QOI", fg_be32(h + 4), fg_be32(h + 8), fg_be32(h + 4), 62 * size);
   }
   return 0;
}

/* Checks a frame before it is decoded: it must open (else the system's
 * reason is the error), be a regular file (a FIFO would block the reader for
 * good), and a PNG must have a sound chunk layout and image data that can
 * hold its declared size, so that a hostile frame is refused before its
 * surface is allocated; other formats get the same kind of check in
 * fg_check_format. Returns 0 when the file is sound or is left for the
 * decoder to judge; otherwise sets SDL's error text and returns -1. */
static int fg_check_frame(const char *file)
{
   static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   /* Samples per pixel by colour type (0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA). */
   static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
   /* As much as the loader reads to tell an SVG, plus a terminator. */
   unsigned char h[4097];
   unsigned char chunk[8];
   struct stat st;
   long long idat = 0;
   size_t n = 0;
   int result = 0;
   int fd = open(file, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0) {
      SDL_SetError("%s", strerror(errno));
      return -1;
   }
   if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      SDL_SetError("not a regular file");
      return -1;
   }
   FILE *f = fdopen(fd, "rb");
   if (f == NULL) {
      close(fd);
      return 0;
   }
   n = fread(h, 1, sizeof h - 1, f);
   h[n] = 0;
   if (n < 33 || memcmp(h, sig, sizeof sig) != 0 || memcmp(h + 12, "IHDR", 4) != 0) {
      result = fg_check_format(f, (long long)st.st_size, h, n);
      goto done;
   }

   /* Every chunk must lie wholly inside the file, up to IEND. */
   for (off_t pos = 8;;) {
      if (fseeko(f, pos, SEEK_SET) != 0 || fread(chunk, 1, sizeof chunk, f) != sizeof chunk) {
         SDL_SetError("PNG file is truncated");
         result = -1;
         goto done;
      }
      long long len = fg_be32(chunk);
      if (len > 0x7FFFFFFF) {
         SDL_SetError("PNG chunk length is invalid");
         result = -1;
         goto done;
      }
      pos += 12 + (off_t)len;
      if (pos > st.st_size) {
         SDL_SetError("PNG file is truncated");
         result = -1;
         goto done;
      }
      if (memcmp(chunk + 4, "IDAT", 4) == 0)
         idat += len;
      if (memcmp(chunk + 4, "IEND", 4) == 0)
         break;
   }

   {
      /* Every pixel's bits appear once in the decompressed data, whatever
       * the interlacing: that many bits must come out of the IDAT bytes. */
      long long w = fg_be32(h + 16), ht = fg_be32(h + 20);
      int depth = h[24], type = h[25];
      if (type > 6 || channels[type] == 0 || depth == 0 || depth > 16 || w == 0)
         goto done; /* the loader reports a bad header itself */
      long long row_bits = w * channels[type] * depth;
      long long max_bits = 8 * fg_max_deflate_ratio * (idat + 1);
      if (ht > max_bits / row_bits) {
         SDL_SetError("PNG data is too short for its declared %lld x %lld pixels", w, ht);
         result = -1;
      }
   }

done:
   fclose(f);
   return result;
}

/* IMG_Load, with the standard error stream silenced for the call: the
 * decoders underneath print their own diagnostics there, and the loader's
 * error text (SDL_GetError) already says why a frame was refused. */
static SDL_Surface *fg_load_quietly(const char *file)
{
   int saved = dup(STDERR_FILENO);
   int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
   int muted = saved >= 0 && quiet >= 0 && fflush(stderr) == 0 && dup2(quiet, STDERR_FILENO) >= 0;
   if (quiet >= 0)
      close(quiet);
   SDL_Surface *surface = IMG_Load(file);
   if (muted && (fflush(stderr) != 0 || dup2(saved, STDERR_FILENO) < 0)) {
      SDL_FreeSurface(surface);
      surface = NULL;
      SDL_SetError("cannot restore the standard error stream");
   }
   if (saved >= 0)
      close(saved);
   return surface;
}

/* libpng's default handlers print to the standard error stream; these keep
 * its text as the reason of the one-line message instead. */
static void fg_png_error(png_structp png, png_const_charp message)
{
   SDL_SetError("%s", message);
   png_longjmp(png, 1);
}

static void fg_png_warning(png_structp, png_const_charp)
{
}

/* Reads a PNG from fp, which stands just past the signature's first four
 * bytes, into an 8-bit RGB surface when it is RGB without tRNS, else into an
 * 8-bit RGBA one. Samples are taken as stored (no gamma correction), tRNS
 * becomes alpha, and a 16-bit sample keeps its high byte, as independent
 * decoders read them. Closes fp. Returns NULL with SDL's error text set on
 * failure. */
static SDL_Surface *fg_read_png(FILE *fp)
{
   /* Everything here is plain data: libpng's errors long-jump back into
    * this function. What changes after setjmp is volatile. */
   png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, fg_png_error, fg_png_warning);
   png_infop info = png != NULL ? png_create_info_struct(png) : NULL;
   SDL_Surface *volatile surface = NULL;
   volatile int ok = 0;

   if (info == NULL) {
      SDL_OutOfMemory();
   } else if (setjmp(png_jmpbuf(png)) == 0) {
      png_init_io(png, fp);
      png_set_sig_bytes(png, 4);
      /* PNG's own maxima: the frame check has already refused declared
       * sizes that the image data cannot hold. */
      png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
      png_read_info(png, info);
      png_set_expand(png);
      png_set_strip_16(png);
      png_set_gray_to_rgb(png);
      /* Grey and paletted frames have always given sheets with alpha. */
      if (png_get_color_type(png, info) != PNG_COLOR_TYPE_RGB || png_get_valid(png, info, PNG_INFO_tRNS))
         png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
      int passes = png_set_interlace_handling(png);
      png_read_update_info(png, info);
      int w = (int)png_get_image_width(png, info);
      int h = (int)png_get_image_height(png, info);
      int channels = png_get_channels(png, info);
      if (png_get_bit_depth(png, info) != 8 || (channels != 3 && channels != 4))
         png_error(png, "unexpected PNG sample layout");
      surface = SDL_CreateRGBSurfaceWithFormat(0, w, h, channels * 8,
                                               channels == 4 ? SDL_PIXELFORMAT_RGBA32 : SDL_PIXELFORMAT_RGB24);
      if (surface == NULL)
         png_longjmp(png, 1);
      if (png_get_rowbytes(png, info) > (size_t)surface->pitch)
         png_error(png, "unexpected PNG row size");
      /* Row by row into the surface itself: no second copy of the frame. */
      for (int pass = 0; pass < passes; pass++)
         for (int y = 0; y < h; y++)
            png_read_row(png, (png_bytep)surface->pixels + (size_t)y * (size_t)surface->pitch, NULL);
      ok = 1;
   }

   png_destroy_read_struct(&png, &info, NULL);
   if (fclose(fp) != 0 && ok) {
      SDL_SetError("%s", strerror(errno));
      ok = 0;
   }
   if (!ok) {
      SDL_FreeSurface(surface);
      return NULL;
   }
   return surface;
}

/* Loads a frame so that its pixels are read as stored: PNGs with libpng,
 * other formats with the image loader. A loader result that marks
 * transparency with a colour key becomes RGBA, keyed pixels alpha 0 with
 * their own colour; a blit would otherwise skip them. */
static SDL_Surface *fg_load_frame(const char *file)
{
   static const unsigned char png_sig[4] = {0x89, 'P', 'N', 'G'};
   unsigned char sig[4];
   FILE *fp = fopen(file, "rb");
   if (fp != NULL) {
      if (fread(sig, 1, sizeof sig, fp) == sizeof sig && memcmp(sig, png_sig, sizeof sig) == 0)
         return fg_read_png(fp);
      if (fclose(fp) != 0) {
         SDL_SetError("%s", strerror(errno));
         return NULL;
      }
   }
   SDL_Surface *surface = fg_load_quietly(file);
   Uint32 key;
   if (surface != NULL && SDL_GetColorKey(surface, &key) == 0) {
      SDL_Surface *rgba = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_RGBA32, 0);
      SDL_FreeSurface(surface);
      surface = rgba;
      if (surface != NULL && SDL_SetColorKey(surface, SDL_FALSE, 0) != 0) {
         SDL_FreeSurface(surface);
         surface = NULL;
      }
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
      if (fg_check_frame(file) != 0 || (temp = fg_load_frame(file)) == NULL) {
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
      SDL_FreeSurface(temp);
      temp = NULL;
   }

   status = SavePNG(final, "sprite.png") == 0 ? 0 : 1;

done:
   SDL_FreeSurface(cell);
   SDL_FreeSurface(temp);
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
