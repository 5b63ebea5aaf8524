// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* framegrid's checks of a frame before it is decoded: one function per
 * format the image loader reads, and one table from a format's signature to
 * its check. The loader accepts an image that ends early (it fills the rest
 * in), and it allocates the declared size before it reads a pixel: a file
 * must hold the whole image, and its bytes must be able to encode its
 * declared size at the format's densest coding. Codings with no such bound
 * (SVG, TIFF, XCF, WebP, RLE BMP, progressive or arithmetic JPEG) are left
 * to the limits of the contained loader (frame_decode.cpp). */
#include "frame_checks.h"

#include <SDL.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>


/* A PNG's image data is deflate-compressed, and deflate cannot expand data
 * by more than this factor: image data too short for the declared size is
 * refused before the loader allocates that size. */
static const long long fg_max_deflate_ratio = 1032;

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

/* The next number of an XPM header at *pos as the loader's sscanf("%d")
 * reads it: white space, a sign, digits; a value beyond a long saturates,
 * and is then cut to an int. 0 when there is no number. */
static int fg_scan_int(const unsigned char *h, size_t n, size_t *pos, long long *value)
{
   int negative = 0;
   unsigned long long v = 0;
   while (*pos < n && isspace(h[*pos]))
      ++*pos;
   if (*pos < n && (h[*pos] == '+' || h[*pos] == '-'))
      negative = h[(*pos)++] == '-';
   if (*pos >= n || !isdigit(h[*pos]))
      return 0;
   for (; *pos < n && isdigit(h[*pos]); ++*pos)
      v = v > (unsigned long long)LONG_MAX / 10 ? (unsigned long long)LONG_MAX + 1 : v * 10 + (h[*pos] - '0');
   long l = v > (unsigned long long)LONG_MAX ? (negative ? LONG_MIN : LONG_MAX) : negative ? -(long)v : (long)v;
   *value = (int)l;
   return 1;
}

/* An XPM of one character a pixel: the loader looks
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

static int fg_is_ico(const unsigned char *h, size_t n)
{
   return n >= 6 && fg_le16(h) == 0 && (fg_le16(h + 2) == 1 || fg_le16(h + 2) == 2) && fg_le16(h + 4) != 0;
}

static int fg_check_ico(FILE *f, long long size, const unsigned char *h, size_t)
{
   unsigned char b[40];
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

static int fg_is_bmp(const unsigned char *h, size_t n)
{
   return n >= 30 && h[0] == 'B' && h[1] == 'M';
}

static int fg_check_bmp(FILE *, long long size, const unsigned char *h, size_t n)
{
   long long off = fg_le32(h + 10), w, ht, bpp, comp = 0;
   if (fg_le32(h + 14) == 12) {
      w = fg_le16(h + 18), ht = fg_le16(h + 20), bpp = fg_le16(h + 24);
   } else if (fg_le32(h + 14) >= 40 && n >= 34) {
      w = (Sint32)fg_le32(h + 18), ht = (Sint32)fg_le32(h + 22), bpp = fg_le16(h + 28);
      comp = fg_le32(h + 30);
   } else {
      return 0;
   }
   /* The loader knows none (0), RLE8 (1), RLE4 (2) and bit fields (3), and
    * would read any other value as rows it allocated but cannot fill. */
   if (comp > 3) {
      SDL_SetError("BMP compression %lld is not supported", comp);
      return -1;
   }
   /* Uncompressed rows (padded to four bytes) are all there. Run-length
    * codes can skip any area in two bytes, so they have no bound: only the
    * limit of a frame's size, checked here before the loader allocates. */
   if (comp == 0 || comp == 3)
      return fg_check_size("BMP", w, ht < 0 ? -ht : ht, (w * bpp + 31) / 32 * 4, size - off);
   if (w * (ht < 0 ? -ht : ht) > fg_max_frame_pixels) {
      SDL_SetError("BMP of %lld x %lld pixels is larger than a frame may be", w, ht < 0 ? -ht : ht);
      return -1;
   }
   return 0;
}

static int fg_is_gif(const unsigned char *h, size_t n)
{
   return n >= 13 && (memcmp(h, "GIF87a", 6) == 0 || memcmp(h, "GIF89a", 6) == 0);
}

static int fg_check_gif(FILE *f, long long size, const unsigned char *h, size_t)
{
   unsigned char b[9];
   long long screen_w = fg_le16(h + 6), screen_h = fg_le16(h + 8);
   /* The last block (a terminator) and the trailer end the file. */
   if (fg_read_at(f, size - 2, b, 2) != 0 || b[0] != 0 || b[1] != 0x3B)
      return fg_refuse("GIF file is truncated");
   /* As the loader does: walk over extensions (a label, then sub-blocks each
    * led by its length) and any other byte to each image descriptor. The
    * loader decodes the first image that has pixels and a code size of at
    * most 12 bits; it skips any other right after its code size, and walks
    * on from there. */
   if (fseeko(f, 13 + ((h[10] & 0x80) ? 3LL << ((h[10] & 7) + 1) : 0), SEEK_SET) != 0)
      return 0;
   for (int c; (c = getc(f)) != EOF && c != 0x3B;) {
      if (c == 0x21) {
         if (getc(f) == EOF)
            return 0;
         for (int len; (len = getc(f)) > 0;)
            if (fseeko(f, len, SEEK_CUR) != 0)
               return 0;
         continue;
      }
      if (c != 0x2C)
         continue;
      if (fread(b, 1, 9, f) != 9 || ((b[8] & 0x80) && fseeko(f, 3LL << ((b[8] & 7) + 1), SEEK_CUR) != 0))
         return 0;
      long long left = fg_le16(b), top = fg_le16(b + 2), w = fg_le16(b + 4), ht = fg_le16(b + 6);
      int code_size = getc(f);
      long long pos = ftello(f);
      if (code_size == EOF || pos < 0)
         return 0;
      if (w == 0 || ht == 0 || code_size > 12)
         continue;
      if (left + w > screen_w || top + ht > screen_h)
         return fg_refuse("GIF image lies outside its logical screen");
      /* An LZW code of k bits yields at most 2^k pixels: at most 4096 pixels
       * for every 12 bits that follow. */
      return fg_check_size("GIF", w, ht, w, 4096 * (8 * (size - pos) / 12));
   }
   return 0;
}

static int fg_is_jpeg(const unsigned char *h, size_t n)
{
   return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

static int fg_check_jpeg(FILE *f, long long size, const unsigned char *, size_t)
{
   unsigned char b[40];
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

static int fg_is_lbm(const unsigned char *h, size_t n)
{
   return n >= 32 && memcmp(h, "FORM", 4) == 0 && (memcmp(h + 8, "ILBM", 4) == 0 || memcmp(h + 8, "PBM ", 4) == 0);
}

static int fg_check_lbm(FILE *, long long size, const unsigned char *h, size_t)
{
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

static int fg_is_pcx(const unsigned char *h, size_t n)
{
   return n >= 128 && h[0] == 10 && h[1] == 5 && h[2] <= 1;
}

static int fg_check_pcx(FILE *, long long size, const unsigned char *h, size_t)
{
   long long w = (long long)fg_le16(h + 8) - fg_le16(h + 4) + 1;
   long long ht = (long long)fg_le16(h + 10) - fg_le16(h + 6) + 1;
   long long bpl = fg_le16(h + 66) > (w * h[3] + 7) / 8 ? fg_le16(h + 66) : (w * h[3] + 7) / 8;
   /* A run of two bytes writes at most 63. */
   return fg_check_size("PCX", w, ht, bpl * h[65], (h[2] == 1 ? 32 : 1) * (size - 128));
}

static int fg_is_pnm(const unsigned char *h, size_t n)
{
   return n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && isspace(h[2]);
}

static int fg_check_pnm(FILE *, long long size, const unsigned char *h, size_t n)
{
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

static int fg_is_svg(const unsigned char *h, size_t)
{
   return strstr((const char *)h, "<svg") != NULL;
}

static int fg_check_svg(FILE *f, long long size, const unsigned char *, size_t)
{
   /* Vector art has no size bound; the document must be complete. */
   if (!fg_tail_has(f, size, 0, "</svg", 5, 4096) && !fg_tail_has(f, size, 0, "/>", 2, 4))
      return fg_refuse("SVG file is truncated");
   return 0;
}

static int fg_is_tiff(const unsigned char *h, size_t n)
{
   return n >= 8 && (memcmp(h, "II*\0", 4) == 0 || memcmp(h, "MM\0*", 4) == 0);
}

static int fg_check_tiff(FILE *f, long long, const unsigned char *h, size_t)
{
   unsigned char b[40];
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

static int fg_is_xpm(const unsigned char *h, size_t n)
{
   return n >= 9 && memcmp(h, "/* XPM */", 9) == 0;
}

static int fg_check_xpm(FILE *f, long long size, const unsigned char *h, size_t n)
{
   const unsigned char *q = (const unsigned char *)memchr(h, '"', n);
   size_t pos = q != NULL ? (size_t)(q - h) + 1 : n;
   long long w, ht, ncolors, cpp;
   if (!fg_scan_int(h, n, &pos, &w) || !fg_scan_int(h, n, &pos, &ht) || !fg_scan_int(h, n, &pos, &ncolors) ||
       !fg_scan_int(h, n, &pos, &cpp) || w <= 0 || ht <= 0 || ncolors <= 0 || cpp <= 0)
      return 0; /* the loader refuses the header itself */
   /* Each colour and each row is a quoted string of at least its
    * characters-per-pixel characters a colour or pixel. */
   if (ncolors > size / (cpp + 2)) {
      SDL_SetError("XPM data is too short for its declared %lld colours", ncolors);
      return -1;
   }
   if (fg_check_size("XPM", w, ht, w * cpp + 2, size - ncolors * (cpp + 2)) != 0)
      return -1;
   return cpp == 1 ? fg_check_xpm_pixels(f, w, ht, ncolors) : 0;
}

static int fg_is_xv(const unsigned char *h, size_t n)
{
   return n >= 7 && memcmp(h, "P7 332", 6) == 0;
}

static int fg_check_xv(FILE *, long long size, const unsigned char *h, size_t n)
{
   size_t pos = 3;
   fg_text_number(h, n, &pos);
   long long w = fg_text_number(h, n, &pos), ht = fg_text_number(h, n, &pos);
   return fg_text_number(h, n, &pos) >= 0 ? fg_check_size("XV", w, ht, w, size - (long long)pos) : 0;
}

static int fg_is_webp(const unsigned char *h, size_t n)
{
   return n >= 16 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WEBPVP8", 7) == 0;
}

static int fg_check_webp(FILE *, long long size, const unsigned char *h, size_t)
{
   if (8 + (long long)fg_le32(h + 4) > size)
      return fg_refuse("WebP file is truncated");
   return 0;
}

static int fg_is_qoi(const unsigned char *h, size_t n)
{
   return n >= 14 && memcmp(h, "qoif", 4) == 0;
}

static int fg_check_qoi(FILE *f, long long size, const unsigned char *h, size_t)
{
   unsigned char b[40];
   if (fg_read_at(f, size - 8, b, 8) != 0 || memcmp(b, "\0\0\0\0\0\0\0\1", 8) != 0)
      return fg_refuse("QOI file is truncated");
   /* A run code of one byte repeats a pixel at most 62 times. */
   return fg_check_size("QOI", fg_be32(h + 4), fg_be32(h + 8), fg_be32(h + 4), 62 * size);
}

static int fg_is_png(const unsigned char *h, size_t n)
{
   static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   return n >= 33 && memcmp(h, sig, sizeof sig) == 0 && memcmp(h + 12, "IHDR", 4) == 0;
}

/* A PNG must have a sound chunk layout and image data that can hold its
 * declared size. */
static int fg_check_png(FILE *f, long long size, const unsigned char *h, size_t)
{
   /* Samples per pixel by colour type (0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA). */
   static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
   unsigned char chunk[8];
   long long idat = 0;

   /* Every chunk must lie wholly inside the file, up to IEND. */
   for (off_t pos = 8;;) {
      if (fseeko(f, pos, SEEK_SET) != 0 || fread(chunk, 1, sizeof chunk, f) != sizeof chunk)
         return fg_refuse("PNG file is truncated");
      long long len = fg_be32(chunk);
      if (len > 0x7FFFFFFF)
         return fg_refuse("PNG chunk length is invalid");
      pos += 12 + (off_t)len;
      if (pos > size)
         return fg_refuse("PNG file is truncated");
      if (memcmp(chunk + 4, "IDAT", 4) == 0)
         idat += len;
      if (memcmp(chunk + 4, "IEND", 4) == 0)
         break;
   }

   /* Every pixel's bits appear once in the decompressed data, whatever
    * the interlacing: that many bits must come out of the IDAT bytes. */
   long long w = fg_be32(h + 16), ht = fg_be32(h + 20);
   int depth = h[24], type = h[25];
   if (type > 6 || channels[type] == 0 || depth == 0 || depth > 16 || w == 0)
      return 0; /* the loader reports a bad header itself */
   long long row_bits = w * channels[type] * depth;
   long long max_bits = 8 * fg_max_deflate_ratio * (idat + 1);
   if (ht > max_bits / row_bits) {
      SDL_SetError("PNG data is too short for its declared %lld x %lld pixels", w, ht);
      return -1;
   }
   return 0;
}

/* The formats in the order the image loader tries them (PNG first, which
 * libpng reads): a file is checked by the first entry whose signature it
 * carries; one that matches none is left to the loader. */
struct Fg_format_check {
   int (*is)(const unsigned char *h, size_t n);
   int (*check)(FILE *f, long long size, const unsigned char *h, size_t n);
};

static const Fg_format_check fg_format_checks[] = {
   {fg_is_png, fg_check_png},   {fg_is_ico, fg_check_ico}, {fg_is_bmp, fg_check_bmp},
   {fg_is_gif, fg_check_gif},   {fg_is_jpeg, fg_check_jpeg}, {fg_is_lbm, fg_check_lbm},
   {fg_is_pcx, fg_check_pcx},   {fg_is_pnm, fg_check_pnm}, {fg_is_svg, fg_check_svg},
   {fg_is_tiff, fg_check_tiff}, {fg_is_xpm, fg_check_xpm}, {fg_is_xv, fg_check_xv},
   {fg_is_webp, fg_check_webp}, {fg_is_qoi, fg_check_qoi},
};

int fg_check_frame(FILE *f, long long size)
{
   /* As much as the loader reads to tell an SVG, plus a terminator. */
   unsigned char h[4097];
   /* Not an unknown format: a frame whose writing never happened or failed. */
   if (size == 0)
      return fg_refuse("the file is empty");
   if (fseeko(f, 0, SEEK_SET) != 0)
      return 0;
   size_t n = fread(h, 1, sizeof h - 1, f);
   h[n] = 0;
   for (const Fg_format_check &format : fg_format_checks)
      if (format.is(h, n))
         return format.check(f, size, h, n);
   return 0;
}
