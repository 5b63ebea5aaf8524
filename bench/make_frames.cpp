// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// Writes COUNT numbered frames (000.png, ...) of W x H pixels into DIR, each
// with its own content, for the benchmark. "rgba" and "rgb" frames are the
// test fixtures' patterns, which compress more than 100:1; "painted" frames
// are RGBA sprites with brush-like grain on a transparent background, where
// compression does real work.
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frames.h"

namespace {

uint32_t mix(uint32_t a, uint32_t b, uint32_t c)
{
    uint32_t h = a * 0x9e3779b1u ^ b * 0x85ebca77u ^ c * 0xc2b2ae3du;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    return h ^ (h >> 15);
}

// Smooth value noise in 0..255 over a lattice of `cell` pixels: the paint's
// large-scale variation.
int value_noise(int x, int y, int cell, uint32_t seed)
{
    int ix = x / cell, iy = y / cell;
    double fx = (double)(x % cell) / cell, fy = (double)(y % cell) / cell;
    double v00 = mix(ix, iy, seed) & 255, v10 = mix(ix + 1, iy, seed) & 255;
    double v01 = mix(ix, iy + 1, seed) & 255, v11 = mix(ix + 1, iy + 1, seed) & 255;
    double top = v00 + (v10 - v00) * fx, bottom = v01 + (v11 - v01) * fx;
    return (int)(top + (bottom - top) * fy);
}

uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// A blob that grows and shrinks over the animation, with a soft two-pixel
// edge; transparent pixels are all zero, as paint programs export them.
bool write_painted(const std::string &path, int w, int h, int index)
{
    std::vector<uint8_t> pixels((size_t)w * (size_t)h * 4);
    double cx = w / 2.0, cy = h / 2.0;
    double radius = std::min(w, h) * (0.34 + 0.06 * std::sin(index * 0.7));
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t *p = &pixels[((size_t)y * (size_t)w + (size_t)x) * 4];
            double d = std::hypot((x - cx) * 1.2, y - cy) - radius;
            if (d >= 0)
                continue;
            int shade = value_noise(x + index * 3, y, 12, 1) - 128;
            int grain = (int)(mix(x, y, (uint32_t)index + 7) & 31) - 16;
            p[0] = clamp8(150 + x * 80 / w + shade / 2 + grain);
            p[1] = clamp8(90 + value_noise(x, y + index * 2, 7, 2) / 3 + grain);
            p[2] = clamp8(60 + y * 90 / h - shade / 3 + grain);
            p[3] = d > -2 ? (uint8_t)(-d * 127) : 255;
        }
    }
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    std::vector<png_bytep> rows((size_t)h);
    for (int y = 0; y < h; y++)
        rows[(size_t)y] = &pixels[(size_t)y * (size_t)w * 4];
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, (png_uint_32)w, (png_uint_32)h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc != 6 || (strcmp(argv[5], "rgba") != 0 && strcmp(argv[5], "rgb") != 0 &&
                      strcmp(argv[5], "painted") != 0)) {
        fprintf(stderr, "usage: make_frames DIR COUNT W H rgba|rgb|painted\n");
        return 2;
    }
    int count = atoi(argv[2]), w = atoi(argv[3]), h = atoi(argv[4]);
    frames::Kind kind = strcmp(argv[5], "rgb") == 0 ? frames::Kind::Rgb8 : frames::Kind::Rgba8;
    for (int k = 0; k < count; k++) {
        char name[16];
        snprintf(name, sizeof name, "/%03d.png", k);
        std::string path = argv[1] + std::string(name);
        if (strcmp(argv[5], "painted") != 0) {
            frames::write_frame(path, kind, w, h, k);
        } else if (!write_painted(path, w, h, k)) {
            fprintf(stderr, "make_frames: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
