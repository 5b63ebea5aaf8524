// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "frames.h"

#include <png.h>
#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>

namespace frames {

namespace {

// Test samples come from a fixed formula taken modulo 256, so the writer can compute the expected
// pixel instead of storing it. sample(0, 0, 0, 0) is 13, and frame 1 gives 66 at the same place.
// The odd factors make horizontal and vertical neighbours differ.
uint8_t sample(int x, int y, int index, int channel)
{
    return (uint8_t)(x * 37 + y * 91 + index * 53 + channel * 71 + 13);
}

// Every fourth pixel row cycles through fully transparent, half and opaque.
uint8_t alpha_of(int x, int y, int index)
{
    static const uint8_t levels[] = {0, 128, 255, 1, 254, 77};
    // One step right advances the cycle by one level and one step down by two. The sum must not be
    // negative, or the remainder would index before the table.
    return levels[(x + 2 * y + index) % 6];
}

// Palette entries: up to 16 distinct colours; tRNS alpha cycles like alpha_of.
const int kPaletteSize = 16;
// The largest sum, 15 * 15 + 2 * 85 + 7 = 402, wraps to 146. Within one channel the 16 entries
// still differ, as their steps of 15 span less than 256.
uint8_t palette_sample(int entry, int channel) { return (uint8_t)(entry * 15 + channel * 85 + 7); }
// With 16 entries, the fully transparent ones are 0, 6 and 12.
uint8_t palette_alpha(int entry) { return alpha_of(entry, 0, 0); }

// How a PNG kind marks transparency besides an alpha channel.
enum class Trns {
    None,
    Colour,  // a tRNS grey or RGB colour
    Many,    // a tRNS alpha for every palette entry, cycling like alpha_of
    One,     // one palette entry alpha 0, the rest opaque
    Half,    // several half-transparent entries, none transparent; tRNS shorter than PLTE
};

// How the samples lie in the file, which for a palette kind means one index per pixel, so channels
// is 1 there although the expected pixel has four bytes.
struct Layout {
    int color_type;
    int depth;
    int channels;
    bool interlace;
    Trns trns;
    bool several_idat = false;  // the image data split over many IDAT chunks
};

// Maps each PNG kind to its file layout. Gif and Xpm have none and reach the throw, as would a
// value outside the enumeration, so callers must filter those two out first.
Layout layout_of(Kind kind)
{
    const int gray = PNG_COLOR_TYPE_GRAY, rgb = PNG_COLOR_TYPE_RGB, pal = PNG_COLOR_TYPE_PALETTE;
    switch (kind) {
    case Kind::Rgba8: return {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false, Trns::None};
    case Kind::Rgb8: return {rgb, 8, 3, false, Trns::None};
    case Kind::Palette: return {pal, 8, 1, false, Trns::None};
    case Kind::PaletteAlpha: return {pal, 8, 1, false, Trns::Many};
    case Kind::Gray8: return {gray, 8, 1, false, Trns::None};
    case Kind::GrayAlpha8: return {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, false, Trns::None};
    case Kind::Rgb16: return {rgb, 16, 3, false, Trns::None};
    case Kind::Rgba16: return {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false, Trns::None};
    case Kind::InterlacedRgba: return {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, true, Trns::None};
    case Kind::Gray1Trns: return {gray, 1, 1, false, Trns::Colour};
    case Kind::Gray2Trns: return {gray, 2, 1, false, Trns::Colour};
    case Kind::Gray4Trns: return {gray, 4, 1, false, Trns::Colour};
    case Kind::Gray8Trns: return {gray, 8, 1, false, Trns::Colour};
    case Kind::Gray16Trns: return {gray, 16, 1, false, Trns::Colour};
    case Kind::Rgb8Trns: return {rgb, 8, 3, false, Trns::Colour};
    case Kind::Rgb16Trns: return {rgb, 16, 3, false, Trns::Colour};
    case Kind::GrayAlpha16: return {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2, false, Trns::None};
    case Kind::PaletteOneTransparent: return {pal, 8, 1, false, Trns::One};
    case Kind::Palette4HalfTransparent: return {pal, 4, 1, false, Trns::Half};
    case Kind::InterlacedGray1Trns: return {gray, 1, 1, true, Trns::Colour};
    case Kind::InterlacedPalette2OneTransparent: return {pal, 2, 1, true, Trns::One};
    case Kind::Rgba8SeveralIdat: return {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false, Trns::None, true};
    case Kind::Gif:
    case Kind::Xpm: break;
    }
    throw std::logic_error("kind");
}

// Sample i of a row at the given bit depth; below 8 bits, most significant first.
void put_sample(std::vector<uint8_t> &row, size_t i, int depth, unsigned v)
{
    // PNG stores 16-bit samples with the high byte first, so the rows need no byte swapping by
    // libpng.
    if (depth == 16) {
        row[2 * i] = (uint8_t)(v >> 8);
        row[2 * i + 1] = (uint8_t)v;
    } else if (depth == 8) {
        row[i] = (uint8_t)v;
    } else {
        // Bits are ORed in, so the row must start zeroed and v must fit in depth bits, or
        // neighbouring samples would be damaged. At depth 2, sample 5 starts at bit 10: byte 1,
        // shifted left by 8 - 2 - 2 = 4, so a value of 3 sets 0x30.
        size_t bit = i * (size_t)depth;
        row[bit / 8] |= (uint8_t)(v << (8 - depth - (int)(bit % 8)));
    }
}

// A file sample at `depth` bits made from an 8-bit one. At 16 bits the low
// byte differs from the high one, so reading it as 8 bits shows the rule.
unsigned widen(uint8_t s, int depth)
{
    // 13 becomes 0x0DC0, since 13 * 7 + 101 = 192. The two bytes can never be equal: that would
    // need 6 * s + 101 to be a multiple of 256, and it is odd.
    if (depth == 16)
        return (unsigned)s << 8 | (uint8_t)(s * 7 + 101);
    // Low depths keep only the lowest bits, so 13 becomes 1 at depths 1 and 2 and stays 13 at
    // depth 4. At depth 8 the mask changes nothing.
    return s & ((1u << depth) - 1);
}

// What an 8-bit reader sees: low depths scaled by bit replication, 16 bits
// reduced to their high byte.
uint8_t narrow(unsigned v, int depth)
{
    if (depth == 16)
        return (uint8_t)(v >> 8);
    // The division is exact because 1, 3, 15 and 255 all divide 255. At depth 4, 13 gives 13 * 255
    // / 15 = 221, or 0xDD, the nibble repeated; at depth 8 the value is unchanged.
    return (uint8_t)(v * 255 / ((1u << depth) - 1));
}

// Only the first size elements of the arrays are filled. alpha_count is how many alphas go into
// tRNS; it may be smaller than size, and 0 means that no tRNS chunk is written.
struct Palette {
    int size = 0;
    png_color colours[kPaletteSize];
    png_byte alpha[kPaletteSize];
    int alpha_count = 0;
};

Palette palette_of(const Layout &l, int index)
{
    Palette p;
    // An index must fit in the bit depth: depth 2 allows 4 entries, while depths 4 and 8 both get
    // 16. The function also runs for kinds without a palette, whose result is not used.
    p.size = std::min(kPaletteSize, 1 << l.depth);
    for (int i = 0; i < p.size; i++) {
        p.colours[i] = {palette_sample(i, 0), palette_sample(i, 1), palette_sample(i, 2)};
        switch (l.trns) {
        case Trns::Many: p.alpha[i] = palette_alpha(i); break;
        // The entry of pixel (0, 0), so every frame shows it.
        case Trns::One: p.alpha[i] = i == index * 7 % p.size ? 0 : 255; break;
        // Entries 1, 5, 9 and 13 are opaque; the others run from 8 for entry 0 up to 248 for entry
        // 15, so none reaches 0 or 255.
        case Trns::Half: p.alpha[i] = i % 4 == 1 ? 255 : (png_byte)(8 + 16 * i); break;
        default: p.alpha[i] = 255; break;
        }
    }
    // For Half at 16 entries only 13 alphas are written. PNG treats palette entries beyond the end
    // of tRNS as opaque, so the values computed for entries 13 to 15 don't reach the file.
    p.alpha_count = l.trns == Trns::None ? 0 : l.trns == Trns::Half ? p.size - 3 : p.size;
    return p;
}

// Writes rows that are already packed in PNG sample order. The pal argument matters only for
// palette layouts and trns only for the others, where null means no tRNS chunk.
void write_png_file(const std::string &path, const Layout &l, int w, int h,
                    std::vector<std::vector<uint8_t>> &rows, const Palette &pal, const png_color_16 *trns)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> ptrs;
    // The pointers are gathered before setjmp, so a jump back finds the vector complete and
    // unchanged, and the throw there destroys it normally.
    for (auto &r : rows)
        ptrs.push_back(r.data());
    // With no error handler of its own, libpng reports a failure by jumping back here. This branch
    // releases the libpng structures and the file, then turns the jump into an exception.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, f);
    // The limits must be raised before png_set_IHDR, which checks the size against them. The usual
    // libpng default refuses a width or height above one million.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    // Fixtures only need to be valid, not small: the fastest settings.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    // libpng writes out an IDAT chunk whenever its compression buffer fills, so an eight-byte
    // buffer splits the data into many tiny chunks. The size has to be set before any image data
    // is compressed.
    if (l.several_idat)
        png_set_compression_buffer_size(png, 8);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, l.depth, l.color_type,
                 l.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // tRNS has two forms: a list of alphas, one per palette entry, or a single colour for grey and
    // RGB images. The image type decides which arguments png_set_tRNS gets.
    if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, pal.colours, pal.size);
        if (pal.alpha_count > 0)
            png_set_tRNS(png, info, pal.alpha, pal.alpha_count, nullptr);
    } else if (trns != nullptr) {
        png_set_tRNS(png, info, nullptr, 0, trns);
    }
    png_write_info(png, info);
    // png_write_image takes full-size rows and makes the Adam7 passes itself, so interlaced kinds
    // need no special rows.
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only here, so a failing close counts as a failed write.
    if (fclose(f) != 0)
        throw std::runtime_error("cannot close " + path);
}

// Builds the packed file rows and the expected RGBA pixels in one pass from the same samples, then
// writes the file. Whatever changes a stored sample must change the expectation with it.
Pixels write_png_frame(const std::string &path, Kind kind, int w, int h, int index)
{
    Layout l = layout_of(kind);
    Pixels expect;
    expect.w = w;
    expect.h = h;
    expect.rgba.resize((size_t)w * (size_t)h * 4);
    Palette pal = palette_of(l, index);
    // Palette types also carry the colour bit and so get 3 here, but their pixels leave the loop
    // before the value is used.
    const int colours = l.color_type & PNG_COLOR_MASK_COLOR ? 3 : 1;
    const bool has_alpha = (l.color_type & PNG_COLOR_MASK_ALPHA) != 0;
    // The tRNS colour: pixel (0, 0)'s samples.
    unsigned key[3];
    for (int c = 0; c < 3; c++)
        key[c] = widen(sample(0, 0, index, c), l.depth);
    // The fields are index, red, green, blue and grey, in that order. Grey repeats the first
    // sample, so one structure serves both grey and RGB images.
    png_color_16 trns = {0, (png_uint_16)key[0], (png_uint_16)key[1], (png_uint_16)key[2], (png_uint_16)key[0]};
    // Rows are rounded up to whole bytes: 9 pixels of one bit take (9 + 7) / 8 = 2 bytes.
    size_t row_bytes = ((size_t)w * l.channels * l.depth + 7) / 8;
    // The zero fill is required, because put_sample only sets bits below depth 8.
    std::vector<std::vector<uint8_t>> rows((size_t)h, std::vector<uint8_t>(row_bytes));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t *e = &expect.rgba[((size_t)y * w + x) * 4];
            size_t first = (size_t)x * l.channels;
            if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
                // Entries run on across row ends, and each frame starts 7 further along. Frame 1
                // with 16 entries starts at entry 7. palette_of uses the same start for its
                // transparent entry, so the two formulas must change together.
                int entry = (x + y * w + index * 7) % pal.size;
                put_sample(rows[y], first, l.depth, (unsigned)entry);
                e[0] = pal.colours[entry].red;
                e[1] = pal.colours[entry].green;
                e[2] = pal.colours[entry].blue;
                // Mirrors the PNG rule for a short tRNS: an entry without an alpha is opaque.
                e[3] = entry < pal.alpha_count ? pal.alpha[entry] : 255;
                continue;
            }
            unsigned v[3];
            for (int c = 0; c < colours; c++)
                v[c] = widen(sample(x, y, index, c), l.depth);
            if (l.trns == Trns::Colour) {
                // Diagonals alternate between an exact match of the tRNS colour, a near miss and
                // an ordinary sample. In frame 0, pixel (0, 0) matches, (1, 0) misses by one bit
                // and (2, 0) is ordinary.
                int third = (x + y + index) % 3;
                for (int c = 0; c < colours; c++)
                    v[c] = key[c];
                // At 16 bits a near miss such as 0x0DC1 against 0x0DC0 has the same high byte, so
                // a reader that compares after reducing to 8 bits would wrongly make it
                // transparent.
                if (third == 1)
                    v[colours - 1] ^= 1;  // one sample off by its lowest bit
                if (third == 2)
                    for (int c = 0; c < colours; c++)
                        v[c] = widen(sample(x, y, index, c), l.depth);
            }
            // Transparency is decided by comparing the stored samples, not by the diagonal,
            // because at low depths an ordinary sample can happen to equal the tRNS colour. Every
            // colour sample has to match.
            bool keyed = l.trns == Trns::Colour;
            for (int c = 0; c < colours; c++) {
                put_sample(rows[y], first + c, l.depth, v[c]);
                keyed = keyed && v[c] == key[c];
            }
            // A grey image has a single sample, which is repeated in red, green and blue.
            for (int c = 0; c < 3; c++)
                e[c] = narrow(v[colours == 3 ? c : 0], l.depth);
            e[3] = keyed ? 0 : 255;
            if (has_alpha) {
                // Alpha is the last channel of a pixel. At 16 bits it gets a low byte too, and
                // narrow brings back the original level.
                unsigned a = l.depth == 16 ? widen(alpha_of(x, y, index), 16) : alpha_of(x, y, index);
                put_sample(rows[y], first + colours, l.depth, a);
                e[3] = narrow(a, l.depth);
            }
        }
    }
    write_png_file(path, l, w, h, rows, pal, l.trns == Trns::Colour ? &trns : nullptr);
    return expect;
}

void write_bytes(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    size_t put = fwrite(bytes.data(), 1, bytes.size(), f);
    // The close comes first in the condition, so the file is closed even after a short write.
    if (fclose(f) != 0 || put != bytes.size())
        throw std::runtime_error("cannot write " + path);
}

// A GIF89a with a four-colour table and a transparent index. Its LZW codes
// are all literals, with a clear code before every second one so that the
// code width stays at three bits.
Pixels write_gif(const std::string &path, int w, int h, int index)
{
    static const uint8_t colours[4][3] = {{200, 30, 60}, {10, 220, 90}, {250, 240, 5}, {70, 80, 230}};
    // The transparent index moves with the frame. Expected pixels that use it keep their table
    // colour and only get alpha 0.
    const int transparent = (index + 2) % 4;
    Pixels expect;
    expect.w = w;
    expect.h = h;
    std::string codes;
    uint32_t bits = 0;
    int nbits = 0;
    // GIF packs codes from the lowest bit up. Codes 4, 0 and 1 make nine bits: the byte 0x44 goes
    // out and one bit waits for the next code.
    auto put = [&](unsigned code) {
        bits |= code << nbits;
        for (nbits += 3; nbits >= 8; nbits -= 8, bits >>= 8)
            codes += (char)(bits & 0xFF);
    };
    for (int i = 0; i < w * h; i++) {
        int entry = (i % w + 2 * (i / w) + index) % 4;
        for (int c = 0; c < 3; c++)
            expect.rgba.push_back(colours[entry][c]);
        expect.rgba.push_back(entry == transparent ? 0 : 255);
        // After a clear, the first free code is 6. Two literals add at most that one entry, so the
        // table stays short of code 8, where codes would grow to four bits.
        if (i % 2 == 0)
            put(4);  // clear
        put((unsigned)entry);
    }
    put(5);  // end of information
    // Up to seven bits may be left over, and they need a last byte padded with zeros.
    if (nbits > 0)
        codes += (char)(bits & 0xFF);

    auto le16 = [](std::string &s, int v) {
        s += (char)(v & 0xFF);
        s += (char)((v >> 8) & 0xFF);
    };
    std::string gif = "GIF89a";
    le16(gif, w);
    le16(gif, h);
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    gif += std::string("\x81\x00\x00", 3);  // a global table of 4 colours
    for (auto &colour : colours)
        gif.append((const char *)colour, 3);
    gif += std::string("\x21\xF9\x04\x01\x00\x00", 6);  // control extension: transparency on
    gif += (char)transparent;
    gif += '\0';
    gif += ',';
    le16(gif, 0);
    le16(gif, 0);
    le16(gif, w);
    le16(gif, h);
    gif += '\0';
    gif += '\x02';  // minimum code size
    // GIF data goes in blocks of at most 255 bytes, each after its length byte: 600 bytes become
    // 255, 255 and 90. The zero byte after the loop ends the list.
    for (size_t at = 0; at < codes.size(); at += 255) {
        std::string block = codes.substr(at, 255);
        gif += (char)block.size();
        gif += block;
    }
    gif += '\0';
    gif += ';';
    write_bytes(path, gif);
    return expect;
}

// An XPM with three colours and "None".
Pixels write_xpm(const std::string &path, int w, int h, int index)
{
    // These values must match the hex colours in the header text below, in the order of the
    // letters a, b and c.
    static const uint8_t colours[3][3] = {{0x12, 0x34, 0x56}, {0xFE, 0xDC, 0xBA}, {0x00, 0x80, 0x40}};
    Pixels expect;
    expect.w = w;
    expect.h = h;
    std::string xpm = "/* XPM */\nstatic char *frame[] = {\n\"" + std::to_string(w) + " " + std::to_string(h) +
                      " 4 1\",\n\"a c #123456\",\n\"b c #FEDCBA\",\n\"c c #008040\",\n\"d c None\",\n";
    for (int y = 0; y < h; y++) {
        xpm += '"';
        for (int x = 0; x < w; x++) {
            int entry = (x + y + index) % 4;
            xpm += (char)('a' + entry);
            for (int c = 0; c < 3; c++)
                expect.rgba.push_back(entry < 3 ? colours[entry][c] : 0);
            expect.rgba.push_back(entry < 3 ? 255 : 0);
            // Marks the pixels drawn with None, for which the file gives no colour; the zeros
            // stored in their RGB are only filler.
            expect.open_colour.push_back(entry == 3);
        }
        xpm += y + 1 < h ? "\",\n" : "\"\n";
    }
    xpm += "};\n";
    write_bytes(path, xpm);
    return expect;
}

}  // namespace

const std::vector<Kind> &all_kinds()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. A new kind must be added here as well as to layout_of or to the non-PNG branches of
    // write_frame.
    static const std::vector<Kind> kinds = {
        Kind::Rgba8,       Kind::Rgb8,        Kind::Palette,
        Kind::PaletteAlpha, Kind::Gray8,      Kind::GrayAlpha8,
        Kind::Rgb16,       Kind::Rgba16,      Kind::InterlacedRgba,
        Kind::Gray1Trns,   Kind::Gray2Trns,   Kind::Gray4Trns,
        Kind::Gray8Trns,   Kind::Gray16Trns,  Kind::Rgb8Trns,
        Kind::Rgb16Trns,   Kind::GrayAlpha16, Kind::PaletteOneTransparent,
        Kind::Palette4HalfTransparent,        Kind::InterlacedGray1Trns,
        Kind::InterlacedPalette2OneTransparent, Kind::Gif,
        Kind::Xpm,         Kind::Rgba8SeveralIdat};
    return kinds;
}

// Anything but the two named kinds counts as PNG, so a new non-PNG kind has to be excluded here.
bool is_png(Kind kind) { return kind != Kind::Gif && kind != Kind::Xpm; }

// Writes one frame and returns the pixels that a correct reader should find in it. Failures to
// create or write the file are thrown.
Pixels write_frame(const std::string &path, Kind kind, int w, int h, int index)
{
    if (kind == Kind::Gif)
        return write_gif(path, w, h, index);
    if (kind == Kind::Xpm)
        return write_xpm(path, w, h, index);
    return write_png_frame(path, kind, w, h, index);
}

// Decodes to RGBA either in one call, when row is null, or row by row through the callback. In row
// mode the result carries the size and header fields but no pixel data. Open and decoding failures
// are reported in error, with ok left unset, rather than thrown.
static Decoded decode_with(const std::string &path,
                           const std::function<void(int y, const uint8_t *rgba)> *row)
{
    Decoded d;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr) {
        d.error = "cannot open " + path;
        return d;
    }
    spng_ctx *ctx = spng_ctx_new(0);
    struct spng_ihdr ihdr;
    size_t size = 0;
    // From here each step runs only while rc is 0, so ihdr and size are read only once they have
    // been filled, and all paths meet at the cleanup below.
    int rc = spng_set_png_file(ctx, f);
    if (rc == 0)
        rc = spng_get_ihdr(ctx, &ihdr);
    if (rc == 0)
        rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (rc == 0 && row == nullptr) {
        d.pixels.rgba.resize(size);
        rc = spng_decode_image(ctx, d.pixels.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    } else if (rc == 0) {
        rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
        // One buffer is reused for all rows, so the callback must copy whatever it wants to keep.
        std::vector<uint8_t> buf((size_t)ihdr.width * 4);
        for (uint32_t y = 0; rc == 0 && y < ihdr.height; y++) {
            rc = spng_decode_row(ctx, buf.data(), buf.size());
            // libspng returns SPNG_EOI together with the last row, so that row is still delivered.
            // The code is then turned into success after the loop.
            if (rc == 0 || rc == SPNG_EOI)
                (*row)((int)y, buf.data());
        }
        if (rc == SPNG_EOI)
            rc = 0;
    }
    if (rc == 0) {
        d.ok = true;
        d.color_type = ihdr.color_type;
        d.bit_depth = ihdr.bit_depth;
        d.interlace = ihdr.interlace_method;
        d.pixels.w = (int)ihdr.width;
        d.pixels.h = (int)ihdr.height;
    } else {
        d.error = spng_strerror(rc);
    }
    spng_ctx_free(ctx);
    fclose(f);
    return d;
}

namespace {

void put_le(std::string &s, uint32_t v, int bytes)
{
    // bytes may be at most 4, since a wider shift of a 32-bit value is undefined. The value 54 in
    // four bytes becomes 36 00 00 00 in hex.
    for (int i = 0; i < bytes; i++)
        s += (char)((v >> (8 * i)) & 0xFF);
}

void put_be(std::string &s, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        s += (char)((v >> (8 * i)) & 0xFF);
}

// Bottom-up rows padded to four bytes; a 32-bit pixel's fourth byte is 0.
std::string bmp_rows(const Pixels &p, int bpp)
{
    std::string px;
    // The row length in bytes, rounded up to a multiple of four: 5 pixels at 24 bits take (120 +
    // 31) / 32 * 4 = 16 bytes, one of them padding. bpp must be 24 or 32, because three colour
    // bytes are written per pixel in either case.
    int row = (p.w * bpp + 31) / 32 * 4;
    for (int y = p.h - 1; y >= 0; y--) {
        size_t start = px.size();
        for (int x = 0; x < p.w; x++) {
            const uint8_t *e = p.at(x, y);
            // BMP stores blue first, so the channels are written in reverse.
            px += (char)e[2];
            px += (char)e[1];
            px += (char)e[0];
            if (bpp == 32)
                px += '\0';
        }
        px.append((size_t)row - (px.size() - start), '\0');
    }
    return px;
}

}  // namespace

std::string encode_qoi(const Pixels &p)
{
    std::string s = "qoif";
    put_be(s, (uint32_t)p.w, 4);
    put_be(s, (uint32_t)p.h, 4);
    s += '\x04';
    s += '\0';
    // Each pixel is written in full as tag 0xFF and four bytes. No pixel depends on an earlier
    // one, and the size is simply 14 + 5 * pixels + 8, or 42 bytes for a 2 x 2 image.
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        s += '\xFF';
        s.append((const char *)&p.rgba[i], 4);
    }
    return s + std::string(7, '\0') + "\x01";
}

std::string encode_svg(const Pixels &p)
{
    std::string s = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(p.w) + "\" height=\"" + std::to_string(p.h) + "\">\n";
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            const uint8_t *e = p.at(x, y);
            // Fully transparent pixels get no rectangle. All others are drawn opaque, as their
            // alpha is not written.
            if (e[3] == 0)
                continue;
            char rect[160];
            snprintf(rect, sizeof rect, "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#%02x%02x%02x\"/>\n",
                     x, y, e[0], e[1], e[2]);
            s += rect;
        }
    return s + "</svg>\n";
}

// The 40-byte header shared by BMP files and icons: one plane, no compression, and 2835 pixels per
// metre, about 72 per inch. A positive height means bottom-up rows, which is the order bmp_rows
// produces.
std::string bmp_info_header(int32_t w, int32_t h, int bpp, uint32_t image_size)
{
    std::string s;
    put_le(s, 40, 4);
    put_le(s, (uint32_t)w, 4);
    put_le(s, (uint32_t)h, 4);
    put_le(s, 1, 2);
    put_le(s, (uint32_t)bpp, 2);
    put_le(s, 0, 4);
    put_le(s, image_size, 4);
    put_le(s, 2835, 4);
    put_le(s, 2835, 4);
    put_le(s, 0, 4);
    put_le(s, 0, 4);
    return s;
}

std::string encode_bmp(const Pixels &p, int bpp)
{
    std::string px = bmp_rows(p, bpp);
    std::string s = "BM";
    // 54 is the 14-byte file header plus the 40-byte info header. It counts towards the file size
    // and is also the offset of the pixels.
    put_le(s, (uint32_t)(54 + px.size()), 4);
    put_le(s, 0, 4);
    put_le(s, 54, 4);
    return s + bmp_info_header(p.w, p.h, bpp, (uint32_t)px.size()) + px;
}

std::string encode_icon(const Pixels &p, int bpp, int type)
{
    // The one-bit mask follows the colour rows, each of its rows padded to four bytes, so a width
    // of 33 takes 8. Zero bits mask nothing out.
    std::string px = bmp_rows(p, bpp) + std::string((size_t)(p.w + 31) / 32 * 4 * p.h, '\0');
    std::string s;
    put_le(s, 0, 2);
    put_le(s, (uint32_t)type, 2);
    put_le(s, 1, 2);
    // Width and height have one byte each. 256 wraps to 0, which the format reads as 256; larger
    // sizes cannot be expressed.
    s += (char)p.w;
    s += (char)p.h;
    put_le(s, 0, 2);
    put_le(s, 1, 2);
    put_le(s, (uint32_t)bpp, 2);
    put_le(s, (uint32_t)(40 + px.size()), 4);
    // The image starts after the 6-byte header and a single 16-byte directory entry.
    put_le(s, 22, 4);
    // The height is doubled because it covers the colour rows and the mask together.
    return s + bmp_info_header(p.w, 2 * p.h, bpp, 0) + px;
}

// Collects colours in order of first appearance and stores one index byte per pixel. Alpha is
// ignored, and a 257th colour throws because an index could not hold it.
std::string encode_lbm(const Pixels &p)
{
    std::vector<uint32_t> colours;
    std::string body;
    for (int y = 0; y < p.h; y++) {
        for (int x = 0; x < p.w; x++) {
            const uint8_t *e = p.at(x, y);
            uint32_t c = (uint32_t)e[0] << 16 | (uint32_t)e[1] << 8 | e[2];
            auto at = std::find(colours.begin(), colours.end(), c);
            if (at == colours.end()) {
                if (colours.size() == 256)
                    throw std::runtime_error("more than 256 colours");
                // Inserting may move the vector's storage, so the iterator has to be taken from
                // insert for the index below to be right.
                at = colours.insert(colours.end(), c);
            }
            body += (char)(at - colours.begin());
        }
        // Body rows must have an even length, so a width of 5 takes 6 bytes.
        if (p.w % 2)
            body += '\0';
    }
    std::string bmhd, cmap;
    put_be(bmhd, (uint32_t)p.w, 2);
    put_be(bmhd, (uint32_t)p.h, 2);
    put_be(bmhd, 0, 4);
    bmhd += std::string("\x08\x00\x00\x00\x00\x00\x01\x01", 8);
    put_be(bmhd, (uint32_t)p.w, 2);
    put_be(bmhd, (uint32_t)p.h, 2);
    for (uint32_t c : colours)
        put_be(cmap, c, 3);
    std::string form = "PBM ";
    for (const auto &chunk : {std::make_pair("BMHD", bmhd), std::make_pair("CMAP", cmap), std::make_pair("BODY", body)}) {
        form += chunk.first;
        put_be(form, (uint32_t)chunk.second.size(), 4);
        form += chunk.second;
        // Chunks start at even offsets. The padding byte is not part of the chunk's own length but
        // does count in the FORM size: a single colour gives a 3-byte CMAP followed by one zero.
        if (chunk.second.size() % 2)
            form += '\0';
    }
    std::string s = "FORM";
    put_be(s, (uint32_t)form.size(), 4);
    return s + form;
}

std::string encode_xcf(const Pixels &p, bool alpha)
{
    // Version 0, as GIMP writes it: the canvas, its type (RGB), its
    // compression (none); one layer, no channels. The layer: its size, type
    // (RGB or RGBA), an empty name, its opacity, visibility and offsets; then
    // its hierarchy (bytes a pixel), one level and one tile of up to 64 x 64
    // uncompressed pixels.
    const uint32_t bpp = alpha ? 4 : 3;
    if (p.w > 64 || p.h > 64)
        throw std::runtime_error("more than one tile");
    std::string s("gimp xcf file\0", 14);
    put_be(s, (uint32_t)p.w, 4), put_be(s, (uint32_t)p.h, 4), put_be(s, 0, 4);
    put_be(s, 17, 4), put_be(s, 1, 4), s += '\0';
    put_be(s, 0, 4), put_be(s, 0, 4);
    // XCF pointers are absolute file offsets, so they are worked out before their targets are
    // written. s holds 43 bytes here, which puts the layer at 55, the hierarchy at 128, the level
    // at 148 and the tile at 164. Each addend is the size of a field group written below and must
    // change with it.
    const uint32_t layer = (uint32_t)s.size() + 8 + 4, hierarchy = layer + 12 + 5 + 12 + 12 + 16 + 8 + 8;
    const uint32_t level = hierarchy + 12 + 8, tile = level + 8 + 8;
    // Pointer lists end with a zero: one layer here, then an empty channel list.
    put_be(s, layer, 4), put_be(s, 0, 4);
    put_be(s, 0, 4);
    put_be(s, (uint32_t)p.w, 4), put_be(s, (uint32_t)p.h, 4), put_be(s, alpha ? 1 : 0, 4);
    put_be(s, 1, 4), s += '\0';
    put_be(s, 6, 4), put_be(s, 4, 4), put_be(s, 255, 4);
    put_be(s, 8, 4), put_be(s, 4, 4), put_be(s, 1, 4);
    put_be(s, 15, 4), put_be(s, 8, 4), put_be(s, 0, 4), put_be(s, 0, 4);
    put_be(s, 0, 4), put_be(s, 0, 4);
    put_be(s, hierarchy, 4), put_be(s, 0, 4);
    put_be(s, (uint32_t)p.w, 4), put_be(s, (uint32_t)p.h, 4), put_be(s, bpp, 4);
    put_be(s, level, 4), put_be(s, 0, 4);
    put_be(s, (uint32_t)p.w, 4), put_be(s, (uint32_t)p.h, 4);
    put_be(s, tile, 4), put_be(s, 0, 4);
    // Catches any mismatch between the computed offsets and the bytes written so far.
    if (s.size() != tile)
        throw std::runtime_error("XCF layout");
    // Takes the first 3 or 4 bytes of each RGBA pixel, so alpha is dropped for an RGB layer.
    for (size_t i = 0; i < p.rgba.size(); i += 4)
        s.append((const char *)&p.rgba[i], bpp);
    // The loader reads a last tile as if it took six bytes a pixel.
    return s + std::string((size_t)p.w * (size_t)p.h * 6, '\0');
}

Decoded decode(const std::string &path) { return decode_with(path, nullptr); }

Decoded decode_rows(const std::string &path, const std::function<void(int y, const uint8_t *rgba)> &row)
{
    // A non-null pointer selects the row mode. The callback is used only during this call, so it
    // need not outlive it.
    return decode_with(path, &row);
}

}  // namespace frames
