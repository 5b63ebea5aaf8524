#include "frames.h"

#include <png.h>
#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <stdexcept>

namespace frames {

namespace {

uint8_t sample(int x, int y, int index, int channel)
{
    return (uint8_t)(x * 37 + y * 91 + index * 53 + channel * 71 + 13);
}

// Every fourth pixel row cycles through fully transparent, half and opaque.
uint8_t alpha_of(int x, int y, int index)
{
    static const uint8_t levels[] = {0, 128, 255, 1, 254, 77};
    return levels[(x + 2 * y + index) % 6];
}

// Palette entries: 16 distinct colours; tRNS alpha cycles like alpha_of.
const int kPaletteSize = 16;
uint8_t palette_sample(int entry, int channel) { return (uint8_t)(entry * 15 + channel * 85 + 7); }
uint8_t palette_alpha(int entry) { return alpha_of(entry, 0, 0); }

struct Layout {
    int color_type;
    int depth;
    int channels;
    bool interlace;
};

Layout layout_of(Kind kind)
{
    switch (kind) {
    case Kind::Rgba8: return {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false};
    case Kind::Rgb8: return {PNG_COLOR_TYPE_RGB, 8, 3, false};
    case Kind::Palette: return {PNG_COLOR_TYPE_PALETTE, 8, 1, false};
    case Kind::PaletteAlpha: return {PNG_COLOR_TYPE_PALETTE, 8, 1, false};
    case Kind::Gray8: return {PNG_COLOR_TYPE_GRAY, 8, 1, false};
    case Kind::GrayAlpha8: return {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, false};
    case Kind::Rgb16: return {PNG_COLOR_TYPE_RGB, 16, 3, false};
    case Kind::Rgba16: return {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4, false};
    case Kind::InterlacedRgba: return {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, true};
    }
    throw std::logic_error("kind");
}

void write_png_file(const std::string &path, const Layout &l, int w, int h,
                    std::vector<std::vector<uint8_t>> &rows, bool trns)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("cannot create " + path);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> ptrs;
    for (auto &r : rows)
        ptrs.push_back(r.data());
    png_color palette[kPaletteSize];
    png_byte trans[kPaletteSize];
    for (int i = 0; i < kPaletteSize; i++) {
        palette[i] = {palette_sample(i, 0), palette_sample(i, 1), palette_sample(i, 2)};
        trans[i] = palette_alpha(i);
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        throw std::runtime_error("libpng failed writing " + path);
    }
    png_init_io(png, f);
    // Fixtures only need to be valid, not small: the fastest settings.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, l.depth, l.color_type,
                 l.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (l.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, kPaletteSize);
        if (trns)
            png_set_tRNS(png, info, trans, kPaletteSize, nullptr);
    }
    png_write_info(png, info);
    png_write_image(png, ptrs.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    if (fclose(f) != 0)
        throw std::runtime_error("cannot close " + path);
}

}  // namespace

Pixels write_frame(const std::string &path, Kind kind, int w, int h, int index)
{
    Layout l = layout_of(kind);
    Pixels expect;
    expect.w = w;
    expect.h = h;
    expect.rgba.resize((size_t)w * (size_t)h * 4);
    int bytes = l.depth / 8;
    std::vector<std::vector<uint8_t>> rows((size_t)h, std::vector<uint8_t>((size_t)w * l.channels * bytes));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t *e = &expect.rgba[((size_t)y * w + x) * 4];
            uint8_t *p = &rows[y][(size_t)x * l.channels * bytes];
            uint8_t s[4] = {sample(x, y, index, 0), sample(x, y, index, 1), sample(x, y, index, 2),
                            alpha_of(x, y, index)};
            switch (kind) {
            case Kind::Palette:
            case Kind::PaletteAlpha: {
                int entry = (x + y * w + index * 7) % kPaletteSize;
                p[0] = (uint8_t)entry;
                for (int c = 0; c < 3; c++)
                    e[c] = palette_sample(entry, c);
                e[3] = kind == Kind::PaletteAlpha ? palette_alpha(entry) : 255;
                break;
            }
            case Kind::Gray8:
            case Kind::GrayAlpha8:
                p[0] = s[0];
                e[0] = e[1] = e[2] = s[0];
                e[3] = 255;
                if (kind == Kind::GrayAlpha8)
                    p[1] = e[3] = s[3];
                break;
            default:
                for (int c = 0; c < l.channels; c++) {
                    e[c] = s[c];
                    // Both bytes equal: stripping and scaling to 8 bits agree.
                    for (int b = 0; b < bytes; b++)
                        p[c * bytes + b] = s[c];
                }
                if (l.channels == 3)
                    e[3] = 255;
                break;
            }
        }
    }
    write_png_file(path, l, w, h, rows, kind == Kind::PaletteAlpha);
    return expect;
}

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
    int rc = spng_set_png_file(ctx, f);
    if (rc == 0)
        rc = spng_get_ihdr(ctx, &ihdr);
    if (rc == 0)
        rc = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size);
    if (rc == 0 && row == nullptr) {
        d.pixels.rgba.resize(size);
        rc = spng_decode_image(ctx, d.pixels.rgba.data(), size, SPNG_FMT_RGBA8, 0);
    } else if (rc == 0) {
        rc = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA8, SPNG_DECODE_PROGRESSIVE);
        std::vector<uint8_t> buf((size_t)ihdr.width * 4);
        for (uint32_t y = 0; rc == 0 && y < ihdr.height; y++) {
            rc = spng_decode_row(ctx, buf.data(), buf.size());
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
    int row = (p.w * bpp + 31) / 32 * 4;
    for (int y = p.h - 1; y >= 0; y--) {
        size_t start = px.size();
        for (int x = 0; x < p.w; x++) {
            const uint8_t *e = p.at(x, y);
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
            if (e[3] == 0)
                continue;
            char rect[160];
            snprintf(rect, sizeof rect, "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#%02x%02x%02x\"/>\n",
                     x, y, e[0], e[1], e[2]);
            s += rect;
        }
    return s + "</svg>\n";
}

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
    put_le(s, (uint32_t)(54 + px.size()), 4);
    put_le(s, 0, 4);
    put_le(s, 54, 4);
    return s + bmp_info_header(p.w, p.h, bpp, (uint32_t)px.size()) + px;
}

std::string encode_icon(const Pixels &p, int bpp, int type)
{
    std::string px = bmp_rows(p, bpp) + std::string((size_t)(p.w + 31) / 32 * 4 * p.h, '\0');
    std::string s;
    put_le(s, 0, 2);
    put_le(s, (uint32_t)type, 2);
    put_le(s, 1, 2);
    s += (char)p.w;
    s += (char)p.h;
    put_le(s, 0, 2);
    put_le(s, 1, 2);
    put_le(s, (uint32_t)bpp, 2);
    put_le(s, (uint32_t)(40 + px.size()), 4);
    put_le(s, 22, 4);
    return s + bmp_info_header(p.w, 2 * p.h, bpp, 0) + px;
}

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
                at = colours.insert(colours.end(), c);
            }
            body += (char)(at - colours.begin());
        }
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
        if (chunk.second.size() % 2)
            form += '\0';
    }
    std::string s = "FORM";
    put_be(s, (uint32_t)form.size(), 4);
    return s + form;
}

Decoded decode(const std::string &path) { return decode_with(path, nullptr); }

Decoded decode_rows(const std::string &path, const std::function<void(int y, const uint8_t *rgba)> &row)
{
    return decode_with(path, &row);
}

}  // namespace frames
