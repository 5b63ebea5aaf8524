// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// framegrid run as a child process in a scratch directory, with frames made
// by the tests and every sheet decoded by an independent PNG reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "frames.h"

namespace {

using frames::Kind;
using frames::Pixels;

const std::string kTool = FRAMEGRID;

using t::Scratch;

std::string frame_name(int k)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%03d.png", k);
    return buf;
}

// Writes frames 0..n-1 of one kind and returns what each holds.
std::vector<Pixels> write_frames(const Scratch &s, Kind kind, int n, int w = 5, int h = 3)
{
    std::vector<Pixels> out;
    for (int k = 0; k < n; k++)
        out.push_back(frames::write_frame(s.path(frame_name(k)), kind, w, h, k));
    return out;
}

// Every pixel of every cell equals the frame placed there (row-major). A
// pixel whose colour its file leaves open is checked for its alpha alone.
void expect_cells(const Pixels &got_all, const std::vector<Pixels> &cells, int cols, int rows)
{
    const int fw = cells[0].w, fh = cells[0].h;
    ASSERT_EQ(got_all.w, fw * cols);
    ASSERT_EQ(got_all.h, fh * rows);
    int wrong = 0;
    for (int k = 0; k < cols * rows; k++) {
        for (int y = 0; y < fh; y++) {
            for (int x = 0; x < fw; x++) {
                const uint8_t *want = cells[k].at(x, y);
                const uint8_t *got = got_all.at((k % cols) * fw + x, (k / cols) * fh + y);
                // An RGB sheet decodes with alpha 255, which is what opaque frames hold.
                bool same = cells[k].colour_open(x, y) ? want[3] == got[3] : std::equal(want, want + 4, got);
                if (!same && wrong++ < 5)
                    ADD_FAILURE() << "frame " << k << " pixel " << x << "," << y << ": want " << (int)want[0]
                                  << " " << (int)want[1] << " " << (int)want[2] << " " << (int)want[3] << ", got "
                                  << (int)got[0] << " " << (int)got[1] << " " << (int)got[2] << " "
                                  << (int)got[3];
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

void expect_sheet(const frames::Decoded &d, const std::vector<Pixels> &cells, int cols, int rows)
{
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.bit_depth, 8);
    EXPECT_EQ(d.interlace, 0);
    expect_cells(d.pixels, cells, cols, rows);
}

// The pixels a PNG fixture was built to hold are what libspng reads in it.
void expect_fixture_decodes(const std::string &path, const Pixels &want)
{
    frames::Decoded d = frames::decode(path);
    ASSERT_TRUE(d.ok) << d.error;
    expect_cells(d.pixels, {want}, 1, 1);
}

// ---- Every kind of frame users meet comes out exactly ---------------------

struct KindCase {
    const char *label;
    Kind kind;
    int color_type;  // of the sheet
};

void PrintTo(const KindCase &c, std::ostream *os) { *os << c.label; }

class FramegridKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FramegridKinds, SheetHoldsEveryPixelAndRepeatsByteForByte)
{
    const KindCase &kc = GetParam();
    Scratch s;
    std::vector<Pixels> cells = write_frames(s, kc.kind, 6);
    if (frames::is_png(kc.kind))
        for (int k = 0; k < 6; k++)
            expect_fixture_decodes(s.path(frame_name(k)), cells[k]);
    t::Run r = t::run({kTool, "3", "2"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    EXPECT_EQ(d.color_type, kc.color_type);
    expect_sheet(d, cells, 3, 2);

    std::string first = t::read_file(s.path("sprite.png"));
    ASSERT_EQ(t::run({kTool, "3", "2"}, s.dir).status, 0);
    EXPECT_TRUE(t::read_file(s.path("sprite.png")) == first) << "a second run wrote different bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridKinds,
    ::testing::Values(KindCase{"RgbaPartialAlpha", Kind::Rgba8, 6}, KindCase{"Rgb", Kind::Rgb8, 2},
                      KindCase{"Paletted", Kind::Palette, 6}, KindCase{"PalettedTransparent", Kind::PaletteAlpha, 6},
                      KindCase{"Gray", Kind::Gray8, 6}, KindCase{"GrayAlpha", Kind::GrayAlpha8, 6},
                      KindCase{"Rgb16", Kind::Rgb16, 2}, KindCase{"Rgba16", Kind::Rgba16, 6},
                      KindCase{"Interlaced", Kind::InterlacedRgba, 6},
                      KindCase{"Gray1Trns", Kind::Gray1Trns, 6}, KindCase{"Gray2Trns", Kind::Gray2Trns, 6},
                      KindCase{"Gray4Trns", Kind::Gray4Trns, 6}, KindCase{"Gray8Trns", Kind::Gray8Trns, 6},
                      KindCase{"Gray16Trns", Kind::Gray16Trns, 6}, KindCase{"RgbTrns", Kind::Rgb8Trns, 6},
                      KindCase{"Rgb16Trns", Kind::Rgb16Trns, 6}, KindCase{"GrayAlpha16", Kind::GrayAlpha16, 6},
                      KindCase{"PalettedOneTransparent", Kind::PaletteOneTransparent, 6},
                      KindCase{"Paletted4HalfTransparent", Kind::Palette4HalfTransparent, 6},
                      KindCase{"InterlacedGray1Trns", Kind::InterlacedGray1Trns, 6},
                      KindCase{"InterlacedPaletted2OneTransparent", Kind::InterlacedPalette2OneTransparent, 6},
                      KindCase{"GifTransparentIndex", Kind::Gif, 6}, KindCase{"XpmNone", Kind::Xpm, 6},
                      KindCase{"SeveralIdatChunks", Kind::Rgba8SeveralIdat, 6}),
    [](const ::testing::TestParamInfo<KindCase> &i) { return std::string(i.param.label); });

// ---- Grid shapes ----------------------------------------------------------

TEST(FramegridGrid, DefaultIsSixBySixAndIgnoresLaterFrames)
{
    Scratch s;
    std::vector<Pixels> cells = write_frames(s, Kind::Rgba8, 37, 2, 2);
    t::Run r = t::run({kTool}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    cells.pop_back();
    expect_sheet(frames::decode(s.path("sprite.png")), cells, 6, 6);
}

TEST(FramegridGrid, OneArgumentIsSquareAndOneReadsOnlyTheFirstFrame)
{
    Scratch s;
    std::vector<Pixels> cells = write_frames(s, Kind::Rgb8, 1, 7, 4);
    t::Run r = t::run({kTool, "1"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sheet(frames::decode(s.path("sprite.png")), cells, 1, 1);
}

TEST(FramegridGrid, TwoArgumentsAreColumnsThenRows)
{
    Scratch s;
    std::vector<Pixels> cells = write_frames(s, Kind::Rgba8, 8);
    t::Run r = t::run({kTool, "4", "2"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sheet(frames::decode(s.path("sprite.png")), cells, 4, 2);
}

TEST(FramegridGrid, ThreeOrMoreArgumentsMeanTheDefault)
{
    Scratch s;
    std::vector<Pixels> cells = write_frames(s, Kind::Rgb8, 36, 1, 1);
    t::Run r = t::run({kTool, "1", "2", "3"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sheet(frames::decode(s.path("sprite.png")), cells, 6, 6);
}

// Every kind behind a first frame that decides the sheet's type: each
// pixel as it is on an RGBA sheet, its colour with alpha dropped on an RGB one.
struct FirstFrameCase {
    const char *label;
    Kind first;
    int color_type;  // of the sheet
};

void PrintTo(const FirstFrameCase &c, std::ostream *os) { *os << c.label; }

class FramegridLaterFrames : public ::testing::TestWithParam<FirstFrameCase> {};

TEST_P(FramegridLaterFrames, EveryKindIsConvertedToTheFirstFramesSheet)
{
    const FirstFrameCase &fc = GetParam();
    Scratch s;
    std::vector<Pixels> cells = {frames::write_frame(s.path(frame_name(0)), fc.first, 5, 3, 0)};
    for (Kind kind : frames::all_kinds()) {
        int k = (int)cells.size();
        cells.push_back(frames::write_frame(s.path(frame_name(k)), kind, 5, 3, k));
    }
    const int cols = (int)cells.size();
    t::Run r = t::run({kTool, std::to_string(cols), "1"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    EXPECT_EQ(d.color_type, fc.color_type);
    if (fc.color_type == 2)
        for (Pixels &p : cells)
            for (size_t i = 3; i < p.rgba.size(); i += 4)
                p.rgba[i] = 255;
    expect_sheet(d, cells, cols, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, FramegridLaterFrames,
                         ::testing::Values(FirstFrameCase{"BehindRgba", Kind::Rgba8, 6},
                                           FirstFrameCase{"BehindOpaqueRgb", Kind::Rgb8, 2},
                                           FirstFrameCase{"BehindOpaqueRgb16", Kind::Rgb16, 2}),
                         [](const ::testing::TestParamInfo<FirstFrameCase> &i) { return std::string(i.param.label); });

TEST(FramegridGrid, RunsSilentlyWhateverTheDisplaySettings)
{
    Scratch s;
    write_frames(s, Kind::Rgba8, 1);
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "DISPLAY=:97", "WAYLAND_DISPLAY=nowhere", "SDL_VIDEODRIVER=x11"};
    t::Run r = t::run({kTool, "1"}, s.dir, opts);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// ---- Errors: exact message, status 1, and no sheet touched ----------------

// The location part of a message: the tool's own source file and a line.
const std::string kAt = "ERROR utils/framegrid/main\\.cpp:[0-9]+: ";

// Runs the tool with args in s and expects status 1, one ERROR line that
// matches message (a regular expression), and the directory as it was.
void expect_refused(const Scratch &s, const std::vector<std::string> &args, const std::string &message)
{
    std::vector<std::string> before = t::list_dir(s.dir);
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    t::RunOptions opts;
    opts.timeout_seconds = 60;  // a guard against hangs, not a speed test
    t::Run r = t::run(argv, s.dir, opts);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(kAt + message + "\n"))) << r.err;
    EXPECT_EQ(t::list_dir(s.dir), before);
}

struct ErrorCase {
    const char *label;
    std::vector<std::string> args;
    int frames;           // RGBA frames 000.png.. of 5 x 3 to create
    const char *wider;    // this frame is made one pixel wider
    const char *missing;  // this frame is removed
    bool old_sheet;
    std::string message;  // regular expression after kAt
    const char *taller = nullptr;  // this frame is made one pixel taller
};

void PrintTo(const ErrorCase &c, std::ostream *os) { *os << c.label; }

class FramegridErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(FramegridErrors, OneLineStatusOneNoSheet)
{
    const ErrorCase &ec = GetParam();
    Scratch s;
    write_frames(s, Kind::Rgba8, ec.frames);
    if (ec.wider)
        frames::write_frame(s.path(ec.wider), Kind::Rgba8, 6, 3, 0);
    if (ec.taller)
        frames::write_frame(s.path(ec.taller), Kind::Rgba8, 5, 4, 0);
    if (ec.missing) {
        ASSERT_EQ(remove(s.path(ec.missing).c_str()), 0);
    }
    if (ec.old_sheet)
        t::write_file(s.path("sprite.png"), "old sheet");
    expect_refused(s, ec.args, ec.message);
    if (ec.old_sheet) {
        EXPECT_TRUE(t::read_file(s.path("sprite.png")) == "old sheet");
    }
}

const std::string kUsage = " frames: columns and rows must be at least 1 and columns x rows at most 1000 "
                           "\\(usage: framegrid \\[columns \\[rows\\]\\]\\)";

INSTANTIATE_TEST_SUITE_P(
    Counts, FramegridErrors,
    ::testing::Values(
        ErrorCase{"Zero", {"0"}, 0, nullptr, nullptr, true, "Invalid grid of 0 x 0" + kUsage},
        ErrorCase{"Negative", {"-2"}, 4, nullptr, nullptr, false, "Invalid grid of -2 x -2" + kUsage},
        ErrorCase{"NegativeRows", {"3", "-2"}, 6, nullptr, nullptr, true, "Invalid grid of 3 x -2" + kUsage},
        ErrorCase{"Text", {"many"}, 1, nullptr, nullptr, false, "Invalid grid of 0 x 0" + kUsage},
        ErrorCase{"TooManyFrames", {"40", "26"}, 0, nullptr, nullptr, true, "Invalid grid of 40 x 26" + kUsage},
        ErrorCase{"HugeNumbers", {"99999999999", "99999999999"}, 0, nullptr, nullptr, false,
                  "Invalid grid of 2147483647 x 2147483647" + kUsage},
        ErrorCase{"ProductOverflowsInt", {"65536", "65536"}, 0, nullptr, nullptr, false,
                  "Invalid grid of 65536 x 65536" + kUsage},
        // Only --help, -h and --version are options; anything else is a count.
        ErrorCase{"UnknownOption", {"--frobnicate"}, 1, nullptr, nullptr, true, "Invalid grid of 0 x 0" + kUsage},
        ErrorCase{"OptionLookalikes", {"-help", "--hel"}, 1, nullptr, nullptr, false,
                  "Invalid grid of 0 x 0" + kUsage},
        ErrorCase{"VersionLookalike", {"2", "--version=1"}, 1, nullptr, nullptr, false,
                  "Invalid grid of 2 x 0" + kUsage}),
    [](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Frames, FramegridErrors,
    ::testing::Values(
        ErrorCase{"MissingFrame", {}, 36, nullptr, "007.png", true,
                  "Problem loading file '007.png': No such file or directory"},
        ErrorCase{"NoFramesAtAll", {"2"}, 0, nullptr, nullptr, false,
                  "Problem loading file '000.png': No such file or directory"},
        ErrorCase{"FrameOnePixelWider", {"2"}, 4, "002.png", nullptr, true,
                  "File '002.png' isn't of the same dimensions as the files before!"},
        ErrorCase{"FrameOnePixelTaller", {"2"}, 4, nullptr, nullptr, true,
                  "File '003.png' isn't of the same dimensions as the files before!", "003.png"}),
    [](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.label); });

// ---- Export faults: status 1, one warning, the old sheet intact -----------

struct ExportCase {
    const char *label;
    bool unprivileged;
    mode_t dir_mode;
    bool old_sheet;
    mode_t sheet_mode;
    long fsize_limit;
    int frame_size;  // frames are square RGBA, 2 x 2 of them
    std::string message;  // regular expression
};

void PrintTo(const ExportCase &c, std::ostream *os) { *os << c.label; }

class FramegridExport : public ::testing::TestWithParam<ExportCase> {};

TEST_P(FramegridExport, FailureIsReportedAndNothingIsLost)
{
    const ExportCase &ec = GetParam();
    if (ec.unprivileged && geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    Scratch s;
    std::string tool = t::copy_executable(kTool, s.dir);
    std::string work = s.path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    for (int k = 0; k < 4; k++)
        frames::write_frame(work + "/" + frame_name(k), Kind::Rgba8, ec.frame_size, ec.frame_size, k);
    std::string old = "an older sheet";
    if (ec.old_sheet) {
        t::write_file(work + "/sprite.png", old);
        ASSERT_EQ(chmod((work + "/sprite.png").c_str(), ec.sheet_mode), 0);
    }
    ASSERT_EQ(chmod(work.c_str(), ec.dir_mode), 0);
    std::vector<std::string> before = t::list_dir(work);

    t::RunOptions opts;
    opts.unprivileged = ec.unprivileged;
    opts.fsize_limit = ec.fsize_limit;
    t::Run r = t::run({tool, "2"}, work, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(ec.message))) << r.err;
    EXPECT_EQ(t::list_dir(work), before);
    if (ec.old_sheet) {
        EXPECT_TRUE(t::read_file(work + "/sprite.png") == old) << "the old sheet was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridExport,
    ::testing::Values(
        ExportCase{"UnwritableDirectory", true, 0755, false, 0, -1, 4,
                   "Warning: Write_png: could not open for writing\n"},
        ExportCase{"UnwritableDirectoryOldSheet", true, 0755, true, 0666, -1, 4,
                   "Warning: Write_png: could not open for writing\n"},
        ExportCase{"ReadOnlySheetInWritableDirectory", true, 0777, true, 0444, -1, 4,
                   "Warning: Write_png: could not open for writing\n"},
        // Writable, but a shared directory keeps another user's file from being replaced.
        ExportCase{"SheetOfAnotherUserInStickyDirectory", true, 01777, true, 0666, -1, 4,
                   "Warning: Write_png: could not move file into place\n"},
        // The sheet of 4 x 256 x 256 pixels is larger than the stream's
        // buffer: libpng's own write fails while the rows are written.
        ExportCase{"WriteFailsPartWay", false, 0755, true, 0644, 1024, 256,
                   "libpng error: Write Error\nWarning: Write_png: could not write png rows\n"},
        // A tiny sheet sits in the stream's buffer until the file is closed.
        ExportCase{"RefusedOnlyAtClose", false, 0755, true, 0644, 20, 2,
                   "Warning: Write_png: could not closing file\n"}),
    [](const ::testing::TestParamInfo<ExportCase> &i) { return std::string(i.param.label); });


// ---- Hostile frames -------------------------------------------------------

namespace hostile {

void put_be32(std::string &s, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        s += (char)((v >> shift) & 0xFF);
}

void put_chunk(std::string &s, const char *type, const std::string &data)
{
    put_be32(s, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    s += body;
    put_be32(s, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

// A PNG of w x h pixels, RGBA or paletted (one transparent black entry),
// whose IDAT chunks hold idat, in chunks of at most chunk bytes (as encoders
// write large images).
std::string png_of(uint32_t w, uint32_t h, const std::string &idat, int color_type = 6, size_t chunk = SIZE_MAX,
                   int depth = 8)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    ihdr += std::string{(char)depth, (char)color_type, '\0', '\0', '\0'};
    put_chunk(png, "IHDR", ihdr);
    if (color_type == 3) {
        put_chunk(png, "PLTE", std::string(3, '\0'));
        put_chunk(png, "tRNS", std::string(1, '\0'));
    }
    for (size_t at = 0; at < idat.size(); at += chunk)
        put_chunk(png, "IDAT", idat.substr(at, chunk));
    put_chunk(png, "IEND", "");
    return png;
}

// A well-formed PNG declaring w x h pixels, with a few bytes of image data:
// far too little for that size.
std::string huge_header(uint32_t w, uint32_t h, int depth = 8)
{
    return png_of(w, h, std::string("\x78\x9c\x63\x00\x00\x00\x01\x00\x01", 9), 6, SIZE_MAX, depth);
}

// A valid all-transparent frame compressed as far as deflate goes: about a
// thousand bytes of image per byte of file.
std::string densest_frame(uint32_t w, uint32_t h, int color_type, size_t chunk)
{
    std::string raw((size_t)h * (1 + (size_t)w * (color_type == 3 ? 1 : 4)), '\0');
    uLongf packed_size = compressBound((uLong)raw.size());
    std::string packed(packed_size, '\0');
    if (compress2((Bytef *)&packed[0], &packed_size, (const Bytef *)raw.data(), (uLong)raw.size(), 9) != Z_OK)
        throw std::runtime_error("compress2 failed");
    packed.resize(packed_size);
    return png_of(w, h, packed, color_type, chunk);
}

// An uncompressed 24-bit BMP, bottom-up rows padded to four bytes.
Pixels write_bmp(const std::string &path, int w, int h, int index)
{
    Pixels p;
    p.w = w;
    p.h = h;
    p.rgba.resize((size_t)w * h * 4);
    int row = (w * 3 + 3) / 4 * 4;
    std::string px;
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w; x++) {
            uint8_t rgb[3] = {(uint8_t)(x * 40 + index), (uint8_t)(y * 70 + 5), (uint8_t)(x * y * 13 + 200)};
            uint8_t *e = &p.rgba[((size_t)y * w + x) * 4];
            e[0] = rgb[0], e[1] = rgb[1], e[2] = rgb[2], e[3] = 255;
            px += (char)rgb[2];
            px += (char)rgb[1];
            px += (char)rgb[0];
        }
        px.append((size_t)(row - w * 3), '\0');
    }
    auto le = [](std::string &s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; i++)
            s += (char)((v >> (8 * i)) & 0xFF);
    };
    std::string bmp = "BM";
    le(bmp, (uint32_t)(54 + px.size()), 4);
    le(bmp, 0, 4);
    le(bmp, 54, 4);
    le(bmp, 40, 4);
    le(bmp, (uint32_t)w, 4);
    le(bmp, (uint32_t)h, 4);
    le(bmp, 1, 2);
    le(bmp, 24, 2);
    le(bmp, 0, 4);
    le(bmp, (uint32_t)px.size(), 4);
    le(bmp, 2835, 4);
    le(bmp, 2835, 4);
    le(bmp, 0, 4);
    le(bmp, 0, 4);
    t::write_file(path, bmp + px);
    return p;
}

enum class Make { Truncated, ChunkLengthTooLarge, BadCrc, LineEndsConverted, Empty, Text, Directory, Fifo, HugeHeader,
                  HugeHeader16, HugeXcf, SheetTooWide, SheetPitchTooLarge };

void make(const Scratch &s, const std::string &name, Make how)
{
    std::string path = s.path(name);
    switch (how) {
    case Make::Truncated: {
        frames::write_frame(path, Kind::Rgba8, 64, 64, 1);
        std::string png = t::read_file(path);
        t::write_file(path, png.substr(0, png.size() / 2));
        break;
    }
    // After IHDR, a chunk longer than PNG allows (2^31 - 1 bytes).
    case Make::ChunkLengthTooLarge: {
        frames::write_frame(path, Kind::Rgba8, 8, 8, 1);
        std::string png = t::read_file(path);
        t::write_file(path, png.insert(33, std::string("\x80\x00\x00\x00tEXt", 8)));
        break;
    }
    // The image data intact, its checksum not.
    case Make::BadCrc: {
        frames::write_frame(path, Kind::Rgba8, 64, 64, 1);
        std::string png = t::read_file(path);
        size_t idat = png.find("IDAT");
        size_t len = 0;
        for (size_t i = idat - 4; i < idat; i++)
            len = len << 8 | (unsigned char)png[i];
        png[idat + 4 + len] ^= 0x55;
        t::write_file(path, png);
        break;
    }
    // A PNG sent through a text-mode transfer: CR LF became LF.
    case Make::LineEndsConverted: {
        frames::write_frame(path, Kind::Rgba8, 8, 8, 1);
        std::string png = t::read_file(path);
        t::write_file(path, png.erase(4, 1));
        break;
    }
    case Make::Empty: t::write_file(path, ""); break;
    case Make::Text: t::write_file(path, "frame 0: a walking cycle, see notes.txt\n"); break;
    case Make::Directory: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    // Nothing ever writes to it: opening it to read would wait forever.
    case Make::Fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Make::HugeHeader: t::write_file(path, huge_header(100000, 100000)); break;
    case Make::HugeHeader16: t::write_file(path, huge_header(100000, 100000, 16)); break;
    // 38 bytes, found by fuzzing, that make the image loader ask for 108 GB.
    case Make::HugeXcf:
        t::write_file(path, std::string("gimp xcf \x01ydJ\x12\x00\x00\x00\x16ID - AT\x08\x99"
                                        "c|\xa8\n\x05\x8c" "5\x89PNG", 38));
        break;
    // A valid frame whose sheet on 1000 columns is wider than an int (a BMP:
    // PNG readers refuse rows this long)...
    case Make::SheetTooWide: write_bmp(path, 3000000, 1, 0); break;
    // ...or narrower, but with more bytes per row than SDL allows.
    case Make::SheetPitchTooLarge: frames::write_frame(path, Kind::Gray8, 600000, 1, 0); break;
    }
}

}  // namespace hostile

struct HostileCase {
    const char *label;
    hostile::Make make;
    bool as_second;  // after a good 000.png, as 001.png
    std::vector<std::string> args;
    std::string message;  // regular expression after kAt
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.label; }

class FramegridHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(FramegridHostile, RefusedWithOneLineAndNoSheet)
{
    const HostileCase &hc = GetParam();
    Scratch s;
    if (hc.as_second)
        frames::write_frame(s.path("000.png"), Kind::Rgba8, 64, 64, 0);
    hostile::make(s, hc.as_second ? "001.png" : "000.png", hc.make);
    expect_refused(s, hc.args, hc.message);
}

using hostile::Make;

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridHostile,
    ::testing::Values(
        HostileCase{"TruncatedPng", Make::Truncated, false, {"1"}, "Problem loading file '000.png': PNG file is truncated"},
        HostileCase{"ChunkLengthTooLarge", Make::ChunkLengthTooLarge, false, {"1"},
                    "Problem loading file '000.png': PNG chunk length is invalid"},
        HostileCase{"BadCrc", Make::BadCrc, false, {"1"}, "Problem loading file '000.png': IDAT: CRC error"},
        HostileCase{"PngLineEndsConverted", Make::LineEndsConverted, false, {"1"},
                    "Problem loading file '000.png': PNG file corrupted by ASCII conversion"},
        HostileCase{"ZeroBytes", Make::Empty, false, {"1"}, "Problem loading file '000.png': Unsupported image format"},
        HostileCase{"NotAnImage", Make::Text, false, {"1"},
                    "Problem loading file '000.png': Unsupported image format"},
        HostileCase{"Directory", Make::Directory, false, {"1"}, "Problem loading file '000.png': not a regular file"},
        HostileCase{"Fifo", Make::Fifo, false, {"1"}, "Problem loading file '000.png': not a regular file"},
        HostileCase{"HugeDeclaredSize", Make::HugeHeader, false, {"1"},
                    "Problem loading file '000.png': PNG data is too short for its declared 100000 x 100000 pixels"},
        HostileCase{"HugeDeclaredSize16Bit", Make::HugeHeader16, false, {"1"},
                    "Problem loading file '000.png': PNG data is too short for its declared 100000 x 100000 pixels"},
        HostileCase{"HugeDeclaredSizeNotPng", Make::HugeXcf, false, {"1"},
                    "Problem loading file '000.png': XCF of 22 x 1229201453 pixels is larger than a frame may be"},
        HostileCase{"TruncatedSecondFrame", Make::Truncated, true, {"2", "1"},
                    "Problem loading file '001.png': PNG file is truncated"},
        HostileCase{"HugeSecondFrame", Make::HugeHeader, true, {"2", "1"},
                    "Problem loading file '001.png': PNG data is too short for its declared 100000 x 100000 pixels"},
        HostileCase{"SheetWiderThanAnInt", Make::SheetTooWide, false, {"1000", "1"},
                    "Problem creating RGB Surface: a sheet of 3000000000 x 1 pixels is too large"},
        HostileCase{"SheetRowTooLargeForSdl", Make::SheetPitchTooLarge, false, {"1000", "1"},
                    "Problem creating RGB Surface: Out of memory"}),
    [](const ::testing::TestParamInfo<HostileCase> &i) { return std::string(i.param.label); });

// RGBA in one IDAT chunk and in chunks of 1000 bytes (the image data is all
// of them, not the last one), and paletted: one byte a pixel, not three.
TEST(FramegridHostile, DensestValidFrameIsNotMistakenForAHostileOne)
{
    struct Case {
        int color_type;
        size_t chunk;
    };
    for (const Case &c : {Case{6, SIZE_MAX}, Case{6, 1000}, Case{3, SIZE_MAX}}) {
        SCOPED_TRACE("colour type " + std::to_string(c.color_type) + ", IDAT chunks of " + std::to_string(c.chunk));
        Scratch s;
        std::string png = hostile::densest_frame(4096, 4096, c.color_type, c.chunk);
        ASSERT_GT((4096.0 * 4096 * (c.color_type == 3 ? 1 : 4)) / png.size(), 1000.0);
        t::write_file(s.path("000.png"), png);
        t::Run r = t::run({kTool, "1"}, s.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        frames::Decoded d = frames::decode(s.path("sprite.png"));
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.pixels.w, 4096);
        EXPECT_EQ(d.pixels.h, 4096);
        EXPECT_EQ(std::count(d.pixels.rgba.begin(), d.pixels.rgba.end(), 0), (long)d.pixels.rgba.size());
    }
}

TEST(FramegridHostile, BmpNamedPngIsAValidFrame)
{
    Scratch s;
    std::vector<Pixels> cells;
    cells.push_back(hostile::write_bmp(s.path("000.png"), 5, 3, 0));
    cells.push_back(frames::write_frame(s.path("001.png"), Kind::Rgb8, 5, 3, 1));
    t::Run r = t::run({kTool, "2", "1"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    EXPECT_EQ(d.color_type, 2);
    expect_sheet(d, cells, 2, 1);
}

}  // namespace

// A sheet of more than 2 GiB: rows beyond INT_MAX bytes from the first must
// still hold their own frame's pixels. 33 frames of 16384 x 1024 RGBA (as
// many pixels as a frame may have) on one column make 33792 rows of 64 KiB;
// row 32768 starts at exactly 2^31.
TEST(FramegridLarge, RowsBeyondTwoGigabytesAreWhereTheyBelong)
{
    Scratch s;
    const int w = 16384, h = 1024, n = 33;
    std::vector<Pixels> cells = write_frames(s, Kind::Rgba8, n, w, h);
    t::RunOptions opts;
    opts.timeout_seconds = 900;
    t::Run r = t::run({kTool, "1", std::to_string(n)}, s.dir, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    long wrong_rows = 0;
    int seen = 0;
    frames::Decoded d = frames::decode_rows(s.path("sprite.png"), [&](int y, const uint8_t *rgba) {
        seen++;
        const Pixels &cell = cells[(size_t)(y / h)];
        if (memcmp(rgba, cell.at(0, y % h), (size_t)w * 4) != 0 && wrong_rows++ < 3)
            ADD_FAILURE() << "sheet row " << y << " differs from row " << y % h << " of frame " << y / h;
    });
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.color_type, 6);
    EXPECT_EQ(d.pixels.w, w);
    EXPECT_EQ(d.pixels.h, n * h);
    EXPECT_EQ(seen, n * h);
    EXPECT_EQ(wrong_rows, 0);
}
