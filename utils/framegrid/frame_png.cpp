// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* framegrid's reading of PNG frames with libpng, in framegrid's own process:
 * libpng reads every PNG exactly and needs no containment. */
#include "frame_png.h"
#include "frame_checks.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

/* At most this many ancillary chunks are kept (text, sPLT, unknown), and
 * no chunk's data may take more memory than this. */
static const png_uint_32 fg_png_chunk_cache_max = 128;
static const png_alloc_size_t fg_png_chunk_malloc_max = 8u << 20;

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

SDL_Surface *fg_read_png(FILE *fp)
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
      /* The frame limit, held by libpng on what it reads itself: a file
       * rewritten after its check cannot make it act on another size.
       * Ancillary chunks are few and small in a frame. */
      png_set_user_limits(png, (png_uint_32)fg_max_frame_pixels, (png_uint_32)fg_max_frame_pixels);
      png_set_chunk_cache_max(png, fg_png_chunk_cache_max);
      png_set_chunk_malloc_max(png, fg_png_chunk_malloc_max);
      png_read_info(png, info);
      png_uint_32 declared_w = png_get_image_width(png, info), declared_h = png_get_image_height(png, info);
      if (declared_h == 0 || declared_w > (png_uint_32)(fg_max_frame_pixels / declared_h)) {
         SDL_SetError("PNG of %lu x %lu pixels is larger than a frame may be", (unsigned long)declared_w,
                      (unsigned long)declared_h);
         png_longjmp(png, 1);
      }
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
