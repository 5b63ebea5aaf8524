/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
// Frame fixtures for the framegrid tests, written with libpng, and sheets
// read back with libspng, a decoder independent of the tool's writer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace frames {

enum class Kind {
    Rgba8,          // colour type 6 with partial alpha
    Rgb8,           // colour type 2
    Palette,        // colour type 3
    PaletteAlpha,   // colour type 3 with a tRNS chunk
    Gray8,          // colour type 0
    GrayAlpha8,     // colour type 4
    Rgb16,          // colour type 2, 16 bits per sample
    Rgba16,         // colour type 6, 16 bits per sample
    InterlacedRgba, // colour type 6, Adam7
    // A tRNS grey or colour: every third pixel has it, and another third
    // misses it by one sample value (at 16 bits, in the low byte alone).
    Gray1Trns,
    Gray2Trns,
    Gray4Trns,
    Gray8Trns,
    Gray16Trns,
    Rgb8Trns,
    Rgb16Trns,
    GrayAlpha16,                   // colour type 4, 16 bits per sample
    PaletteOneTransparent,         // colour type 3: one entry alpha 0, the rest opaque
    Palette4HalfTransparent,       // 4 bits: several entries half transparent, tRNS shorter than PLTE
    InterlacedGray1Trns,           // Adam7
    InterlacedPalette2OneTransparent,  // Adam7, 2 bits
    Rgba8SeveralIdat,              // colour type 6, its image data in IDAT chunks of 8 bytes
    Gif,                           // a GIF with a transparent index
    Xpm,                           // an XPM with a "None" colour
};

// Every kind above, in order.
const std::vector<Kind> &all_kinds();

// Whether the kind is written as a PNG (others are other formats under a .png name).
bool is_png(Kind kind);

// 8-bit RGBA pixels, row by row.
struct Pixels {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> rgba;
    // Pixels whose colour the file leaves open (XPM's "None"): only their
    // alpha is defined. Empty when there are none.
    std::vector<bool> open_colour;
    const uint8_t *at(int x, int y) const { return &rgba[((size_t)y * (size_t)w + (size_t)x) * 4]; }
    bool colour_open(int x, int y) const
    {
        return !open_colour.empty() && open_colour[(size_t)y * (size_t)w + (size_t)x];
    }
};

// Writes frame number `index` of the given kind (distinct content for every
// index) and returns the RGBA pixels a correct reader sees in it.
Pixels write_frame(const std::string &path, Kind kind, int w, int h, int index);

struct Decoded {
    bool ok = false;
    std::string error;
    int color_type = -1;
    int bit_depth = -1;
    int interlace = -1;
    Pixels pixels;
};

// Decodes a PNG file with libspng into 8-bit RGBA, tRNS applied, no gamma
// correction (16-bit samples keep their high byte).
Decoded decode(const std::string &path);

// Decodes a PNG file with libspng one 8-bit RGBA row at a time, handing each
// to `row`; the returned pixels stay empty. For images too large to hold twice.
Decoded decode_rows(const std::string &path, const std::function<void(int y, const uint8_t *rgba)> &row);

// Frames in the other formats the tool reads, encoded by hand from pixels.
// QOI: one literal RGBA code a pixel.
std::string encode_qoi(const Pixels &p);
// SVG: one pixel-aligned square a pixel, opaque; alpha 0 pixels left out.
std::string encode_svg(const Pixels &p);
// BMP of 24 or 32 bits (BI_RGB: no alpha), bottom-up.
std::string encode_bmp(const Pixels &p, int bpp);
// An icon (type 1) or cursor (type 2) of one image of 24 or 32 bits and an
// all-zero mask (every pixel shown).
std::string encode_icon(const Pixels &p, int bpp, int type);
// IFF PBM: chunky 8-bit indices into a palette of the opaque pixels' colours.
std::string encode_lbm(const Pixels &p);
// GIMP's XCF: one visible layer of one uncompressed tile (at most 64 x 64),
// RGB, or RGBA when `alpha`.
std::string encode_xcf(const Pixels &p, bool alpha);
// The 40-byte header of a BMP or icon image.
std::string bmp_info_header(int32_t w, int32_t h, int bpp, uint32_t image_size);

}  // namespace frames
