// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// framegrid on frames in every format the image loader reads under a .png
// name: whole files come out exactly, and files that end early, declare a
// size their bytes cannot hold, or hold what the loader reads wrongly are
// refused at once with their reason. Fixtures are made by ImageMagick or by
// hand; sheets are decoded with libspng.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"
#include "frames.h"

namespace {

using frames::Kind;
using frames::Pixels;
using t::Scratch;

// The three strings that tie the tests to their programs: the tool under test, ImageMagick's
// command, and the start of a tool error line. kAt is a regular expression, so its dot is escaped
// and the source line number is left open; edits to main.cpp that move a check do not break these
// tests.
const std::string kTool = FRAMEGRID;
const std::string kConvert = PBFG_MAGICK;
const std::string kAt = "ERROR utils/framegrid/main\\.cpp:[0-9]+: ";

#if defined(__SANITIZE_ADDRESS__)
const long kAddressSpace = -1;  // AddressSanitizer maps terabytes of shadow
#else
// Far less than any of the declared sizes below would take to decode, and
// enough for the tool itself.
const long kAddressSpace = 512L << 20;
#endif

// Pads to three digits, so 7 gives "007.png"; the largest grid here has 1000 frames and ends at
// "999.png", the last name of that width. The buffer holds the longest result, a ten-digit int
// with ".png" and its terminator, in 15 bytes.
std::string frame_name(int k)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%03d.png", k);
    return buf;
}

// Runs ImageMagick from "/", so the paths in args must not depend on the test's own directory. A
// failed conversion throws, which googletest reports as a failure of the running test, so a
// fixture that was never made is not mistaken for a wrong answer of the tool.
void convert(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {kConvert};
    argv.insert(argv.end(), args.begin(), args.end());
    t::Run r = t::run(argv, "/");
    if (r.status != 0)
        throw std::runtime_error("convert failed: " + r.err);
}

// Pixels of a PNG as libspng decodes them.
Pixels decoded(const std::string &path)
{
    // A file that does not decode throws here instead of giving empty pixels that a caller would
    // then compare.
    frames::Decoded d = frames::decode(path);
    if (!d.ok)
        throw std::runtime_error(path + ": " + d.error);
    return d.pixels;
}

// Appends the low `bytes` bytes of v, least significant first, as GIF, BMP, PCX and ICO store
// their numbers. le(s, 60000, 2) appends 60 EA, since 60000 is 0xEA60. Higher bits are dropped
// without notice, and bytes may be at most 4, because a shift by 32 is undefined for this type.
void le(std::string &s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        s += (char)((v >> (8 * i)) & 0xFF);
}

// The same with the most significant byte first, as LBM and QOI store their numbers: be(s, 60000,
// 4) appends 00 00 EA 60. The same limit of four bytes holds.
void be(std::string &s, uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; i--)
        s += (char)((v >> (8 * i)) & 0xFF);
}

// Gives the pixels a reader sees once a format without alpha has dropped it. The argument is a
// copy, so the caller's frame keeps its own alpha. The format test compares all four channels, so
// makers of such formats must return pixels with alpha 255.
Pixels opaque(Pixels p)
{
    for (size_t i = 3; i < p.rgba.size(); i += 4)
        p.rgba[i] = 255;
    return p;
}

// ---- Whole files of every accepted format come out exactly ----------------

// Writes frame `index` as `path` and returns the pixels a correct reader sees.
using Maker = Pixels (*)(const Scratch &s, const std::string &path, int index);

// A frame of the given kind written by libpng, then converted by ImageMagick.
Pixels via_convert(const Scratch &s, const std::string &path, int index, Kind kind,
                   const std::vector<std::string> &args)
{
    // The source gets a name that is not of the NNN.png form, so it cannot take the place of a
    // frame. It carries the index, so the sources of two frames in one directory stay apart.
    std::string src = s.path("src" + std::to_string(index) + ".png");
    Pixels p = frames::write_frame(src, kind, 5, 3, index);
    std::vector<std::string> argv = {src};
    // The last element of args is the output format, such as "gif:", and is joined to the path.
    // Without that prefix ImageMagick would choose PNG from the file's name. The elements before
    // it are options and go between source and target; args must therefore hold at least one
    // element.
    argv.insert(argv.end(), args.begin(), args.end() - 1);
    argv.push_back(args.back() + path);
    convert(argv);
    remove(src.c_str());
    // These are the pixels of the source, so they are the right expectation only for a lossless
    // conversion. The JPEG and WebP makers ignore them and decode the converted file instead.
    return p;
}

// One row of the table below: make writes the frame and returns the expected pixels, and label
// becomes both the test's name and its printed form, so it must be unique in the table and made of
// letters and digits only.
struct ControlCase {
    const char *label;
    Maker make;
    // PNG colour type: 2 is RGB, 6 is RGBA. It is not a statement about the frame's own
    // transparency: the opaque XPM, PGM and TIFF frames below are all expected to give an RGBA
    // sheet.
    int color_type;  // of the sheet
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// ControlCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ControlCase &c, std::ostream *os) { *os << c.label; }

class FramegridFormats : public ::testing::TestWithParam<ControlCase> {};

// Makes two frames in one format, lets the tool join them side by side, and compares each pixel of
// the sheet with what the maker promised. Two frames also show that the second is decoded into its
// own cell and not over the first.
TEST_P(FramegridFormats, WholeFileIsReadExactly)
{
    // Asked for before any maker runs, since some of them call convert. The cases made by hand
    // share this test body and so stand behind the same check.
    NEED_PROGRAM(PBFG_MAGICK);
    const ControlCase &cc = GetParam();
    Scratch s;
    std::vector<Pixels> cells;
    for (int k = 0; k < 2; k++)
        cells.push_back(cc.make(s, s.path(frame_name(k)), k));
    t::Run r = t::run({kTool, "2", "1"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.color_type, cc.color_type);
    // The sizes are asserted, not just expected, because the loop below indexes the sheet by the
    // frames' sizes and would read outside its pixels if the sheet were smaller.
    ASSERT_EQ(d.pixels.w, 2 * cells[0].w);
    ASSERT_EQ(d.pixels.h, cells[0].h);
    int wrong = 0;
    for (int k = 0; k < 2; k++)
        for (int y = 0; y < cells[k].h; y++)
            for (int x = 0; x < cells[k].w; x++) {
                // Frame k starts k frame widths to the right. For frames 5 wide, pixel 2 of frame
                // 1 is column 7 of the sheet.
                const uint8_t *want = cells[k].at(x, y), *got = d.pixels.at(k * cells[0].w + x, y);
                // The counter is raised only when the pixels differ, because && stops before it
                // otherwise. All differences are thus counted, but only the first five are
                // printed, which keeps a wholly wrong sheet from flooding the log.
                if (!std::equal(want, want + 4, got) && wrong++ < 5)
                    ADD_FAILURE() << "frame " << k << " pixel " << x << "," << y << ": want " << (int)want[0] << " "
                                  << (int)want[1] << " " << (int)want[2] << " " << (int)want[3] << ", got "
                                  << (int)got[0] << " " << (int)got[1] << " " << (int)got[2] << " " << (int)got[3];
            }
    EXPECT_EQ(wrong, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridFormats,
    ::testing::Values(
        ControlCase{"Bmp24",
                    [](const Scratch &, const std::string &path, int k) {
                        // write_frame is called for its pixels. The PNG it leaves at path is
                        // replaced on the next line by the same pixels in the format under test,
                        // and the makers that encode by hand all work in this order.
                        Pixels p = opaque(frames::write_frame(path, Kind::Rgb8, 5, 3, k));
                        t::write_file(path, frames::encode_bmp(p, 24));
                        return p;
                    },
                    2},
        // A 32-bit first frame gives an RGBA sheet, though BI_RGB has no alpha.
        ControlCase{"Bmp32WithoutAlpha",
                    [](const Scratch &, const std::string &path, int k) {
                        Pixels p = opaque(frames::write_frame(path, Kind::Rgb8, 5, 3, k));
                        t::write_file(path, frames::encode_bmp(p, 32));
                        return p;
                    },
                    6},
        ControlCase{"BmpRle8",
                    [](const Scratch &s, const std::string &path, int k) {
                        return via_convert(s, path, k, Kind::Palette, {"-compress", "RLE", "bmp3:"});
                    },
                    6},
        ControlCase{"Gif",
                    [](const Scratch &s, const std::string &path, int k) {
                        return via_convert(s, path, k, Kind::Palette, {"gif:"});
                    },
                    6},
        // By hand: no global colour table, the image's own of two colours.
        ControlCase{"GifLocalColourTable",
                    [](const Scratch &, const std::string &path, int k) {
                        Pixels p;
                        p.w = 2, p.h = 1;
                        // The index goes into the blue of the first colour, so the two frames
                        // differ: 30 in frame 0 and 31 in frame 1. The local colour table written
                        // below must repeat these numbers.
                        p.rgba = {10, 20, (uint8_t)(30 + k), 255, 200, 100, 50, 255};
                        std::string g = "GIF89a";
                        le(g, 2, 2), le(g, 1, 2);
                        // The length is given because the bytes hold zeros, at which a plain C
                        // string would end. A zero flag byte says there is no global table; two
                        // unused bytes follow, and the comma opens the image descriptor.
                        g += std::string("\x00\x00\x00,", 4);
                        le(g, 0, 4), le(g, 2, 2), le(g, 1, 2);
                        // Flag byte 0x80 announces a local table of two entries, and the six bytes
                        // after it are 10, 20, 30 + k and 200, 100, 50. With a minimum code size
                        // of 2, clear is 4 and end is 5, so the codes 4, 0, 1, 5 packed from the
                        // low bit up make 0x0A44, stored as 44 0a.
                        g += std::string("\x80\x0a\x14", 3) + (char)(30 + k) + std::string("\xc8\x64\x32", 3);
                        // Codes of 3 bits: clear, 0, 1, end.
                        g += std::string("\x02\x02\x44\x0a\x00;", 6);
                        t::write_file(path, g);
                        return p;
                    },
                    6},
        ControlCase{"Qoi",
                    [](const Scratch &, const std::string &path, int k) {
                        // QOI stores alpha, so the frame keeps its own and is not passed through
                        // opaque.
                        Pixels p = frames::write_frame(path, Kind::Rgba8, 5, 3, k);
                        t::write_file(path, frames::encode_qoi(p));
                        return p;
                    },
                    6},
        ControlCase{"WebpLossless",
                    [](const Scratch &s, const std::string &path, int k) {
                        // Transparent pixels lose their colour: ImageMagick's own decoding.
                        via_convert(s, path, k, Kind::Rgba8, {"-define", "webp:lossless=true", "webp:"});
                        // Both frames use this one name. That works because the file is decoded
                        // into memory before the maker returns, and the next call overwrites it.
                        std::string png = s.path("decoded.png");
                        // Both prefixes are needed: the input is WebP under a .png name, and png32
                        // keeps the alpha channel in the output whatever the pixels hold.
                        convert({"webp:" + path, "png32:" + png});
                        return decoded(png);
                    },
                    6},
        ControlCase{"Pcx",
                    [](const Scratch &s, const std::string &path, int k) {
                        return via_convert(s, path, k, Kind::Rgb8, {"pcx:"});
                    },
                    2},
        ControlCase{"PpmRaw",
                    [](const Scratch &s, const std::string &path, int k) {
                        return via_convert(s, path, k, Kind::Rgb8, {"-depth", "8", "ppm:"});
                    },
                    2},
        ControlCase{"PpmText",
                    [](const Scratch &s, const std::string &path, int k) {
                        // For PNM, "-compress none" selects the form with samples as decimal text,
                        // where the case above gets raw bytes.
                        return via_convert(s, path, k, Kind::Rgb8, {"-depth", "8", "-compress", "none", "ppm:"});
                    },
                    2},
        ControlCase{"PgmRaw",
                    [](const Scratch &s, const std::string &path, int k) {
                        return via_convert(s, path, k, Kind::Gray8, {"-depth", "8", "pgm:"});
                    },
                    6},
        ControlCase{"Xpm",
                    [](const Scratch &s, const std::string &path, int k) {
                        return via_convert(s, path, k, Kind::Rgb8, {"xpm:"});
                    },
                    6},
        ControlCase{"Svg",
                    [](const Scratch &, const std::string &path, int k) {
                        // Opaque: the rasteriser gives transparent pixels its neighbours' colours.
                        Pixels p = opaque(frames::write_frame(path, Kind::Rgb8, 5, 3, k));
                        t::write_file(path, frames::encode_svg(p));
                        return p;
                    },
                    6},
        // An empty image: the root element closes itself.
        ControlCase{"SvgSelfClosing",
                    [](const Scratch &, const std::string &path, int) {
                        Pixels p;
                        p.w = 5, p.h = 3;
                        // 60 zero bytes: 15 pixels, transparent and black, which is what an image
                        // without any shape must decode to.
                        p.rgba.assign(5 * 3 * 4, 0);
                        t::write_file(path, "<?xml version=\"1.0\"?>\n"
                                            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" height=\"3\"/>\n");
                        return p;
                    },
                    6},
        ControlCase{"TiffWithoutAlpha",
                    [](const Scratch &s, const std::string &path, int k) {
                        return via_convert(s, path, k, Kind::Rgb8, {"-depth", "8", "tiff:"});
                    },
                    6},
        ControlCase{"LbmPbm",
                    [](const Scratch &, const std::string &path, int k) {
                        // 16 wide, unlike the other hand-made frames, because the tool refuses a
                        // chunky LBM whose width is not a multiple of 16; the cases
                        // LbmPbmOfOddWidth and LbmPbmEightWide below hold it to that.
                        Pixels p = opaque(frames::write_frame(path, Kind::Rgb8, 16, 3, k));
                        t::write_file(path, frames::encode_lbm(p));
                        return p;
                    },
                    6},
        ControlCase{"Ico24",
                    [](const Scratch &, const std::string &path, int k) {
                        Pixels p = opaque(frames::write_frame(path, Kind::Rgb8, 5, 3, k));
                        // The last argument is the type in the file's directory: 1 for an icon, 2
                        // for a cursor, as the Cur32 case uses it.
                        t::write_file(path, frames::encode_icon(p, 24, 1));
                        return p;
                    },
                    6},
        ControlCase{"XcfRgb",
                    [](const Scratch &, const std::string &path, int k) {
                        Pixels p = opaque(frames::write_frame(path, Kind::Rgb8, 5, 3, k));
                        t::write_file(path, frames::encode_xcf(p, false));
                        return p;
                    },
                    6},
        // Lossy: the expected pixels are ImageMagick's own decoding.
        ControlCase{"Jpeg",
                    [](const Scratch &s, const std::string &path, int k) {
                        // Called only to write the file. Its return value, the pixels before
                        // compression, is not what a JPEG decoder gives back.
                        via_convert(s, path, k, Kind::Rgb8, {"-quality", "90", "jpg:"});
                        std::string png = s.path("decoded.png");
                        convert({"jpg:" + path, "-depth", "8", "png32:" + png});
                        return decoded(png);
                    },
                    2}),
    [](const ::testing::TestParamInfo<ControlCase> &i) { return std::string(i.param.label); });

// ---- Frames refused with their reason, quickly and in little memory -------

using Writer = void (*)(const Scratch &s, const std::string &path);

// A frame of a kind converted by ImageMagick, then cut to half its length.
void halved(const Scratch &s, const std::string &path, const std::string &format, int size)
{
    // The fixed seed makes the fractal the same on each run, so the cut falls in the same data.
    // The header at the front survives the cut and still declares the full size, which the PNM
    // case relies on for its message. The source file stays behind, and the refusal test removes
    // it.
    std::string src = s.path("src.png");
    convert({"-seed", "1", "-size", std::to_string(size) + "x" + std::to_string(size), "plasma:fractal", src});
    convert({src, format + path});
    std::string data = t::read_file(path);
    t::write_file(path, data.substr(0, data.size() / 2));
}

// A GIF cut short where its data happens to hold the trailer's byte ';'.
void cut_at_semicolon(const Scratch &s, const std::string &path)
{
    halved(s, path, "gif:", 64);
    std::string data = t::read_file(path);
    // Searches backwards from the cut for a ';' that is part of the image data. One that follows a
    // zero byte is passed over, because a zero block terminator and then ';' is how a whole GIF
    // ends. Positions up to 13 are refused as well: the signature takes 6 bytes and the screen
    // descriptor 7, so a ';' there would leave no image data.
    size_t end = data.size();
    do
        end = data.rfind(';', end - 1);
    while (end != std::string::npos && end > 13 && data[end - 1] == '\0');
    if (end == std::string::npos || end <= 13)
        throw std::runtime_error("no ';' in the image data");
    // The ';' itself is kept as the last byte, so a check that looks only at the end of the file
    // would take this one for complete.
    t::write_file(path, data.substr(0, end + 1));
}

// A baseline JPEG of one 8 x 8 block whose frame header declares w x h.
std::string jpeg_declaring(const Scratch &s, uint16_t w, uint16_t h)
{
    // Grayscale and no interlace give a single component and a baseline frame header, which the
    // search below and the callers' offsets depend on. The file stays in the scratch directory
    // until the refusal test removes it.
    std::string path = s.path("tiny.jpg");
    convert({"-size", "8x8", "xc:gray", "-type", "Grayscale", "-interlace", "none", "jpg:" + path});
    std::string j = t::read_file(path);
    // FF C0 is the marker of a baseline frame header. From it the layout is two bytes of marker,
    // two of length, one of precision, then height at 5, width at 7 and the number of components
    // at 9.
    size_t sof = j.find("\xFF\xC0");
    if (sof == std::string::npos)
        throw std::runtime_error("no baseline frame header");
    // Height comes before width, each with its high byte first: 60000 becomes EA 60. Nothing else
    // is touched, so the scan still holds the data of one block.
    j[sof + 5] = (char)(h >> 8), j[sof + 6] = (char)h;
    j[sof + 7] = (char)(w >> 8), j[sof + 8] = (char)w;
    return j;
}

// An uncompressed TIFF whose one strip starts past the end of the file.
void tiff_strip_past_end(const Scratch &s, const std::string &path)
{
    // Byte order is forced to little-endian because the edits below read and write the directory
    // in that order. No compression and a small image lead to one strip whose offset can be
    // replaced.
    via_convert(s, path, 0, Kind::Rgb8, {"-depth", "8", "-compress", "none", "-endian", "LSB", "-define", "tiff:endian=lsb", "tiff:"});
    std::string d = t::read_file(path);
    if (d.compare(0, 4, std::string("II*\0", 4)) != 0)
        throw std::runtime_error("not a little-endian TIFF");
    // Each char goes through uint8_t first. Where char is signed, a byte of 0x80 or more would
    // otherwise widen to a negative number and set all the bits above it.
    auto le32 = [&](size_t at) {
        return (uint32_t)(uint8_t)d[at] | (uint32_t)(uint8_t)d[at + 1] << 8 | (uint32_t)(uint8_t)d[at + 2] << 16 |
               (uint32_t)(uint8_t)d[at + 3] << 24;
    };
    // Bytes 4 to 7 of a TIFF hold the offset of its first directory, which begins with a two-byte
    // count of entries.
    size_t ifd = le32(4), count = (uint8_t)d[ifd] | (uint8_t)d[ifd + 1] << 8;
    for (size_t i = 0; i < count; i++) {
        // Entries are 12 bytes each and follow the two-byte count: tag at 0, type at 2, number of
        // values at 4, and the value or its offset at 8.
        size_t e = ifd + 2 + 12 * i;
        // Tag 0x0111 is StripOffsets, stored low byte first. The number of values must be 1: only
        // then does the entry hold the strip's offset itself and not the place of a list of
        // offsets.
        if ((uint8_t)d[e] == 0x11 && d[e + 1] == 0x01 && le32(e + 4) == 1) {
            std::string past;
            le(past, (uint32_t)d.size() + 1000, 4);
            // Four bytes replace four, so the other offsets in the file still hold and the strip's
            // position is the only thing wrong with it.
            d.replace(e + 8, 4, past);
            t::write_file(path, d);
            return;
        }
    }
    throw std::runtime_error("no single strip");
}

// A baseline JPEG whose scan (from its marker to the end) holds `scan`
// bytes and whose size is w x 8: ask for more than two bits a block can give
// but no more than one bit a block could.
std::string jpeg_between_one_and_two_bits_a_block(const Scratch &s)
{
    // Made once at its true size, only to measure its scan.
    std::string j = jpeg_declaring(s, 8, 8);
    // A byte covers four blocks at two bits each, that is 32 columns of an 8-row image, and 64
    // columns are added on top. For a scan of 20 bytes w is 704, or 88 blocks: more than the 80
    // that 160 bits give at two bits a block, fewer than the 160 they would give at one. A check
    // that reckons one bit a block would let this file through.
    size_t scan = j.size() - j.find("\xFF\xDA");
    // Two bits a block of 64 pixels: 256 pixels a byte.
    uint16_t w = (uint16_t)(256 * scan / 8 + 64);
    return jpeg_declaring(s, w, 8);
}

struct RefusalCase {
    const char *label;
    Writer write;
    // Inserted as it stands into a larger expression, so parentheses in a message must be escaped.
    // Cases whose size depends on ImageMagick's output leave the number open with [0-9]+.
    std::string message;  // regular expression after "Problem loading file 'NNN.png': "
};

void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.label; }

class FramegridRefusals : public ::testing::TestWithParam<RefusalCase> {};

// As the first frame and as the second after a good first frame: status 1,
// one line naming the frame and the reason, no sheet, and no decode: the
// child's address space is far too small for the declared size.
TEST_P(FramegridRefusals, RefusedAtOnceWithItsReason)
{
    NEED_PROGRAM(PBFG_MAGICK);
    const RefusalCase &rc = GetParam();
    // The second pass puts a good frame first, so the refusal comes after the tool has already
    // accepted one and must still leave nothing behind.
    for (int second = 0; second < 2; second++) {
        SCOPED_TRACE(second ? "as 001.png" : "as 000.png");
        // A new directory for each pass, so no frame of the first pass can be read in the second.
        Scratch s;
        if (second)
            frames::write_frame(s.path("000.png"), Kind::Rgba8, 5, 3, 0);
        std::string name = frame_name(second);
        rc.write(s, s.path(name));
        // Writers may leave these helper files behind. They are removed by name so the tool runs
        // in a directory that holds just the frames; the result is not checked, as many writers
        // make neither.
        remove(s.path("src.png").c_str());
        remove(s.path("tiny.jpg").c_str());
        // Taken after the frame is written and the helpers are gone. Comparing it with the listing
        // after the run shows that neither a sheet nor a temporary file was left.
        std::vector<std::string> before = t::list_dir(s.dir);
        t::RunOptions opts;
        // A tool that tried to allocate the declared size would fail with another message, and the
        // comparison below would show it.
        opts.as_limit = kAddressSpace;
        opts.timeout_seconds = 60;  // a guard against hangs
        t::Run r = t::run({kTool, second ? "2" : "1", "1"}, s.dir, opts);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // regex_match must cover the whole of the error output, so a second line, a warning or a
        // missing newline fails the test as much as a wrong reason does.
        EXPECT_TRUE(std::regex_match(r.err, std::regex(kAt + "Problem loading file '" + name + "': " + rc.message + "\n")))
            << r.err;
        EXPECT_EQ(t::list_dir(s.dir), before);
    }
}

// Files that stop before their data does. Where a format's size can be reckoned from its header,
// as for BMP and PNM, the expected message names the declared size; for most others it just says
// that the file is truncated.
INSTANTIATE_TEST_SUITE_P(
    EndsEarly, FramegridRefusals,
    ::testing::Values(
        RefusalCase{"GifCutInHalf", [](const Scratch &s, const std::string &p) { halved(s, p, "gif:", 64); },
                    "GIF file is truncated"},
        RefusalCase{"GifCutEndingInSemicolon", cut_at_semicolon, "GIF file is truncated"},
        RefusalCase{"JpegCutInHalf", [](const Scratch &s, const std::string &p) { halved(s, p, "jpg:", 128); },
                    "JPEG file is truncated"},
        RefusalCase{"JpegCutInItsHeader",
                    [](const Scratch &s, const std::string &p) {
                        t::write_file(p, jpeg_declaring(s, 8, 8).substr(0, 30));
                    },
                    "JPEG file is truncated"},
        RefusalCase{"BmpCutInHalf",
                    [](const Scratch &, const std::string &p) {
                        // Uncompressed, so the need is plain arithmetic: 64 rows of 192 bytes are
                        // 12,288 bytes, and half the file cannot hold them.
                        std::string b = frames::encode_bmp(frames::write_frame(p, Kind::Rgb8, 64, 64, 0), 24);
                        t::write_file(p, b.substr(0, b.size() / 2));
                    },
                    "BMP data is too short for its declared 64 x 64 pixels"},
        RefusalCase{"QoiCutInHalf",
                    [](const Scratch &, const std::string &p) {
                        std::string q = frames::encode_qoi(frames::write_frame(p, Kind::Rgba8, 64, 64, 0));
                        t::write_file(p, q.substr(0, q.size() / 2));
                    },
                    "QOI file is truncated"},
        RefusalCase{"WebpCutInHalf", [](const Scratch &s, const std::string &p) { halved(s, p, "webp:", 64); },
                    "WebP file is truncated"},
        RefusalCase{"PcxCutInHalf", [](const Scratch &s, const std::string &p) { halved(s, p, "pcx:", 64); },
                    "file truncated"},
        RefusalCase{"PpmCutInHalf",
                    [](const Scratch &s, const std::string &p) { halved(s, p, "ppm:", 64); },
                    "PNM data is too short for its declared 64 x 64 pixels"},
        // Three quarters of two bytes a sample: more than one byte a sample would need.
        RefusalCase{"Ppm16BitCutShort",
                    [](const Scratch &, const std::string &p) {
                        convert({"-size", "64x64", "xc:gray", "-depth", "16", "ppm:" + p});
                        std::string d = t::read_file(p);
                        // The samples take 64 x 64 x 3 x 2 = 24,576 bytes. Three quarters of that
                        // is about 18,400, still more than the 12,288 that samples of one byte
                        // would need, so the check must take the maxval into account to refuse
                        // this file.
                        t::write_file(p, d.substr(0, d.size() * 3 / 4));
                    },
                    "PNM data is too short for its declared 64 x 64 pixels"},
        RefusalCase{"SvgCutInHalf",
                    [](const Scratch &, const std::string &p) {
                        std::string v = frames::encode_svg(frames::write_frame(p, Kind::Rgba8, 16, 16, 0));
                        t::write_file(p, v.substr(0, v.size() / 2));
                    },
                    "SVG file is truncated"},
        RefusalCase{"LbmShorterThanItsForm",
                    [](const Scratch &, const std::string &p) {
                        // The form claims 4000 bytes, but the file ends after 40: 12 for FORM, its
                        // length and ILBM, 8 for the chunk's head, and 20 for the header. That
                        // header is whole and declares a modest 8 x 8, so only the form's length
                        // gives the cut away.
                        std::string l = "FORM";
                        be(l, 4000, 4);
                        l += "ILBMBMHD";
                        be(l, 20, 4);
                        be(l, 8, 2), be(l, 8, 2), be(l, 0, 4);
                        l += std::string("\x01\x00\x00\x00", 4) + std::string(8, '\0');
                        t::write_file(p, l);
                    },
                    "LBM file is truncated"},
        RefusalCase{"LbmMissingItsLastByte",
                    [](const Scratch &, const std::string &p) {
                        // Whole but for one byte, so the length stated at the front is one more
                        // than the file holds. It pins the comparison at its edge.
                        std::string l = frames::encode_lbm(opaque(frames::write_frame(p, Kind::Rgb8, 16, 3, 0)));
                        t::write_file(p, l.substr(0, l.size() - 1));
                    },
                    "LBM file is truncated"},
        // Its directory comes last.
        RefusalCase{"TiffCutInHalf", [](const Scratch &s, const std::string &p) { halved(s, p, "tiff:", 64); },
                    "TIFF file is truncated"},
        // The loader's own error, not a text some earlier call left behind.
        RefusalCase{"TiffStripPastItsEnd", tiff_strip_past_end, "the image loader gave no reason"},
        // An extension whose sub-block runs past the end, though the file
        // ends in a terminator and the trailer.
        RefusalCase{"GifExtensionCutShort",
                    [](const Scratch &, const std::string &p) {
                        std::string g = "GIF89a";
                        le(g, 30000, 2), le(g, 30000, 2);
                        // The comment's sub-block states 0xC8, or 200 bytes, and 12 follow it: ten
                        // letters, the zero and the ';'. A reader that follows the lengths runs
                        // off the end, while one that looks only at the last two bytes sees a
                        // proper ending.
                        g += std::string("\x00\x00\x00!\xfe\xc8", 6) + std::string(10, 'a') + std::string("\x00;", 2);
                        t::write_file(p, g);
                    },
                    "GIF file is truncated"},
        // A screen, a comment, the trailer: nothing to decode.
        RefusalCase{"GifWithoutAnImage",
                    [](const Scratch &, const std::string &p) {
                        std::string g = "GIF89a";
                        le(g, 8, 2), le(g, 8, 2);
                        // A complete comment extension of two letters, then its terminator and the
                        // trailer. Each length is right, so this is not a truncated file and must
                        // get a reason of its own.
                        t::write_file(p, g + std::string("\x00\x00\x00!\xfe\x02hi\x00;", 10));
                    },
                    "GIF file holds no image"},
        // 62 bytes: an entry count that runs past the end, one entry, and
        // a header of 30000 x 30000.
        RefusalCase{"IcoOfMoreEntriesThanItsBytes",
                    [](const Scratch &, const std::string &p) {
                        Pixels one;
                        one.w = one.h = 1;
                        one.rgba = {1, 2, 3, 255};
                        std::string i = frames::encode_icon(one, 24, 1);
                        // The bitmap header starts at 22, after a directory of 6 bytes and one
                        // entry of 16. An icon's header gives twice the image's height, for the
                        // colours and the mask, so 60000 stands for 30000 rows.
                        i.replace(22, 40, frames::bmp_info_header(30000, 60000, 24, 0));
                        // Bytes 4 and 5 are the entry count, low byte first: 0xEA60 is 60000. At
                        // 16 bytes an entry the directory alone would take 960,000 bytes, so the
                        // tool must refuse it before it believes the entry that is there.
                        i[4] = '\x60', i[5] = '\xea';
                        t::write_file(p, i.substr(0, 62));
                    },
                    "ICO file is truncated"},
        // The file ends inside the header.
        RefusalCase{"PpmHeaderCutShort", [](const Scratch &, const std::string &p) { t::write_file(p, "P6 64 64 25"); },
                    "PNM file is truncated"},
        // The sparse rest of a PNG cut after its header: zero-length
        // chunks of type 0, which libpng refuses at the first.
        RefusalCase{"PngOfSparseEmptyChunks",
                    [](const Scratch &, const std::string &p) {
                        frames::write_frame(p, Kind::Rgba8, 5, 3, 0);
                        // 33 bytes are the 8 of the signature and the 25 of the IHDR chunk:
                        // length, type, 13 bytes of data and checksum.
                        t::write_file(p, t::read_file(p).substr(0, 33));
                        // Extending the file fills it with zeros without writing them to disk. 200
                        // MiB stays below the limit on a frame file's size, which the next case
                        // tests, so this one gets as far as the chunks.
                        if (truncate(p.c_str(), 200L << 20) != 0)
                            throw std::runtime_error("truncate failed");
                    },
                    "PNG chunk type is invalid"},
        RefusalCase{"FrameFileLargerThanAFrameMayBe",
                    [](const Scratch &, const std::string &p) {
                        frames::write_frame(p, Kind::Rgba8, 5, 3, 0);
                        // One byte past 256 MiB, the smallest size that must be refused. The front
                        // of the file is a sound PNG, so the size alone is the reason.
                        if (truncate(p.c_str(), (256L << 20) + 1) != 0)
                            throw std::runtime_error("truncate failed");
                    },
                    "a frame file of 268435457 bytes is larger than the 268435456 a frame may have"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.label); });

// Small files with large claims, and files just past the edge of a format's bound. Under the
// test's address space limit, the expected reason can only come from a tool that weighs the
// declared size against the data before decoding.
INSTANTIATE_TEST_SUITE_P(
    DeclaredSize, FramegridRefusals,
    ::testing::Values(
        // 35 bytes: a screen and an image of 60000 x 60000, one LZW code.
        RefusalCase{"Gif",
                    [](const Scratch &, const std::string &p) {
                        std::string g = "GIF89a";
                        le(g, 60000, 2), le(g, 60000, 2);
                        // Flag byte 0x80 announces a global table of two colours, black and white
                        // here. The comma then opens the image descriptor.
                        g += std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff,", 10);
                        le(g, 0, 4), le(g, 60000, 2), le(g, 60000, 2);
                        // After the flags come the minimum code size of 2 and a sub-block of two
                        // bytes, 0x0144 with its low byte first. Read in threes from the low bit
                        // it gives 4, 0, 5: clear, one pixel, end. That is one pixel for a claim
                        // of 3.6 billion.
                        g += std::string("\x00\x02\x02\x44\x01\x00;", 7);
                        t::write_file(p, g);
                    },
                    "GIF data is too short for its declared 60000 x 60000 pixels"},
        // 70 bytes: a whole header and no pixels.
        RefusalCase{"Bmp",
                    [](const Scratch &, const std::string &p) {
                        std::string b = "BM";
                        // File size, a reserved field, and the offset of the pixels: 54 is 14
                        // bytes of file header and 40 of info header. All three agree with the
                        // bytes written, so the declared image size is the only thing wrong.
                        le(b, 70, 4), le(b, 0, 4), le(b, 54, 4);
                        t::write_file(p, b + frames::bmp_info_header(30000, 30000, 24, 0) + std::string(16, '\0'));
                    },
                    "BMP data is too short for its declared 30000 x 30000 pixels"},
        RefusalCase{"BmpTopDown",
                    [](const Scratch &, const std::string &p) {
                        std::string b = "BM";
                        le(b, 70, 4), le(b, 0, 4), le(b, 54, 4);
                        // A negative height means that rows run from the top down. The expected
                        // message gives it as 30000, so the check must work with its magnitude; a
                        // signed product would come out negative and seem to fit any file.
                        t::write_file(p, b + frames::bmp_info_header(30000, -30000, 32, 0) + std::string(16, '\0'));
                    },
                    "BMP data is too short for its declared 30000 x 30000 pixels"},
        // Uncompressed too, its channels placed by three masks.
        RefusalCase{"BmpBitFields",
                    [](const Scratch &, const std::string &p) {
                        std::string info = frames::bmp_info_header(30000, 30000, 32, 0);
                        // The compression field is at offset 16, and 3 means bit fields: three
                        // masks of four bytes follow the header. This moves the pixels from 54 to
                        // 66, and 16 bytes of them bring the file to 82.
                        info[16] = 3;
                        std::string b = "BM";
                        le(b, 82, 4), le(b, 0, 4), le(b, 66, 4);
                        b += info;
                        le(b, 0xFF0000, 4), le(b, 0xFF00, 4), le(b, 0xFF, 4);
                        t::write_file(p, b + std::string(16, '\0'));
                    },
                    "BMP data is too short for its declared 30000 x 30000 pixels"},
        RefusalCase{"JpegBaseline",
                    [](const Scratch &s, const std::string &p) { t::write_file(p, jpeg_declaring(s, 60000, 60000)); },
                    "JPEG data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"Qoi",
                    [](const Scratch &, const std::string &p) {
                        Pixels one;
                        one.w = one.h = 1;
                        one.rgba = {1, 2, 3, 4};
                        std::string q = frames::encode_qoi(one);
                        // Width and height are at offsets 4 and 8, high byte first; 0xEA60 is
                        // 60000. The data of a single pixel is left as it was encoded.
                        q.replace(4, 8, std::string("\x00\x00\xea\x60\x00\x00\xea\x60", 8));
                        t::write_file(p, q);
                    },
                    "QOI data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"Ppm",
                    [](const Scratch &, const std::string &p) { t::write_file(p, "P6 60000 60000 255\n\x01\x02\x03"); },
                    "PNM data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"PpmText",
                    [](const Scratch &, const std::string &p) {
                        // The comment line stands between the magic and the size, so the size is
                        // found only by a reader that skips comments.
                        t::write_file(p, "P3\n# made by hand\n60000 60000\n255\n1 2 3\n");
                    },
                    "PNM data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"Xpm",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, "/* XPM */\nstatic char *f[] = {\n\"60000 60000 1 1\",\n\"a c #ff0000\",\n\"a\"};\n");
                    },
                    "XPM data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"Xv",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, "P7 332\n#XVVERSION:Version 2.28\n#END_OF_COMMENTS\n60000 60000 255\n\x01\x02");
                    },
                    "XV data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"Pcx",
                    [](const Scratch &, const std::string &p) {
                        std::string x = "\x0a\x05\x01\x08";
                        // The corners are inclusive, so a right edge of 59999 from a left edge of
                        // 0 makes 60000 columns, and the rows likewise.
                        le(x, 0, 4), le(x, 59999, 2), le(x, 59999, 2);
                        x.resize(65, '\0');
                        // Byte 65 is the number of colour planes, here 3, and the two bytes after
                        // it are the length of a row in one plane. The header is then filled to
                        // its fixed 128 bytes.
                        x += '\x03';
                        le(x, 60000, 2);
                        x.resize(128, '\0');
                        t::write_file(p, x + "\xff\x00");
                    },
                    "PCX data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"Ico",
                    [](const Scratch &, const std::string &p) {
                        Pixels one;
                        one.w = one.h = 1;
                        one.rgba = {1, 2, 3, 255};
                        std::string i = frames::encode_icon(one, 24, 1);
                        // The height is doubled for the mask, so 120000 declares the 60000 rows
                        // that the message names.
                        i.replace(22, 40, frames::bmp_info_header(60000, 120000, 24, 0));
                        t::write_file(p, i);
                    },
                    "ICO data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"Lbm",
                    [](const Scratch &, const std::string &p) {
                        std::string l = "FORM";
                        // 48 bytes follow this length: 4 for ILBM, 28 for the header chunk and 16
                        // for the body chunk. The lengths are all true, so the file is not
                        // truncated and must be refused for its declared size.
                        be(l, 48, 4);
                        l += "ILBMBMHD";
                        be(l, 20, 4);
                        be(l, 60000, 2), be(l, 60000, 2), be(l, 0, 4);
                        l += std::string("\x08\x00\x01\x00", 4) + std::string(8, '\0');
                        l += "BODY";
                        be(l, 8, 4);
                        // Each pair is a run: 0x81 repeats the next byte 128 times. Four of them
                        // give 512 bytes, where 60000 rows of 8 planes need 3.6 billion.
                        l += std::string("\x81\x00\x81\x00\x81\x00\x81\x00", 8);
                        t::write_file(p, l);
                    },
                    "LBM data is too short for its declared 60000 x 60000 pixels"},
        // A header that only begins after 5 KB of comment.
        RefusalCase{"PpmBehindAFiveKilobyteComment",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, "P6\n#" + std::string(5000, 'c') + "\n30000 30000\n255\n\x01\x02\x03");
                    },
                    "PNM data is too short for its declared 30000 x 30000 pixels"},
        RefusalCase{"XpmBehindAFiveKilobyteComment",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, "/* XPM */\n/*" + std::string(5000, 'c') +
                                             "*/\nstatic char *f[] = {\n\"60000 60000 1 1\",\n\"a c #ff0000\",\n\"a\"};\n");
                    },
                    "XPM data is too short for its declared 60000 x 60000 pixels"},
        RefusalCase{"PpmHeaderLongerThanAnyReal",
                    [](const Scratch &, const std::string &p) {
                        // A size would be found if the reader went on long enough, but the search
                        // for it is bounded; the expected reason is the header's length and not
                        // the size behind it.
                        t::write_file(p, "P6\n#" + std::string(70000, 'c') + "\n30000 30000\n255\n\x01\x02\x03");
                    },
                    "PNM header is longer than 65536 bytes"},
        // The loader looks for BMHD among any chunks before BODY.
        RefusalCase{"LbmAnnotationFirst",
                    [](const Scratch &, const std::string &p) {
                        std::string form = "ILBMANNO";
                        be(form, 5, 4);
                        // The chunk states 5 bytes but takes 6, because chunks are padded to an
                        // even length. A reader that does not skip the padding looks for BMHD one
                        // byte too early.
                        form += std::string("note\0\0", 6) + "BMHD";
                        be(form, 20, 4);
                        be(form, 40000, 2), be(form, 40000, 2), be(form, 0, 4);
                        form += std::string("\x08\x00\x01\x00", 4) + std::string(8, '\0') + "BODY";
                        be(form, 8, 4);
                        form += std::string("\x81\x00\x81\x00\x81\x00\x81\x00", 8);
                        std::string l = "FORM";
                        // Taken from the finished string, so the stated length stays right when
                        // the chunks above are changed.
                        be(l, (uint32_t)form.size(), 4);
                        t::write_file(p, l + form);
                    },
                    "LBM data is too short for its declared 40000 x 40000 pixels"},
        // 45 bytes of pixels: three rows of 15 bytes, each padded to 16.
        RefusalCase{"BmpRowsWithoutTheirPadding",
                    [](const Scratch &, const std::string &p) {
                        std::string b = frames::encode_bmp(opaque(frames::write_frame(p, Kind::Rgb8, 5, 3, 0)), 24);
                        // 45 bytes are just enough for 15 pixels of three bytes, so a check that
                        // forgets to pad the rows to 16 bytes would accept the file. The true need
                        // is 48.
                        t::write_file(p, b.substr(0, b.size() - 3));
                    },
                    "BMP data is too short for its declared 5 x 3 pixels"},
        // Five bytes for two pixels after the white space that ends the maxval.
        RefusalCase{"PpmOneByteShort",
                    [](const Scratch &, const std::string &p) { t::write_file(p, "P6 2 1 255\n\x01\x02\x03\x04\x05"); },
                    "PNM data is too short for its declared 2 x 1 pixels"},
        RefusalCase{"JpegBetweenOneAndTwoBitsABlock",
                    [](const Scratch &s, const std::string &p) { t::write_file(p, jpeg_between_one_and_two_bits_a_block(s)); },
                    "JPEG data is too short for its declared [0-9]+ x 8 pixels"},
        // Inside the screen's width, but not from where it starts.
        RefusalCase{"GifImagePastTheScreensRightEdge",
                    [](const Scratch &, const std::string &p) {
                        std::string g = "GIF89a";
                        le(g, 8, 2), le(g, 8, 2);
                        g += std::string("\x80\x00\x00\x00\x00\x00\xff\xff\xff,", 10);
                        // Left 6, top 0, width 4, height 2 on a screen 8 wide. The width alone
                        // fits, but 6 + 4 = 10 lies past the edge.
                        le(g, 6, 2), le(g, 0, 2), le(g, 4, 2), le(g, 2, 2);
                        g += std::string("\x00\x02\x02\x44\x01\x00;", 7);
                        t::write_file(p, g);
                    },
                    "GIF image lies outside its logical screen"},
        // A size no data bounds, held to the frame limit.
        RefusalCase{"PngLargerThanAFrameMayBe",
                    [](const Scratch &, const std::string &p) {
                        // 4097 x 4096 is 16,781,312 pixels, one column more than a square of 4096.
                        // A single colour compresses so well that the length of the file says
                        // nothing about its size.
                        convert({"-size", "4097x4096", "xc:black", "-type", "bilevel", "png:" + p});
                    },
                    "PNG of 4097 x 4096 pixels is larger than a frame may be"},
        // Runs of 62 pixels a byte: data enough, but more pixels than a frame may have.
        RefusalCase{"QoiLargerThanAFrameMayBe",
                    [](const Scratch &, const std::string &p) {
                        std::string q = "qoif";
                        be(q, 4097, 4), be(q, 4096, 4);
                        // 0xFD is a run of 62 pixels, the longest QOI has. The division rounds
                        // down, and the added byte makes up for it: 270,667 runs give 16,781,354
                        // pixels, enough for the declared size. Only the frame limit is left to
                        // refuse the file.
                        q += std::string("\x04\x00", 2) + std::string(4097 * 4096 / 62 + 1, '\xfd');
                        t::write_file(p, q + std::string(7, '\0') + "\x01");
                    },
                    "QOI of 4097 x 4096 pixels is larger than a frame may be"},
        // One pixel more than runs of 62 a byte give.
        RefusalCase{"QoiOnePixelBeyondItsRuns",
                    [](const Scratch &, const std::string &p) {
                        // The bound counts each byte of the file as a run: 14 of header, 100 of
                        // runs and 8 of end marker make 122, and 122 x 62 is 7564. The width is
                        // one more, the first that must be refused.
                        uint32_t w = 62 * (14 + 100 + 8) + 1;
                        std::string q = "qoif";
                        be(q, w, 4), be(q, 1, 4);
                        q += std::string("\x04\x00", 2) + std::string(100, '\xfd');
                        t::write_file(p, q + std::string(7, '\0') + "\x01");
                    },
                    "QOI data is too short for its declared 7565 x 1 pixels"},
        // 72 bytes: fewer than a digit and a separator for each of 60 samples.
        RefusalCase{"PgmTextOfTooFewSamples",
                    [](const Scratch &, const std::string &p) {
                        std::string g = "P2 60 1 255\n";
                        for (int i = 0; i < 30; i++)
                            g += "1 ";
                        t::write_file(p, g);
                    },
                    "PNM data is too short for its declared 60 x 1 pixels"},
        // 15 bytes after the size line, for 16 pixels.
        RefusalCase{"XvOneByteShort",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, "P7 332\n#END_OF_COMMENTS\n8 2 255\n" + std::string(15, '\x01'));
                    },
                    "XV data is too short for its declared 8 x 2 pixels"},
        // 60 colours in 87 bytes: fewer than three a colour.
        RefusalCase{"XpmOfMoreColoursThanThreeBytesEach",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, "/* XPM */\nstatic char *f[] = {\n\"1 1 60 1\",\n\"a c #ff0000\",\n\"a\"};\n" +
                                             std::string(20, ' '));
                    },
                    "XPM data is too short for its declared 60 colours"},
        // Ten bytes of runs, for 400: more than 32 a byte.
        RefusalCase{"PcxMoreThanItsRunsGive",
                    [](const Scratch &, const std::string &p) {
                        std::string x = "\x0a\x05\x01\x08";
                        // Right and bottom edges of 19 make 20 x 20. With the single plane and
                        // rows of 20 bytes set below, the image needs 400 bytes, while ten bytes
                        // at 32 each give 320.
                        le(x, 0, 4), le(x, 19, 2), le(x, 19, 2);
                        x.resize(65, '\0');
                        x += '\x01';
                        le(x, 20, 2);
                        x.resize(128, '\0');
                        t::write_file(p, x + std::string(5, '\xff') + std::string(5, '\x00'));
                    },
                    "PCX data is too short for its declared 20 x 20 pixels"},
        RefusalCase{"TiffWithoutItsWidth",
                    [](const Scratch &s, const std::string &p) {
                        via_convert(s, p, 0, Kind::Rgb8, {"-depth", "8", "-endian", "LSB", "-define", "tiff:endian=lsb", "tiff:"});
                        std::string d = t::read_file(p);
                        // The offset of the directory, low byte first. The last byte is widened to
                        // size_t before its shift, since 24 places could carry a large byte into
                        // the sign of an int.
                        size_t ifd = (uint8_t)d[4] | (uint8_t)d[5] << 8 | (uint8_t)d[6] << 16 | (size_t)(uint8_t)d[7] << 24;
                        // The first entry, ImageWidth, becomes a private tag.
                        if (d[ifd + 2] != 0 || d[ifd + 3] != 1)
                            throw std::runtime_error("no ImageWidth first");
                        // 0xFDE8 is 65000, in the range for private tags. The entry keeps its
                        // length and its place, so the directory stays readable and lacks just the
                        // width.
                        d[ifd + 2] = (char)0xe8, d[ifd + 3] = (char)0xfd;
                        t::write_file(p, d);
                    },
                    "TIFF image size is missing or invalid"},
        // Eleven components: more than libjpeg takes.
        RefusalCase{"JpegOfElevenComponents",
                    [](const Scratch &s, const std::string &p) {
                        std::string j = jpeg_declaring(s, 8, 8);
                        // The declared size is left at 8 x 8, so neither the size nor the amount
                        // of data can be the reason for the refusal.
                        size_t sof = j.find("\xFF\xC0");
                        std::string comps;
                        for (int i = 1; i <= 11; i++)
                            comps += std::string(1, (char)i) + "\x11" + std::string(1, '\0');
                        j[sof + 9] = 11;
                        // Each component takes three bytes. The file already has one, so the first
                        // of the eleven is left out and the other ten go in front of it.
                        j.insert(sof + 10, comps.substr(3));
                        // The header's length counts itself, precision, height, width and number
                        // of components, 8 bytes, and then 11 x 3 = 33 for the components. Unless
                        // it is raised to 41, the added bytes would be read as the next marker.
                        j[sof + 3] = (char)(8 + 33);
                        t::write_file(p, j);
                    },
                    "JPEG frame header is invalid"},
        RefusalCase{"XcfLargerThanAFrameMayBe",
                    [](const Scratch &, const std::string &p) {
                        Pixels one;
                        one.w = one.h = 1;
                        one.rgba = {1, 2, 3, 255};
                        std::string x = frames::encode_xcf(one, false);
                        // Offset 14 follows the 9 bytes of "gimp xcf ", a version of four
                        // characters and a zero. Width and height are 32 bits each, high byte
                        // first: 0x1388 is 5000.
                        x.replace(14, 8, std::string("\x00\x00\x13\x88\x00\x00\x13\x88", 8));
                        t::write_file(p, x);
                    },
                    "XCF of 5000 x 5000 pixels is larger than a frame may be"},
        RefusalCase{"JpegProgressiveLargerThanAFrameMayBe",
                    [](const Scratch &, const std::string &p) {
                        convert({"-size", "8x8", "xc:gray", "-interlace", "JPEG", "jpg:" + p});
                        std::string j = t::read_file(p);
                        // FF C2 marks a progressive frame header; its fields lie as in the
                        // baseline one. The file is tiny, yet the expected reason is the frame
                        // limit and not too little data, unlike in the baseline case above.
                        size_t sof = j.find("\xFF\xC2");
                        if (sof == std::string::npos)
                            throw std::runtime_error("no progressive frame header");
                        j.replace(sof + 5, 4, std::string("\x13\x88\x13\x88", 4));
                        t::write_file(p, j);
                    },
                    "JPEG of 5000 x 5000 pixels is larger than a frame may be"},
        RefusalCase{"TiffLargerThanAFrameMayBe",
                    [](const Scratch &s, const std::string &p) {
                        via_convert(s, p, 0, Kind::Rgb8, {"-depth", "8", "-endian", "LSB", "-define", "tiff:endian=lsb", "tiff:"});
                        std::string d = t::read_file(p);
                        size_t ifd = (uint8_t)d[4] | (uint8_t)d[5] << 8 | (uint8_t)d[6] << 16 | (size_t)(uint8_t)d[7] << 24;
                        size_t count = (uint8_t)d[ifd] | (uint8_t)d[ifd + 1] << 8;
                        for (size_t i = 0; i < count; i++) {
                            // Width and length are the neighbouring tags 0x0100 and 0x0101, so
                            // they share their high byte. Type 3 is a 16-bit value, kept in the
                            // first two bytes of the value field, and 5000 is 0x1388: 88, then 13.
                            size_t e = ifd + 2 + 12 * i;
                            // ImageWidth and ImageLength, as SHORTs: 5000.
                            if ((d[e] == 0 || d[e] == 1) && d[e + 1] == 1 && d[e + 2] == 3)
                                d[e + 8] = (char)0x88, d[e + 9] = 0x13;
                        }
                        t::write_file(p, d);
                    },
                    "TIFF of 5000 x 5000 pixels is larger than a frame may be"},
        // A comment ends at a carriage return too.
        RefusalCase{"PpmCommentEndingInACarriageReturn",
                    [](const Scratch &, const std::string &p) {
                        // A reader that ends comments at a line feed alone would swallow "2 1" and
                        // take 255 for the width. The five bytes at the end are one fewer than two
                        // pixels need, which gives the case a reason that names the size it found.
                        t::write_file(p, "P6\n# made elsewhere\r2 1\n255\n\x01\x02\x03\x04\x05");
                    },
                    "PNM data is too short for its declared 2 x 1 pixels"},
        RefusalCase{"WebpLosslessLargerThanAFrameMayBe",
                    [](const Scratch &s, const std::string &p) {
                        via_convert(s, p, 0, Kind::Rgb8, {"-define", "webp:lossless=true", "webp:"});
                        std::string w = t::read_file(p);
                        if (w.compare(12, 4, "VP8L") != 0)
                            throw std::runtime_error("not lossless");
                        // 5000 x 5000: each side less one in 14 bits.
                        uint32_t bits = (uint32_t)(uint8_t)w[24] << 24 & 0xF0000000u;
                        // The width less one fills bits 0 to 13 and the height less one bits 14 to
                        // 27. The top four bits, the alpha hint and the version, were kept from
                        // the file, since another version would be refused for a different reason.
                        bits |= 4999u | 4999u << 14;
                        std::string b;
                        le(b, bits, 4);
                        // The lossless chunk's data starts at 20 with a signature byte, so the
                        // packed sizes are the four bytes from 21.
                        w.replace(21, 4, b);
                        t::write_file(p, w);
                    },
                    "WebP of 5000 x 5000 pixels is larger than a frame may be"},
        // The loader makes a surface of 16 x 0 pixels of it.
        RefusalCase{"LbmOfNoRows",
                    [](const Scratch &, const std::string &p) {
                        std::string l = "FORM";
                        // 40 is 4 for the form's type, 28 for the header chunk and 8 for an empty
                        // body. No rows need no data, so the lengths and the bound on the data all
                        // hold, and the refusal has to come from the missing pixels.
                        be(l, 40, 4);
                        l += "PBM BMHD";
                        be(l, 20, 4);
                        be(l, 16, 2), be(l, 0, 2), be(l, 0, 4);
                        l += std::string("\x08\x00\x00\x00", 4) + std::string(8, '\0');
                        l += "BODY";
                        be(l, 0, 4);
                        t::write_file(p, l);
                    },
                    "the image has no pixels"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.label); });

// Frames of a few dozen bytes that the image loader itself cannot survive
// (a crash, an endless loop, gigabytes), committed as regression cases.
void regression_case(const std::string &name, const std::string &path)
{
    // The committed files are named after what is wrong with them and have no .png ending; they
    // are copied byte for byte to the frame's name.
    t::write_file(path, t::read_file(std::string(REGRESSIONS_DIR) + "/" + name));
}

// These must be turned away before the loader sees them. If a check lets one through, the test's
// limits on memory and time end the run, and the missing reason shows as a failure.
INSTANTIATE_TEST_SUITE_P(
    LoaderCannotSurvive, FramegridRefusals,
    ::testing::Values(
        RefusalCase{"GifImageOutsideItsScreen",
                    [](const Scratch &, const std::string &p) { regression_case("gif-image-outside-screen", p); },
                    "GIF image lies outside its logical screen"},
        // The loader skips an empty image and decodes the next.
        RefusalCase{"GifEmptyImageThenAHugeOne",
                    [](const Scratch &, const std::string &p) { regression_case("gif-empty-image-then-huge", p); },
                    "GIF data is too short for its declared 20000 x 20000 pixels"},
        // 22 KB of codes: within one pixel a bit, far beyond 4096 pixels a 12-bit code.
        RefusalCase{"GifOfTwentyTwoKilobytesDeclaringThreeHundredMegapixels",
                    [](const Scratch &, const std::string &p) { regression_case("gif-22k-declaring-53968x5985", p); },
                    "GIF data is too short for its declared 53968 x 5985 pixels"},
        // "+1" characters a pixel is 1 to the loader.
        RefusalCase{"XpmSignedCharactersPerPixel",
                    [](const Scratch &, const std::string &p) { regression_case("xpm-signed-chars-per-pixel", p); },
                    "XPM pixel data names a colour it does not define"},
        RefusalCase{"XpmOfMoreColoursThanItsBytes",
                    [](const Scratch &, const std::string &p) { regression_case("xpm-too-many-colours", p); },
                    "XPM data is too short for its declared 1982016348 colours"},
        RefusalCase{"BmpOfUnknownCompression",
                    [](const Scratch &, const std::string &p) { regression_case("bmp-unknown-compression", p); },
                    "BMP compression 7 is not supported"},
        // Run-length codes can skip any area: no bound, only the size limit.
        RefusalCase{"BmpRle8BeyondTheFrameSizeLimit",
                    [](const Scratch &, const std::string &p) { regression_case("bmp-rle8-huge", p); },
                    "BMP of 268435461 x 3 pixels is larger than a frame may be"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.label); });

// Mostly files whose bytes are all there and whose sizes are modest, so no check of length or size
// catches them. Without a refusal by feature, most would give a sheet with wrong colours or crash
// the loader.
INSTANTIATE_TEST_SUITE_P(
    ReadWrongly, FramegridRefusals,
    ::testing::Values(
        // The loader premultiplies the colours.
        RefusalCase{"TiffUnassociatedAlpha",
                    [](const Scratch &s, const std::string &p) {
                        via_convert(s, p, 0, Kind::Rgba8, {"-define", "tiff:alpha=unassociated", "tiff:"});
                    },
                    "TIFF with an alpha channel is not supported"},
        RefusalCase{"TiffAssociatedAlpha",
                    [](const Scratch &s, const std::string &p) {
                        via_convert(s, p, 0, Kind::Rgba8, {"-define", "tiff:alpha=associated", "tiff:"});
                    },
                    "TIFF with an alpha channel is not supported"},
        RefusalCase{"TiffUnspecifiedExtraSample",
                    [](const Scratch &s, const std::string &p) {
                        via_convert(s, p, 0, Kind::Rgba8, {"-define", "tiff:alpha=unspecified", "tiff:"});
                    },
                    "TIFF with an alpha channel is not supported"},
        // The loader forces alpha to 255 wherever the mask shows a pixel.
        RefusalCase{"Ico32",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, frames::encode_icon(frames::write_frame(p, Kind::Rgba8, 5, 3, 0), 32, 1));
                    },
                    "ICO with 32 bits per pixel \\(alpha\\) is not supported"},
        RefusalCase{"Cur32",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, frames::encode_icon(frames::write_frame(p, Kind::Rgba8, 5, 3, 0), 32, 2));
                    },
                    "CUR with 32 bits per pixel \\(alpha\\) is not supported"},
        // Rows are padded to two bytes; the loader reads them padded to 16.
        RefusalCase{"LbmPbmOfOddWidth",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, frames::encode_lbm(opaque(frames::write_frame(p, Kind::Rgb8, 5, 3, 0))));
                    },
                    "PBM \\(chunky LBM\\) whose width is not a multiple of 16 is not supported"},
        RefusalCase{"LbmPbmEightWide",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, frames::encode_lbm(opaque(frames::write_frame(p, Kind::Rgb8, 8, 3, 0))));
                    },
                    "PBM \\(chunky LBM\\) whose width is not a multiple of 16 is not supported"},
        // The loader looks the pixel up without checking, and crashes.
        RefusalCase{"XpmPixelOfNoColour",
                    [](const Scratch &, const std::string &p) {
                        // Three columns, two rows, two colours and one character a pixel. The
                        // colours are a and b, so the c in the second row has no definition. The
                        // first row is good, which makes a check of that row alone fall short.
                        t::write_file(p, "/* XPM */\nstatic char *f[] = {\n\"3 2 2 1\",\n\"a c #ff0000\",\n"
                                         "\"b c None\",\n\"aba\",\n\"bcb\"};\n");
                    },
                    "XPM pixel data names a colour it does not define"},
        RefusalCase{"XpmRowTooShort",
                    [](const Scratch &, const std::string &p) {
                        // The first row has two characters where the width asks for three, so the
                        // third lookup falls on the quote that ends the string. The expected
                        // reason is thus the same as for an undefined colour.
                        t::write_file(p, "/* XPM */\nstatic char *f[] = {\n\"3 2 2 1\",\n\"a c #ff0000\",\n"
                                         "\"b c None\",\n\"ab\",\n\"bab\"};\n");
                    },
                    "XPM pixel data names a colour it does not define"},
        // The loader blends the layer onto a transparent image, which
        // premultiplies its colours.
        RefusalCase{"XcfWithAlpha",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, frames::encode_xcf(frames::write_frame(p, Kind::Rgba8, 5, 3, 0), true));
                    },
                    "XCF with an alpha channel is not supported"},
        // The loader reads at most 16 bytes of a compression property,
        // whatever length it states.
        RefusalCase{"XcfPropertyOfAnotherLength",
                    [](const Scratch &, const std::string &p) {
                        std::string x = frames::encode_xcf(opaque(frames::write_frame(p, Kind::Rgb8, 5, 3, 0)), false);
                        // The header's 14 bytes are followed by width, height and colour type,
                        // four each, so the first property begins at 26. Its type takes four bytes
                        // and its length the next four, high byte first, which makes 33 the low
                        // byte of that length.
                        x[33] = 20;
                        t::write_file(p, x);
                    },
                    "XCF property of an unexpected length"},
        // A header of 108 bytes: the loader reads only the 40-byte one.
        RefusalCase{"IcoOfAnotherBitmapHeader",
                    [](const Scratch &, const std::string &p) {
                        std::string i = frames::encode_icon(opaque(frames::write_frame(p, Kind::Rgb8, 5, 3, 0)), 24, 1);
                        // The first field of the bitmap header is its own length, and 22 is its
                        // low byte. Only the number changes from 40 to 108; no bytes are added.
                        i[22] = 108;
                        t::write_file(p, i);
                    },
                    "ICO image other than an uncompressed bitmap is not supported"},
        RefusalCase{"LbmWithoutItsHeader",
                    [](const Scratch &, const std::string &p) {
                        std::string l = "FORM";
                        // The form holds 4 bytes of type and 16 of body chunk. All lengths are
                        // true, so the missing header is the only fault that can be reported.
                        be(l, 20, 4);
                        l += "ILBMBODY";
                        be(l, 8, 4);
                        t::write_file(p, l + std::string("\x81\x00\x81\x00\x81\x00\x81\x00", 8));
                    },
                    "LBM file has no BMHD header before its BODY"},
        // The header's first character names no colour.
        RefusalCase{"XpmPixelOfTheHeadersFirstCharacter",
                    [](const Scratch &, const std::string &p) {
                        // The 3 in the pixel row matches the first character of "3 1 1 1", the
                        // string in front of the colours. A check that counts this string among
                        // the colour definitions would accept the pixel.
                        t::write_file(p, "/* XPM */\nstatic char *f[] = {\n\"3 1 1 1\",\n\"a c #ff0000\",\n\"a3a\"};\n");
                    },
                    "XPM pixel data names a colour it does not define"},
        RefusalCase{"XpmPixelOfNoColourBehindAFiveKilobyteComment",
                    [](const Scratch &, const std::string &p) {
                        // The rows are the same as in XpmPixelOfNoColour, but they begin beyond
                        // the first 5000 bytes, so a check that looks only at the front of the
                        // file never reaches them.
                        t::write_file(p, "/* XPM */\n/*" + std::string(5000, 'c') +
                                             "*/\nstatic char *f[] = {\n\"3 2 2 1\",\n\"a c #ff0000\",\n"
                                             "\"b c None\",\n\"aba\",\n\"bcb\"};\n");
                    },
                    "XPM pixel data names a colour it does not define"},
        // "<svg" just past the bytes the loader looks in: not an SVG to it.
        RefusalCase{"SvgMarkPastWhatTheLoaderLooksAt",
                    [](const Scratch &, const std::string &p) {
                        t::write_file(p, std::string(4092, ' ') + "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                                  "width=\"5\" height=\"3\">\n");
                    },
                    "Unsupported image format"},
        // The loader reads the black channel as alpha.
        RefusalCase{"CmykJpeg",
                    [](const Scratch &s, const std::string &p) {
                        via_convert(s, p, 0, Kind::Rgb8, {"-colorspace", "CMYK", "jpg:"});
                    },
                    "CMYK JPEG is not supported"}),
    [](const ::testing::TestParamInfo<RefusalCase> &i) { return std::string(i.param.label); });

// ---- A PNG rewritten between its check and libpng's read ------------------

// The check sees a sound 5 x 3 frame; libpng then reads the header of a
// frame larger than a frame may be, written over it in place, and holds
// the limit itself before it decodes a row.
TEST(FramegridPngRewritten, LibpngHoldsTheFrameLimitOnWhatItReads)
{
    NEED_PROGRAM(PBFG_MAGICK);
    Scratch s;
    frames::write_frame(s.path("000.png"), Kind::Rgba8, 5, 3, 0);
    // The larger image lies beside the frame under a name that is not of the NNN.png form, so it
    // enters the run only through the variable set below.
    convert({"-size", "4097x4096", "xc:black", "-type", "bilevel", "png:" + s.path("larger.png")});
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "FRAMEGRID_TEST_REWRITE=larger.png"};
    opts.as_limit = kAddressSpace;
    // Runs FRAMEGRID_SEAMS and not kTool, since the rewrite has to fall between two steps inside
    // one run. The message expected below has the wording of the PngLargerThanAFrameMayBe case, so
    // a user cannot tell which of the two places refused the frame.
    t::Run r = t::run({FRAMEGRID_SEAMS, "1"}, s.dir, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(
        r.err, std::regex(kAt + "Problem loading file '000.png': PNG of 4097 x 4096 pixels is larger than a frame may be\n")))
        << r.err;
    EXPECT_NE(access(s.path("sprite.png").c_str(), F_OK), 0);
}

// ---- A frame that cannot be opened: the system's reason -------------------

TEST(FramegridOpen, RefusalNamesTheSystemsReason)
{
    // Root is needed twice over: to start the tool under another uid, and because root may read a
    // file whatever its mode, so "Permission denied" could not be brought about by running the
    // tool as root.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    struct Case {
        const char *label;
        std::string message;
    };
    // Three ways in which opening 001.png fails, while 000.png is sound each time. The message
    // doubles as the key by which the setup below is chosen, so a changed text has to be changed
    // in the comparisons too.
    for (const Case &c : {Case{"missing", "No such file or directory"}, Case{"unreadable", "Permission denied"},
                          Case{"looping symlink", "Too many levels of symbolic links"}}) {
        SCOPED_TRACE(c.label);
        Scratch s;
        // The tool runs from a copy in the scratch directory, so the unprivileged user needs no
        // access to the place it was built in.
        std::string tool = t::copy_executable(kTool, s.dir);
        frames::write_frame(s.path("000.png"), Kind::Rgba8, 5, 3, 0);
        t::RunOptions opts;
        if (c.message == "Permission denied") {
            frames::write_frame(s.path("001.png"), Kind::Rgba8, 5, 3, 1);
            // Mode 0600 leaves the frame to its owner, the user running the test. 000.png is made
            // readable to all on the next line, so that the refusal falls on the second frame.
            ASSERT_EQ(chmod(s.path("001.png").c_str(), 0600), 0);
            ASSERT_EQ(chmod(s.path("000.png").c_str(), 0644), 0);
            opts.unprivileged = true;
        } else if (c.message != "No such file or directory") {
            // The link points to its own name, so following it never reaches a file and the system
            // gives up with ELOOP.
            ASSERT_EQ(symlink("001.png", s.path("001.png").c_str()), 0);
        }
        std::vector<std::string> before = t::list_dir(s.dir);
        t::Run r = t::run({tool, "2", "1"}, s.dir, opts);
        EXPECT_EQ(r.status, 1);
        // Only a missing frame names the grid that needs it.
        std::string grid =
            c.message == "No such file or directory" ? " \\(a 2 x 1 grid reads 000\\.png to 001\\.png\\)" : "";
        EXPECT_TRUE(
            std::regex_match(r.err, std::regex(kAt + "Problem loading file '001.png': " + c.message + grid + "\n")))
            << r.err;
        EXPECT_EQ(t::list_dir(s.dir), before);
    }
}

// ---- Sheets past 65535 pixels a side --------------------------------------

// 1000 frames of 1001 x 1 on one row: 1,001,000 pixels wide, past libpng's
// default of a million a side and well within PNG's 2^31 - 1. And a column
// of 1000 frames 66 rows high: 66,000 rows. Every cell beyond 65535 pixels
// from the origin must hold its own frame.
TEST(FramegridLargeGrid, EveryCellOfAWideOrTallSheetIsWhereItBelongs)
{
    struct Shape {
        int cols, rows, w, h;
    };
    // The wide shape is 1000 x 1001 = 1,001,000 columns in one row, the tall one 1000 x 66 =
    // 66,000 rows of one column. Each puts one side of the sheet past the limit while the frames
    // stay tiny.
    for (const Shape &g : {Shape{1000, 1, 1001, 1}, Shape{1, 1000, 1, 66}}) {
        SCOPED_TRACE(std::to_string(g.cols) + " x " + std::to_string(g.rows));
        Scratch s;
        std::vector<Pixels> cells;
        for (int k = 0; k < g.cols * g.rows; k++)
            cells.push_back(frames::write_frame(s.path(frame_name(k)), Kind::Rgba8, g.w, g.h, k));
        t::Run r = t::run({kTool, std::to_string(g.cols), std::to_string(g.rows)}, s.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        int rows = 0;
        long wrong = 0;
        // The sheet is compared as its rows arrive, and the callback does the counting. Nothing is
        // asserted inside it; the totals are checked after decoding ends.
        frames::Decoded d = frames::decode_rows(s.path("sprite.png"), [&](int y, const uint8_t *rgba) {
            rows++;
            for (int c = 0; c < g.cols; c++) {
                // The row of cells comes from y / g.h, and frames are numbered along the columns
                // first. In the tall sheet, row 65,999 belongs to frame 999, at row 65 of that
                // frame.
                int k = y / g.h * g.cols + c;
                // Compares one full row of the frame at once, starting c frame widths into the
                // sheet's row. As above, && lets the counter rise only on a difference, and three
                // of them are printed.
                if (memcmp(rgba + (size_t)c * g.w * 4, cells[(size_t)k].at(0, y % g.h), (size_t)g.w * 4) != 0 &&
                    wrong++ < 3)
                    ADD_FAILURE() << "sheet row " << y << ": frame " << k << " differs";
            }
        });
        ASSERT_TRUE(d.ok) << d.error;
        EXPECT_EQ(d.pixels.w, g.w * g.cols);
        EXPECT_EQ(d.pixels.h, g.h * g.rows);
        EXPECT_EQ(d.color_type, 6);
        // Guards the comparison itself: if the callback had been given too few rows, or none,
        // wrong would still be 0 and the sheet would seem right.
        EXPECT_EQ(rows, g.h * g.rows);
        EXPECT_EQ(wrong, 0);
    }
}

}  // namespace
