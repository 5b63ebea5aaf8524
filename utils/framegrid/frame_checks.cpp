// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* framegrid's checks of a frame before it is decoded: one function per
 * format the image loader reads, and one table from a format's signature to
 * its check. The loader accepts an image that ends early (it fills the rest
 * in), and it allocates the declared size before it reads a pixel: a file
 * must hold the whole image, its bytes must be able to encode its declared
 * size at the format's densest coding, and that size must be one a frame
 * may have. A check that does not find, or cannot read, what it looks for
 * refuses the frame. Codings whose size is only known once decoded (SVG)
 * are left to the limits of the contained loader (frame_decode.cpp). */
#include "frame_checks.h"

#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>

#include <unistd.h>

/* A PNG's image data is deflate-compressed, and deflate cannot expand data
 * by more than this factor: image data too short for the declared size is
 * refused before the loader allocates that size. */
static const long long fg_max_deflate_ratio = 1032;

/* How much of a text header (PNM, XV, XPM) is read to find its numbers;
 * real headers take a few dozen bytes. */
static const size_t fg_header_bytes = 65536;

/* The loader tells an SVG by "<svg" in this many first bytes. */
static const size_t fg_svg_sniff_bytes = 4095;

/* The frame as the checks read it: one block of the file at a time, so that
 * a walk over thousands of small chunks or bytes costs no system call for
 * each. Read with pread, so the stream's position is left alone. */
struct Fg_frame {
   int fd;
   long long size;
   long long start;
   size_t have;
   int err; /* why a read failed, else 0 */
   unsigned char block[65536];
};

/* Reads n bytes at offset off; 0 when all of them are there. */
static int fg_read_at(Fg_frame *f, long long off, unsigned char *buf, size_t n)
{
   if (off < 0 || (long long)n > f->size || off > f->size - (long long)n)
      return -1;
   if (off < f->start || off + (long long)n > f->start + (long long)f->have) {
      unsigned char *to = n > sizeof f->block ? buf : f->block;
      size_t want = n > sizeof f->block ? n : sizeof f->block;
      if ((long long)want > f->size - off)
         want = (size_t)(f->size - off);
      size_t got = 0;
      while (got < want) {
         ssize_t r = pread(f->fd, to + got, want - got, (off_t)(off + (long long)got));
         if (r < 0 && errno == EINTR)
            continue;
         if (r < 0)
            f->err = errno;
         if (r <= 0)
            break;
         got += (size_t)r;
      }
      if (got < n)
         return -1;
      if (to == buf)
         return 0;
      f->start = off;
      f->have = got;
   }
   memcpy(buf, f->block + (off - f->start), n);
   return 0;
}

/* The byte at off, or -1 past the end. */
static int fg_byte_at(Fg_frame *f, long long off)
{
   unsigned char c;
   if (off >= f->start && off < f->start + (long long)f->have)
      return f->block[off - f->start];
   return fg_read_at(f, off, &c, 1) == 0 ? c : -1;
}

static Uint32 fg_be32(const unsigned char *p)
{
   return (Uint32)p[0] << 24 | (Uint32)p[1] << 16 | (Uint32)p[2] << 8 | (Uint32)p[3];
}

static unsigned fg_be16(const unsigned char *p) { return (unsigned)p[0] << 8 | p[1]; }
static unsigned fg_le16(const unsigned char *p) { return (unsigned)p[1] << 8 | p[0]; }
static Uint32 fg_le24(const unsigned char *p) { return (Uint32)p[2] << 16 | (Uint32)p[1] << 8 | (Uint32)p[0]; }
static Uint32 fg_le32(const unsigned char *p)
{
   return (Uint32)p[3] << 24 | (Uint32)p[2] << 16 | (Uint32)p[1] << 8 | (Uint32)p[0];
}

static int fg_refuse(const char *why)
{
   SDL_SetError("%s", why);
   return -1;
}

static int fg_truncated(const char *format)
{
   SDL_SetError("%s file is truncated", format);
   return -1;
}

/* 1 when the last `window` bytes of the file (none before `from`) hold
 * `mark`, 0 when they do not, -1 when they cannot be read. */
static int fg_tail_has(Fg_frame *f, long long from, const char *mark, size_t len, long long window)
{
   unsigned char buf[4096];
   long long start = f->size - window > from ? f->size - window : from;
   size_t n = f->size > start ? (size_t)(f->size - start) : 0;
   if (n > sizeof buf || fg_read_at(f, start, buf, n) != 0)
      return -1;
   for (size_t i = 0; i + len <= n; i++)
      if (memcmp(buf + i, mark, len) == 0)
         return 1;
   return 0;
}

/* Refuses a frame of more pixels than a frame may have; the loader judges a
 * zero or negative size. */
static int fg_check_limit(const char *format, long long w, long long h)
{
   if (w <= 0 || h <= 0 || w <= fg_max_frame_pixels / h)
      return 0;
   SDL_SetError("%s of %lld x %lld pixels is larger than a frame may be", format, w, h);
   return -1;
}

/* Refuses a frame whose h rows of `row` units each are more than `capacity`
 * units of its file can encode, then one larger than a frame may be. */
static int fg_check_size(const char *format, long long w, long long h, long long row, long long capacity)
{
   if (w > 0 && h > 0 && row > 0 && h > capacity / row) {
      SDL_SetError("%s data is too short for its declared %lld x %lld pixels", format, w, h);
      return -1;
   }
   return fg_check_limit(format, w, h);
}

/* A text header's number ran off what was read: a header longer than any
 * real one, or a file that ends inside it. */
static int fg_header_runs_off(const char *format, size_t n, long long size)
{
   if ((long long)n < size) {
      SDL_SetError("%s header is longer than %d bytes", format, (int)fg_header_bytes);
      return -1;
   }
   return fg_truncated(format);
}

/* The next number of a PNM header at *pos, as the loader reads it: white
 * space and '#' comments (to the end of their line) skipped, then digits,
 * saturating at 10^9 (the loader refuses such a number). -1 when there is
 * none. The character after the digits is the loader's too: *pos passes it. */
static long long fg_pnm_number(const unsigned char *h, size_t n, size_t *pos)
{
   long long v = -1;
   while (*pos < n && (isspace(h[*pos]) || h[*pos] == '#'))
      if (h[(*pos)++] == '#')
         while (*pos < n && h[*pos] != '\n' && h[*pos] != '\r')
            ++*pos;
   for (; *pos < n && isdigit(h[*pos]); ++*pos)
      v = v < 0 ? h[*pos] - '0' : v < 100000000 ? v * 10 + (h[*pos] - '0') : 1000000000;
   ++*pos;
   return v;
}

/* The next number at *pos as the loader's sscanf("%d") reads it: white
 * space, a sign, digits; a value beyond a long saturates, and is then cut
 * to an int. 0 when there is no number before `end`. */
static int fg_scan_int(const unsigned char *h, size_t end, size_t *pos, long long *value)
{
   int negative = 0;
   unsigned long long v = 0;
   while (*pos < end && isspace(h[*pos]))
      ++*pos;
   if (*pos < end && (h[*pos] == '+' || h[*pos] == '-'))
      negative = h[(*pos)++] == '-';
   if (*pos >= end || !isdigit(h[*pos]))
      return 0;
   for (; *pos < end && isdigit(h[*pos]); ++*pos)
      v = v > (unsigned long long)LONG_MAX / 10 ? (unsigned long long)LONG_MAX + 1 : v * 10 + (h[*pos] - '0');
   long l = v > (unsigned long long)LONG_MAX ? (negative ? LONG_MIN : LONG_MAX) : negative ? -(long)v : (long)v;
   *value = (int)l;
   return 1;
}

/* An XPM of one character a pixel: the loader looks each pixel's character
 * up without checking that it names a colour, and crashes on one that does
 * not. Follows the loader's reading (the header and colour strings up to
 * their closing quote, then each row as w characters and three more)
 * through the whole file. */
static int fg_check_xpm_pixels(Fg_frame *f, long long w, long long h, long long ncolors)
{
   unsigned char defined[256] = {0};
   long long pos = 0;
   int c = 0;
   for (long long line = 0; line < 1 + ncolors + h; line++) {
      while ((c = fg_byte_at(f, pos++)) >= 0 && c != '"')
         ;
      if (line <= ncolors) {
         /* A colour string names its colour by its first character; the
          * header string names none. */
         if ((c = fg_byte_at(f, pos++)) >= 0 && c != '"' && line > 0)
            defined[c] = 1;
         while (c >= 0 && c != '"')
            c = fg_byte_at(f, pos++);
      } else {
         for (long long x = 0; x < w + 3 && c >= 0; x++)
            if ((c = fg_byte_at(f, pos++)) >= 0 && x < w && !defined[c])
               return fg_refuse("XPM pixel data names a colour it does not define");
      }
      if (c < 0)
         return fg_truncated("XPM");
   }
   return 0;
}

static int fg_is_ico(const unsigned char *h, size_t n)
{
   return n >= 6 && fg_le16(h) == 0 && (fg_le16(h + 2) == 1 || fg_le16(h + 2) == 2) && fg_le16(h + 4) != 0;
}

static int fg_check_ico(Fg_frame *f, const unsigned char *h, size_t)
{
   unsigned char b[40];
   /* ICO/CUR: the loader takes the first entry with the most colours. */
   const char *format = fg_le16(h + 2) == 1 ? "ICO" : "CUR";
   long long ofs = 0;
   for (unsigned i = 0, most = 0; i < fg_le16(h + 4); i++) {
      if (fg_read_at(f, 6 + 16 * (long long)i, b, 16) != 0)
         return fg_truncated(format);
      if ((b[2] ? b[2] : 256u) > most) {
         most = b[2] ? b[2] : 256u;
         ofs = fg_le32(b + 12);
      }
   }
   if (fg_read_at(f, ofs, b, 40) != 0)
      return fg_truncated(format);
   if (fg_le32(b) != 40 || fg_le32(b + 16) != 0) {
      SDL_SetError("%s image other than an uncompressed bitmap is not supported", format);
      return -1;
   }
   long long w = (Sint32)fg_le32(b + 4), ht = (Sint32)fg_le32(b + 8) / 2, bpp = fg_le16(b + 14);
   long long colours = bpp <= 8 ? (fg_le32(b + 32) ? fg_le32(b + 32) : 1LL << bpp) : 0;
   if (bpp == 32) {
      SDL_SetError("%s with 32 bits per pixel (alpha) is not supported", format);
      return -1;
   }
   /* Colour rows, then mask rows, each padded to four bytes. */
   return fg_check_size(format, w, ht, (w * bpp + 31) / 32 * 4 + (w + 31) / 32 * 4,
                        f->size - ofs - 40 - 4 * colours);
}

static int fg_is_bmp(const unsigned char *h, size_t n)
{
   return n >= 2 && h[0] == 'B' && h[1] == 'M';
}

static int fg_check_bmp(Fg_frame *f, const unsigned char *h, size_t n)
{
   long long off, w, ht, bpp, comp = 0;
   if (n < 18)
      return fg_truncated("BMP");
   off = fg_le32(h + 10);
   Uint32 header = fg_le32(h + 14);
   if (header == 12 && n >= 26) {
      w = fg_le16(h + 18), ht = fg_le16(h + 20), bpp = fg_le16(h + 24);
   } else if (header >= 40 && n >= 34) {
      w = (Sint32)fg_le32(h + 18), ht = (Sint32)fg_le32(h + 22), bpp = fg_le16(h + 28);
      comp = fg_le32(h + 30);
   } else if (header == 12 || header >= 40) {
      return fg_truncated("BMP");
   } else {
      SDL_SetError("BMP header of %u bytes is not supported", (unsigned)header);
      return -1;
   }
   /* The loader knows none (0), RLE8 (1), RLE4 (2) and bit fields (3), and
    * would read any other value as rows it allocated but cannot fill. */
   if (comp > 3) {
      SDL_SetError("BMP compression %lld is not supported", comp);
      return -1;
   }
   /* Uncompressed rows (padded to four bytes) are all there. Run-length
    * codes can skip any area in two bytes, so they have no bound: only the
    * limit of a frame's size. */
   if (comp == 0 || comp == 3)
      return fg_check_size("BMP", w, ht < 0 ? -ht : ht, (w * bpp + 31) / 32 * 4, f->size - off);
   return fg_check_limit("BMP", w, ht < 0 ? -ht : ht);
}

static int fg_is_gif(const unsigned char *h, size_t n)
{
   return n >= 6 && (memcmp(h, "GIF87a", 6) == 0 || memcmp(h, "GIF89a", 6) == 0);
}

static int fg_check_gif(Fg_frame *f, const unsigned char *h, size_t n)
{
   unsigned char b[9];
   if (n < 13)
      return fg_truncated("GIF");
   long long screen_w = fg_le16(h + 6), screen_h = fg_le16(h + 8);
   /* The last block (a terminator) and the trailer end the file. */
   if (fg_read_at(f, f->size - 2, b, 2) != 0 || b[0] != 0 || b[1] != 0x3B)
      return fg_truncated("GIF");
   /* As the loader does: walk over extensions (a label, then sub-blocks each
    * led by its length) and any other byte to each image descriptor. The
    * loader decodes the first image that has pixels and a code size of at
    * most 12 bits; it skips any other right after its code size, and walks
    * on from there. A walk that runs off the end is a truncated file. */
   long long pos = 13 + ((h[10] & 0x80) ? 3LL << ((h[10] & 7) + 1) : 0);
   for (int c; (c = fg_byte_at(f, pos++)) != 0x3B;) {
      if (c < 0)
         return fg_truncated("GIF");
      if (c == 0x21) {
         if (fg_byte_at(f, pos++) < 0)
            return fg_truncated("GIF");
         for (int len; (len = fg_byte_at(f, pos++)) != 0; pos += len)
            if (len < 0)
               return fg_truncated("GIF");
         continue;
      }
      if (c != 0x2C)
         continue;
      if (fg_read_at(f, pos, b, 9) != 0)
         return fg_truncated("GIF");
      pos += 9 + ((b[8] & 0x80) ? 3LL << ((b[8] & 7) + 1) : 0);
      long long left = fg_le16(b), top = fg_le16(b + 2), w = fg_le16(b + 4), ht = fg_le16(b + 6);
      int code_size = fg_byte_at(f, pos++);
      if (code_size < 0)
         return fg_truncated("GIF");
      if (w == 0 || ht == 0 || code_size > 12)
         continue;
      if (left + w > screen_w || top + ht > screen_h)
         return fg_refuse("GIF image lies outside its logical screen");
      /* An LZW code of k bits yields at most 2^k pixels: at most 4096 pixels
       * for every 12 bits that follow. */
      return fg_check_size("GIF", w, ht, w, 4096 * (8 * (f->size - pos) / 12));
   }
   return fg_refuse("GIF file holds no image");
}

static int fg_is_jpeg(const unsigned char *h, size_t n)
{
   return n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF;
}

static int fg_check_jpeg(Fg_frame *f, const unsigned char *, size_t)
{
   unsigned char b[4];
   long long pos = 2, w = 0, ht = 0, block = 64;
   int sof = 0;
   /* Segments up to the first scan; each but a few gives its length. */
   for (;;) {
      if (fg_read_at(f, pos, b, 4) != 0)
         return fg_truncated("JPEG");
      if (b[0] != 0xFF) { /* the decoder skips bytes up to a marker */
         pos++;
         continue;
      }
      if (b[1] == 0xDA)
         break;
      if (b[1] == 0xD9)
         return fg_refuse("JPEG file holds no image");
      if (b[1] == 0xFF || b[1] == 0x01 || (b[1] >= 0xD0 && b[1] <= 0xD7)) {
         pos += b[1] == 0xFF ? 1 : 2;
         continue;
      }
      if (b[1] >= 0xC0 && b[1] <= 0xCF && b[1] != 0xC4 && b[1] != 0xC8 && b[1] != 0xCC) {
         unsigned char c[6 + 30];
         if (fg_read_at(f, pos + 4, c, 6) != 0)
            return fg_truncated("JPEG");
         /* libjpeg takes 1 to 10 components. */
         if (c[5] == 0 || c[5] > 10)
            return fg_refuse("JPEG frame header is invalid");
         if (fg_read_at(f, pos + 10, c + 6, 3 * (size_t)c[5]) != 0)
            return fg_truncated("JPEG");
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
   if (sof == 0)
      return fg_refuse("JPEG scan comes before its frame header");
   int end = fg_tail_has(f, pos, "\xFF\xD9", 2, 256);
   if (end <= 0)
      return fg_truncated("JPEG");
   /* A sequential Huffman-coded block takes at least two bits (its DC
    * code and an end of block). Progressive and arithmetic coding have no
    * such bound: only the limit of a frame's size. */
   if (sof == 0xC0 || sof == 0xC1)
      return fg_check_size("JPEG", w, ht, w, block * 4 * (f->size - pos));
   return fg_check_limit("JPEG", w, ht);
}

static int fg_is_lbm(const unsigned char *h, size_t n)
{
   return n >= 12 && memcmp(h, "FORM", 4) == 0 && (memcmp(h + 8, "ILBM", 4) == 0 || memcmp(h + 8, "PBM ", 4) == 0);
}

static int fg_check_lbm(Fg_frame *f, const unsigned char *h, size_t)
{
   unsigned char chunk[8], bmhd[20];
   int found = 0;
   if (8 + (long long)fg_be32(h + 4) > f->size)
      return fg_truncated("LBM");
   /* As the loader does: chunks up to BODY, each padded to an even length;
    * the last BMHD before BODY is the header. */
   for (long long pos = 12;; pos += 8 + (long long)fg_be32(chunk + 4) + (fg_be32(chunk + 4) & 1)) {
      if (fg_read_at(f, pos, chunk, 8) != 0)
         return found ? fg_truncated("LBM") : fg_refuse("LBM file has no BMHD header before its BODY");
      if (memcmp(chunk, "BODY", 4) == 0)
         break;
      if (memcmp(chunk, "BMHD", 4) == 0) {
         if (fg_be32(chunk + 4) < sizeof bmhd)
            return fg_refuse("LBM BMHD header is too short");
         if (fg_read_at(f, pos + 8, bmhd, sizeof bmhd) != 0)
            return fg_truncated("LBM");
         found = 1;
      }
   }
   if (!found)
      return fg_refuse("LBM file has no BMHD header before its BODY");
   /* The loader reads a chunky row as if padded to 16 pixels, not to 2. */
   if (h[8] == 'P' && fg_be16(bmhd) % 16 != 0)
      return fg_refuse("PBM (chunky LBM) whose width is not a multiple of 16 is not supported");
   /* At least w x planes bits a row; a ByteRun1 code of two bytes gives at most 128. */
   long long w = fg_be16(bmhd), planes = bmhd[8] ? bmhd[8] : 1;
   return fg_check_size("LBM", w, fg_be16(bmhd + 2), (w * planes + 7) / 8, bmhd[10] ? 64 * f->size : f->size);
}

static int fg_is_pcx(const unsigned char *h, size_t n)
{
   return n >= 128 && h[0] == 10 && h[1] == 5 && h[2] <= 1;
}

static int fg_check_pcx(Fg_frame *f, const unsigned char *h, size_t)
{
   long long w = (long long)fg_le16(h + 8) - fg_le16(h + 4) + 1;
   long long ht = (long long)fg_le16(h + 10) - fg_le16(h + 6) + 1;
   long long bpl = fg_le16(h + 66) > (w * h[3] + 7) / 8 ? fg_le16(h + 66) : (w * h[3] + 7) / 8;
   /* A run of two bytes writes at most 63. */
   return fg_check_size("PCX", w, ht, bpl * h[65], (h[2] == 1 ? 32 : 1) * (f->size - 128));
}

static int fg_is_pnm(const unsigned char *h, size_t n)
{
   return n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6' && isspace(h[2]);
}

static int fg_check_pnm(Fg_frame *f, const unsigned char *h, size_t n)
{
   size_t pos = 2;
   long long w = fg_pnm_number(h, n, &pos), ht = fg_pnm_number(h, n, &pos);
   long long max = h[1] == '1' || h[1] == '4' ? 1 : fg_pnm_number(h, n, &pos);
   /* pos stands past the single white space after the last number. */
   if (pos > n)
      return fg_header_runs_off("PNM", n, f->size);
   if (w < 0 || ht < 0 || max < 0)
      return fg_refuse("PNM header is invalid");
   /* Text samples take a digit and a separator; raw rows are exact. */
   static const long long row_units[6] = {1, 2, 6, 0, 1, 3};
   long long unit = row_units[h[1] - '1'] * (max > 255 ? 2 : 1);
   if (h[1] == '4')
      return fg_check_size("PNM", w, ht, (w + 7) / 8, f->size - (long long)pos);
   return fg_check_size("PNM", w, ht, w * unit, h[1] <= '3' ? f->size + 1 : f->size - (long long)pos);
}

static int fg_is_svg(const unsigned char *h, size_t n)
{
   size_t len = strnlen((const char *)h, n < fg_svg_sniff_bytes ? n : fg_svg_sniff_bytes);
   for (size_t i = 0; i + 4 <= len; i++)
      if (memcmp(h + i, "<svg", 4) == 0)
         return 1;
   return 0;
}

static int fg_check_svg(Fg_frame *f, const unsigned char *, size_t)
{
   /* Vector art declares no size its bytes bound; the document must be
    * complete, and the contained loader's limits bound the drawing. */
   int closed = fg_tail_has(f, 0, "</svg", 5, 4096);
   if (closed == 0)
      closed = fg_tail_has(f, 0, "/>", 2, 4);
   if (closed <= 0)
      return fg_truncated("SVG");
   return 0;
}

static int fg_is_tiff(const unsigned char *h, size_t n)
{
   return n >= 8 && (memcmp(h, "II*\0", 4) == 0 || memcmp(h, "MM\0*", 4) == 0);
}

static int fg_check_tiff(Fg_frame *f, const unsigned char *h, size_t)
{
   unsigned char b[12];
   int be = h[0] == 'M';
   long long ifd = be ? fg_be32(h + 4) : fg_le32(h + 4), spp = 1, photometric = -1, extras = 0, extra = -1;
   long long w = -1, ht = -1;
   if (fg_read_at(f, ifd, b, 2) != 0)
      return fg_truncated("TIFF");
   for (unsigned i = 0, count = be ? fg_be16(b) : fg_le16(b); i < count; i++) {
      if (fg_read_at(f, ifd + 2 + 12 * (long long)i, b, 12) != 0)
         return fg_truncated("TIFF");
      unsigned tag = be ? fg_be16(b) : fg_le16(b), type = be ? fg_be16(b + 2) : fg_le16(b + 2);
      unsigned value = be ? fg_be16(b + 8) : fg_le16(b + 8);
      long long many = be ? fg_be32(b + 4) : fg_le32(b + 4);
      /* A size is a SHORT (3) or a LONG (4), held in the entry itself. */
      long long size = type == 4 ? (be ? fg_be32(b + 8) : fg_le32(b + 8)) : type == 3 ? value : -1;
      if (tag == 256)
         w = size;
      else if (tag == 257)
         ht = size;
      else if (tag == 277)
         spp = value;
      else if (tag == 262)
         photometric = value;
      else if (tag == 338 && many > 0) {
         extras = many;
         if (many > 2 && fg_read_at(f, be ? fg_be32(b + 8) : fg_le32(b + 8), b + 8, 2) != 0)
            return fg_truncated("TIFF");
         extra = be ? fg_be16(b + 8) : fg_le16(b + 8);
      }
   }
   if (w < 0 || ht < 0)
      return fg_refuse("TIFF image size is missing or invalid");
   /* The loader reads alpha premultiplied, and writes it back as it is. */
   if ((extras > 0 && (extra == 1 || extra == 2 || (extra == 0 && spp > 3))) ||
       (extras == 0 && spp == 4 && photometric == 2))
      return fg_refuse("TIFF with an alpha channel is not supported");
   /* Compressed strips and tiles have no bound: only the limit. */
   return fg_check_limit("TIFF", w, ht);
}

/* Far more layers than a frame is drawn in. */
static const long long fg_max_xcf_layers = 4096;

static int fg_is_xcf(const unsigned char *h, size_t n)
{
   return n >= 14 && memcmp(h, "gimp xcf ", 9) == 0;
}

/* Skips an XCF property list at *pos as the loader reads it. The loader
 * reads some properties by their kind, not by their stated length: one
 * whose length differs from what the loader reads is refused, so that both
 * readings agree. Returns 0, or -1 with the reason set. */
static int fg_skip_xcf_properties(Fg_frame *f, long long *pos)
{
   unsigned char p[12];
   for (;;) {
      if (fg_read_at(f, *pos, p, 8) != 0)
         return fg_truncated("XCF");
      Uint32 id = fg_be32(p), len = fg_be32(p + 4);
      long long want = -1;
      if (id == 1) { /* colour map: a count, then three bytes a colour */
         if (fg_read_at(f, *pos + 8, p + 8, 4) != 0)
            return fg_truncated("XCF");
         want = 4 + 3 * (long long)fg_be32(p + 8);
      } else if (id == 15) { /* offsets */
         want = 8;
      } else if (id == 6 || id == 8) { /* opacity, visibility */
         want = 4;
      } else if (id == 16 || id == 17) { /* colour, compression */
         want = len <= 16 ? len : -1;
      } else if (id == 0) {
         want = len == 0 ? 0 : -1;
      }
      if (want >= 0 && want != len)
         return fg_refuse("XCF property of an unexpected length");
      *pos += 8 + (long long)len;
      if (id == 0)
         return 0;
   }
}

/* The loader draws each layer onto a transparent image with blending, which
 * premultiplies a layer's colours by its alpha: an XCF of layers with
 * alpha is refused, as TIFF with alpha is. */
static int fg_check_xcf(Fg_frame *f, const unsigned char *h, size_t n)
{
   unsigned char b[16];
   if (n < 26)
      return fg_truncated("XCF");
   long long w = fg_be32(h + 14), ht = fg_be32(h + 18);
   if (fg_check_limit("XCF", w, ht) != 0)
      return -1;
   int version = h[9] == 'v' && isdigit(h[10]) && isdigit(h[11]) && isdigit(h[12])
                    ? (h[10] - '0') * 100 + (h[11] - '0') * 10 + (h[12] - '0')
                    : 0;
   /* From version 11 on, offsets take 64 bits. */
   int wide = version >= 11;
   long long pos = 26 + (version >= 4 ? 4 : 0);
   if (fg_skip_xcf_properties(f, &pos) != 0)
      return -1;
   for (long long layer, k = 0;; pos += wide ? 8 : 4, k++) {
      if (fg_read_at(f, pos, b, wide ? 8 : 4) != 0)
         return fg_truncated("XCF");
      layer = wide ? (long long)((unsigned long long)fg_be32(b) << 32 | fg_be32(b + 4)) : fg_be32(b);
      if (layer == 0)
         return 0;
      /* Each layer is read at its own place in the file: their number
       * bounds the time this walk takes. */
      if (k == fg_max_xcf_layers) {
         SDL_SetError("XCF of more than %d layers is not supported", (int)fg_max_xcf_layers);
         return -1;
      }
      /* A layer: width, height, type, a name led by its length, properties,
       * then the offset of its pixels, whose depth the loader goes by. */
      long long at = layer;
      if (fg_read_at(f, at, b, 16) != 0)
         return fg_truncated("XCF");
      Uint32 type = fg_be32(b + 8);
      at += 16 + (long long)fg_be32(b + 12);
      if (fg_skip_xcf_properties(f, &at) != 0)
         return -1;
      if (fg_read_at(f, at, b, wide ? 8 : 4) != 0)
         return fg_truncated("XCF");
      long long hierarchy = wide ? (long long)((unsigned long long)fg_be32(b) << 32 | fg_be32(b + 4)) : fg_be32(b);
      if (fg_read_at(f, hierarchy, b, 12) != 0)
         return fg_truncated("XCF");
      Uint32 bpp = fg_be32(b + 8);
      if (type % 2 == 1 || bpp == 2 || bpp == 4)
         return fg_refuse("XCF with an alpha channel is not supported");
   }
}

static int fg_is_xpm(const unsigned char *h, size_t n)
{
   return n >= 9 && memcmp(h, "/* XPM */", 9) == 0;
}

static int fg_check_xpm(Fg_frame *f, const unsigned char *h, size_t n)
{
   /* The header is the first string, its four numbers read by sscanf. */
   const unsigned char *q = (const unsigned char *)memchr(h, '"', n);
   if (q == NULL)
      return fg_header_runs_off("XPM", n, f->size);
   size_t pos = (size_t)(q - h) + 1;
   const unsigned char *close = (const unsigned char *)memchr(h + pos, '"', n - pos);
   if (close == NULL)
      return fg_header_runs_off("XPM", n, f->size);
   size_t end = (size_t)(close - h);
   long long w, ht, ncolors, cpp;
   if (!fg_scan_int(h, end, &pos, &w) || !fg_scan_int(h, end, &pos, &ht) || !fg_scan_int(h, end, &pos, &ncolors) ||
       !fg_scan_int(h, end, &pos, &cpp) || w <= 0 || ht <= 0 || ncolors <= 0 || cpp <= 0)
      return fg_refuse("XPM header is invalid");
   /* Each colour and each row is a quoted string of at least its
    * characters-per-pixel characters a colour or pixel. */
   if (ncolors > f->size / (cpp + 2)) {
      SDL_SetError("XPM data is too short for its declared %lld colours", ncolors);
      return -1;
   }
   if (fg_check_size("XPM", w, ht, w * cpp + 2, f->size - ncolors * (cpp + 2)) != 0)
      return -1;
   return cpp == 1 ? fg_check_xpm_pixels(f, w, ht, ncolors) : 0;
}

static int fg_is_xv(const unsigned char *h, size_t n)
{
   return n >= 7 && memcmp(h, "P7 332", 6) == 0;
}

/* As the loader reads it: lines, the size on the line after
 * "#END_OF_COMMENTS", the pixels after that line. */
static int fg_check_xv(Fg_frame *f, const unsigned char *h, size_t n)
{
   size_t pos = 0;
   int after_comments = 0;
   for (;;) {
      const unsigned char *nl = (const unsigned char *)memchr(h + pos, '\n', n - pos);
      if (nl == NULL)
         return fg_header_runs_off("XV", n, f->size);
      size_t line = pos, end = (size_t)(nl - h);
      pos = end + 1;
      if (after_comments) {
         long long w, ht;
         if (!fg_scan_int(h, end, &line, &w) || !fg_scan_int(h, end, &line, &ht) || w < 0 || ht < 0)
            return fg_refuse("XV header is invalid");
         return fg_check_size("XV", w, ht, w, f->size - (long long)pos);
      }
      if (line > 0 && end - line >= 9 && memcmp(h + line, "#BUILTIN:", 9) == 0)
         return fg_refuse("XV header is invalid");
      after_comments = line > 0 && end - line >= 16 && memcmp(h + line, "#END_OF_COMMENTS", 16) == 0;
   }
}

static int fg_is_webp(const unsigned char *h, size_t n)
{
   return n >= 16 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WEBPVP8", 7) == 0;
}

static int fg_check_webp(Fg_frame *f, const unsigned char *h, size_t n)
{
   long long w, ht;
   if (8 + (long long)fg_le32(h + 4) > f->size || n < 30)
      return fg_truncated("WebP");
   if (h[15] == ' ' && h[23] == 0x9D && h[24] == 0x01 && h[25] == 0x2A) { /* lossy: a key frame's start code */
      w = fg_le16(h + 26) & 0x3FFF, ht = fg_le16(h + 28) & 0x3FFF;
   } else if (h[15] == 'L' && h[20] == 0x2F) { /* lossless: 14 bits each, less one */
      w = (fg_le32(h + 21) & 0x3FFF) + 1, ht = (fg_le32(h + 21) >> 14 & 0x3FFF) + 1;
   } else if (h[15] == 'X') { /* extended: the canvas, 24 bits each, less one */
      w = (long long)fg_le24(h + 24) + 1, ht = (long long)fg_le24(h + 27) + 1;
   } else {
      return fg_refuse("WebP header is invalid");
   }
   /* Lossless coding can spend no bits at all on a pixel: only the limit. */
   return fg_check_limit("WebP", w, ht);
}

static int fg_is_qoi(const unsigned char *h, size_t n)
{
   return n >= 4 && memcmp(h, "qoif", 4) == 0;
}

static int fg_check_qoi(Fg_frame *f, const unsigned char *h, size_t n)
{
   unsigned char b[8];
   if (n < 14 || fg_read_at(f, f->size - 8, b, 8) != 0 || memcmp(b, "\0\0\0\0\0\0\0\1", 8) != 0)
      return fg_truncated("QOI");
   /* A run code of one byte repeats a pixel at most 62 times. */
   return fg_check_size("QOI", fg_be32(h + 4), fg_be32(h + 8), fg_be32(h + 4), 62 * f->size);
}

static int fg_is_png(const unsigned char *h, size_t n)
{
   /* The same four bytes that send a frame to libpng. */
   return n >= 4 && memcmp(h, "\x89PNG", 4) == 0;
}

/* 1 when the four bytes are a chunk type PNG allows: letters only, as
 * libpng requires before it reads a chunk. */
static int fg_png_chunk_type(const unsigned char *t)
{
   for (int i = 0; i < 4; i++)
      if (!((t[i] >= 'A' && t[i] <= 'Z') || (t[i] >= 'a' && t[i] <= 'z')))
         return 0;
   return 1;
}

/* A PNG must have a sound chunk layout, image data that can hold its
 * declared size, and a size a frame may have. */
static int fg_check_png(Fg_frame *f, const unsigned char *h, size_t n)
{
   /* Samples per pixel by colour type (0 gray, 2 RGB, 3 palette, 4 gray+alpha, 6 RGBA). */
   static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
   static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
   unsigned char chunk[8];
   long long idat = 0;

   /* libpng refuses a wrong signature before it reads anything else, with
    * its own reason (a file whose line ends were converted, say). */
   if (n >= 8 && memcmp(h, sig, 8) != 0)
      return 0;
   if (n < 33)
      return fg_truncated("PNG");
   if (fg_be32(h + 8) != 13 || memcmp(h + 12, "IHDR", 4) != 0)
      return fg_refuse("PNG file does not start with its header chunk");

   /* Every chunk must lie wholly inside the file, up to IEND, and be of a
    * type libpng reads. */
   for (long long pos = 8;;) {
      if (fg_read_at(f, pos, chunk, sizeof chunk) != 0)
         return fg_truncated("PNG");
      long long len = fg_be32(chunk);
      if (len > 0x7FFFFFFF)
         return fg_refuse("PNG chunk length is invalid");
      if (!fg_png_chunk_type(chunk + 4))
         return fg_refuse("PNG chunk type is invalid");
      pos += 12 + len;
      if (pos > f->size)
         return fg_truncated("PNG");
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
      return 0; /* libpng refuses the header at once */
   long long row_bits = w * channels[type] * depth;
   long long max_bits = 8 * fg_max_deflate_ratio * (idat + 1);
   if (ht > max_bits / row_bits) {
      SDL_SetError("PNG data is too short for its declared %lld x %lld pixels", w, ht);
      return -1;
   }
   return fg_check_limit("PNG", w, ht);
}

/* The formats in the order the image loader tries them (PNG first, which
 * libpng reads): a file is checked by the first entry whose signature it
 * carries. The loader reads no format that matches none. */
struct Fg_format_check {
   int (*is)(const unsigned char *h, size_t n);
   int (*check)(Fg_frame *f, const unsigned char *h, size_t n);
};

static const Fg_format_check fg_format_checks[] = {
   {fg_is_png, fg_check_png},   {fg_is_ico, fg_check_ico},   {fg_is_bmp, fg_check_bmp},
   {fg_is_gif, fg_check_gif},   {fg_is_jpeg, fg_check_jpeg}, {fg_is_lbm, fg_check_lbm},
   {fg_is_pcx, fg_check_pcx},   {fg_is_pnm, fg_check_pnm},   {fg_is_svg, fg_check_svg},
   {fg_is_tiff, fg_check_tiff}, {fg_is_xcf, fg_check_xcf},   {fg_is_xpm, fg_check_xpm},
   {fg_is_xv, fg_check_xv},     {fg_is_webp, fg_check_webp}, {fg_is_qoi, fg_check_qoi},
};

int fg_check_frame(FILE *fp, long long size)
{
   Fg_frame f;
   /* The start of the file, with a terminator for the SVG test. */
   unsigned char h[fg_header_bytes + 1];
   /* Not an unknown format: a frame whose writing never happened or failed. */
   if (size == 0)
      return fg_refuse("the file is empty");
   if (size > fg_max_frame_bytes) {
      SDL_SetError("a frame file of %lld bytes is larger than the %lld a frame may have", size, fg_max_frame_bytes);
      return -1;
   }
   f.fd = fileno(fp);
   f.size = size;
   f.start = 0;
   f.have = 0;
   f.err = 0;
   size_t n = size < (long long)fg_header_bytes ? (size_t)size : fg_header_bytes;
   int result = -1;
   if (f.fd < 0 || fg_read_at(&f, 0, h, n) != 0) {
      result = fg_refuse("the frame cannot be read");
   } else {
      h[n] = 0;
      result = fg_refuse("Unsupported image format");
      for (const Fg_format_check &format : fg_format_checks)
         if (format.is(h, n)) {
            result = format.check(&f, h, n);
            break;
         }
   }
   /* A read that failed, not a frame found wanting: the system's reason. */
   if (result != 0 && f.err != 0)
      SDL_SetError("%s", strerror(f.err));
   return result;
}
