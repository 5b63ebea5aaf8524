// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// framegrid run as a child process in a scratch directory, with frames made
// by the tests and every sheet decoded by an independent PNG reader.
#include <gtest/gtest.h>
#include <fcntl.h>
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

// Frames of other kinds behind the first: the sheet has alpha as soon as
// any frame has it, and every pixel is as its frame holds it (an opaque
// frame's with alpha 255); only opaque RGB frames give an RGB sheet.
struct FirstFrameCase {
    const char *label;
    Kind first;
    int color_type;  // of the sheet
    std::vector<Kind> later = {};  // every kind when empty
    int cols = 0;                  // all frames on one row when 0
};

void PrintTo(const FirstFrameCase &c, std::ostream *os) { *os << c.label; }

class FramegridLaterFrames : public ::testing::TestWithParam<FirstFrameCase> {};

TEST_P(FramegridLaterFrames, EveryPixelOfEveryKindIsKept)
{
    const FirstFrameCase &fc = GetParam();
    Scratch s;
    std::vector<Pixels> cells = {frames::write_frame(s.path(frame_name(0)), fc.first, 5, 3, 0)};
    for (Kind kind : fc.later.empty() ? frames::all_kinds() : fc.later) {
        int k = (int)cells.size();
        cells.push_back(frames::write_frame(s.path(frame_name(k)), kind, 5, 3, k));
    }
    const int cols = fc.cols > 0 ? fc.cols : (int)cells.size();
    const int rows = (int)cells.size() / cols;
    ASSERT_EQ(cols * rows, (int)cells.size());
    t::Run r = t::run({kTool, std::to_string(cols), std::to_string(rows)}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    EXPECT_EQ(d.color_type, fc.color_type);
    expect_sheet(d, cells, cols, rows);
}

// Opaque RGB frames around the one with alpha, for a grid of 3 x 3: some
// placed before it (on the row above and on its own) and some after it.
std::vector<Kind> around_opaque(Kind with_alpha)
{
    return {Kind::Rgb8, Kind::Rgb16, Kind::Rgb8, Kind::Rgb8, with_alpha, Kind::Rgb8, Kind::Rgb8, Kind::Rgb16};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridLaterFrames,
    ::testing::Values(FirstFrameCase{"BehindRgba", Kind::Rgba8, 6},
                      FirstFrameCase{"BehindOpaqueRgb", Kind::Rgb8, 6},
                      FirstFrameCase{"BehindOpaqueRgb16", Kind::Rgb16, 6},
                      FirstFrameCase{"OpaqueRgbThenRgba", Kind::Rgb8, 6, around_opaque(Kind::Rgba8), 3},
                      FirstFrameCase{"OpaqueRgbThenPaletteTrns", Kind::Rgb8, 6, around_opaque(Kind::PaletteAlpha), 3},
                      FirstFrameCase{"OpaqueRgbThenGrayAlpha", Kind::Rgb8, 6, around_opaque(Kind::GrayAlpha8), 3},
                      FirstFrameCase{"OpaqueRgbThenGifTransparentIndex", Kind::Rgb8, 6, around_opaque(Kind::Gif), 3},
                      FirstFrameCase{"OpaqueRgbThenRgbTrns", Kind::Rgb16, 6, around_opaque(Kind::Rgb8Trns), 3},
                      FirstFrameCase{"AlphaInTheLastFrameOnly", Kind::Rgb8, 6,
                                     {Kind::Rgb8, Kind::Rgb16, Kind::Rgb8, Kind::Rgb16, Kind::Rgba8}, 3},
                      FirstFrameCase{"OnlyOpaqueRgb", Kind::Rgb8, 2, {Kind::Rgb16, Kind::Rgb8, Kind::Rgb8}, 2}),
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
        // A '-' and a digit is a count, as are '-' alone and all after '--'.
        ErrorCase{"DashAlone", {"-"}, 1, nullptr, nullptr, true, "Invalid grid of 0 x 0" + kUsage},
        ErrorCase{"OptionsEndAtDoubleDash", {"2", "--", "--help"}, 1, nullptr, nullptr, true,
                  "Invalid grid of 2 x 0" + kUsage},
        ErrorCase{"NegativeAfterDoubleDash", {"--", "-3", "1"}, 1, nullptr, nullptr, false,
                  "Invalid grid of -3 x 1" + kUsage}),
    [](const ::testing::TestParamInfo<ErrorCase> &i) { return std::string(i.param.label); });

INSTANTIATE_TEST_SUITE_P(
    Frames, FramegridErrors,
    ::testing::Values(
        ErrorCase{"MissingFrame", {}, 36, nullptr, "007.png", true,
                  "Problem loading file '007.png': No such file or directory "
                  "\\(a 6 x 6 grid reads 000\\.png to 035\\.png\\)"},
        ErrorCase{"NoFramesAtAll", {"2"}, 0, nullptr, nullptr, false,
                  "Problem loading file '000.png': No such file or directory "
                  "\\(a 2 x 2 grid reads 000\\.png to 003\\.png\\)"},
        ErrorCase{"NoFrameForAOneFrameGrid", {"1"}, 0, nullptr, nullptr, false,
                  "Problem loading file '000.png': No such file or directory \\(a 1 x 1 grid reads 000\\.png\\)"},
        // Sixteen frames under grids that need more.
        ErrorCase{"SixteenFramesDefaultGrid", {}, 16, nullptr, nullptr, true,
                  "Problem loading file '016.png': No such file or directory "
                  "\\(a 6 x 6 grid reads 000\\.png to 035\\.png\\)"},
        ErrorCase{"SixteenFramesOneCount", {"16"}, 16, nullptr, nullptr, false,
                  "Problem loading file '016.png': No such file or directory "
                  "\\(a 16 x 16 grid reads 000\\.png to 255\\.png\\)"},
        ErrorCase{"SixteenFramesFiveByFour", {"5", "4"}, 16, nullptr, nullptr, false,
                  "Problem loading file '016.png': No such file or directory "
                  "\\(a 5 x 4 grid reads 000\\.png to 019\\.png\\)"},
        // Counts are read as atoi reads them: "8x2" is 8.
        ErrorCase{"SixteenFramesEightByTwoInOneWord", {"8x2"}, 16, nullptr, nullptr, false,
                  "Problem loading file '016.png': No such file or directory "
                  "\\(an 8 x 8 grid reads 000\\.png to 063\\.png\\)"},
        ErrorCase{"SixteenFramesElevenColumns", {"11", "2"}, 16, nullptr, nullptr, false,
                  "Problem loading file '016.png': No such file or directory "
                  "\\(an 11 x 2 grid reads 000\\.png to 021\\.png\\)"},
        ErrorCase{"SixteenFramesOneRowOfAThousand", {"1000", "1"}, 16, nullptr, nullptr, false,
                  "Problem loading file '016.png': No such file or directory "
                  "\\(a 1000 x 1 grid reads 000\\.png to 999\\.png\\)"},
        ErrorCase{"FrameOnePixelWider", {"2"}, 4, "002.png", nullptr, true,
                  "File '002.png' isn't of the same dimensions as the files before! "
                  "\\(002\\.png is 6 x 3 pixels, 000\\.png is 5 x 3\\)"},
        ErrorCase{"FrameOnePixelTaller", {"2"}, 4, nullptr, nullptr, true,
                  "File '003.png' isn't of the same dimensions as the files before! "
                  "\\(003\\.png is 5 x 4 pixels, 000\\.png is 5 x 3\\)",
                  "003.png"},
        // The first frame is the odd one: the sizes show it.
        ErrorCase{"FirstFrameOnePixelWider", {"2"}, 4, "000.png", nullptr, true,
                  "File '001.png' isn't of the same dimensions as the files before! "
                  "\\(001\\.png is 5 x 3 pixels, 000\\.png is 6 x 3\\)"}),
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
    // The sheet's own directory beside the frames' (-C work -o DIR/sprite.png),
    // or none for sprite.png among the frames.
    const char *elsewhere = nullptr;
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
    std::string sheet_dir = ec.elsewhere ? s.path(ec.elsewhere) : work;
    if (ec.elsewhere) {
        ASSERT_EQ(mkdir(sheet_dir.c_str(), 0755), 0);
    }
    std::string old = "an older sheet";
    if (ec.old_sheet) {
        t::write_file(sheet_dir + "/sprite.png", old);
        ASSERT_EQ(chmod((sheet_dir + "/sprite.png").c_str(), ec.sheet_mode), 0);
    }
    ASSERT_EQ(chmod(sheet_dir.c_str(), ec.dir_mode), 0);
    std::vector<std::string> before = t::list_dir(sheet_dir), frames_before = t::list_dir(work);

    t::RunOptions opts;
    opts.unprivileged = ec.unprivileged;
    opts.fsize_limit = ec.fsize_limit;
    t::Run r = ec.elsewhere
                   ? t::run({tool, "-C", "work", "-o", std::string(ec.elsewhere) + "/sprite.png", "2"}, s.dir, opts)
                   : t::run({tool, "2"}, work, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::regex_match(r.err, std::regex(ec.message))) << r.err;
    EXPECT_EQ(t::list_dir(sheet_dir), before);
    EXPECT_EQ(t::list_dir(work), frames_before);
    if (ec.old_sheet) {
        EXPECT_TRUE(t::read_file(sheet_dir + "/sprite.png") == old) << "the old sheet was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridExport,
    ::testing::Values(
        ExportCase{"UnwritableDirectory", true, 0755, false, 0, -1, 4,
                   "Warning: Write_png: could not open sprite.png for writing: Permission denied\n"},
        ExportCase{"UnwritableDirectoryOldSheet", true, 0755, true, 0666, -1, 4,
                   "Warning: Write_png: could not open sprite.png for writing: Permission denied\n"},
        ExportCase{"ReadOnlySheetInWritableDirectory", true, 0777, true, 0444, -1, 4,
                   "Warning: Write_png: could not open sprite.png for writing: Permission denied\n"},
        // Writable, but a shared directory keeps another user's file from
        // being replaced: refused before anything is made.
        ExportCase{"SheetOfAnotherUserInStickyDirectory", true, 01777, true, 0666, -1, 4,
                   "Warning: Write_png: could not open sprite.png for writing: Operation not permitted\n"},
        // The sheet of 4 x 256 x 256 pixels is larger than the stream's
        // buffer: libpng's own write fails while the rows are written.
        ExportCase{"WriteFailsPartWay", false, 0755, true, 0644, 1024, 256,
                   "libpng error: Write Error\nWarning: Write_png: could not write png rows: File too large\n"},
        // A tiny sheet sits in the stream's buffer until the file is closed.
        ExportCase{"RefusedOnlyAtClose", false, 0755, true, 0644, 20, 2,
                   "Warning: Write_png: could not close sprite.png: File too large\n"},
        // -o into another directory goes through the same replacement.
        ExportCase{"UnwritableOtherDirectory", true, 0755, false, 0, -1, 4,
                   "Warning: Write_png: could not open sheets/sprite.png for writing: Permission denied\n", "sheets"},
        ExportCase{"ReadOnlySheetInOtherDirectory", true, 0777, true, 0444, -1, 4,
                   "Warning: Write_png: could not open sheets/sprite.png for writing: Permission denied\n", "sheets"},
        ExportCase{"SheetOfAnotherUserInOtherStickyDirectory", true, 01777, true, 0666, -1, 4,
                   "Warning: Write_png: could not open sheets/sprite.png for writing: Operation not permitted\n",
                   "sheets"},
        ExportCase{"WriteFailsPartWayInOtherDirectory", false, 0755, true, 0644, 1024, 256,
                   "libpng error: Write Error\nWarning: Write_png: could not write png rows: File too large\n",
                   "sheets"}),
    [](const ::testing::TestParamInfo<ExportCase> &i) { return std::string(i.param.label); });


// ---- Options: where the frames are read and the sheet and depfile go ------

// Every "@" in text becomes the scratch directory.
std::string in_scratch(const Scratch &s, std::string text)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, s.dir);
    return text;
}

void make_dirs(const std::string &path)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        mkdir(path.substr(0, slash).c_str(), 0755);
}

struct PlaceCase {
    const char *label;
    std::vector<std::string> args;  // run in the scratch directory
    std::string frames_dir;         // where frames 000..003 of a 2 x 2 grid are
    std::string sheet;              // where the sheet must be
    std::string depfile;            // where the depfile must be, or empty
    std::string depfile_text;       // what it must hold
};

void PrintTo(const PlaceCase &c, std::ostream *os) { *os << c.label; }

class FramegridPlaces : public ::testing::TestWithParam<PlaceCase> {};

// Decoy frames in the starting directory show a run that reads the wrong ones.
TEST_P(FramegridPlaces, FramesFromTheDirectoryAndFilesWhereTheOptionsSay)
{
    const PlaceCase &pc = GetParam();
    Scratch s;
    const std::string frames_dir = s.path(pc.frames_dir);
    make_dirs(frames_dir + "/");
    std::vector<Pixels> cells;
    for (int k = 0; k < 4; k++)
        cells.push_back(frames::write_frame(frames_dir + "/" + frame_name(k), Kind::Rgba8, 5, 3, k));
    if (pc.frames_dir != ".")
        for (int k = 0; k < 4; k++)
            frames::write_frame(s.path(frame_name(k)), Kind::Rgba8, 5, 3, k + 10);
    make_dirs(s.path(pc.sheet));
    if (!pc.depfile.empty())
        make_dirs(s.path(pc.depfile));
    std::vector<std::string> frames_before = t::list_dir(frames_dir);

    std::vector<std::string> argv = {kTool};
    for (const std::string &arg : pc.args)
        argv.push_back(in_scratch(s, arg));
    t::Run r = t::run(argv, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    expect_sheet(frames::decode(s.path(pc.sheet)), cells, 2, 2);
    if (!pc.depfile.empty()) {
        EXPECT_EQ(t::read_file(s.path(pc.depfile)), in_scratch(s, pc.depfile_text));
    }
    // Nothing else is written, among the frames or in the starting directory.
    if (pc.frames_dir != "." && pc.sheet != pc.frames_dir + "/sprite.png") {
        EXPECT_EQ(t::list_dir(frames_dir), frames_before);
    }
    EXPECT_EQ(t::exists(s.path("sprite.png")), pc.sheet == "sprite.png" || pc.sheet == "./sprite.png");
}

const std::string kFramesRule = "out/sheet.png: frames/000.png frames/001.png frames/002.png frames/003.png\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridPlaces,
    ::testing::Values(
        PlaceCase{"ShortOptionsBeforeTheCounts",
                  {"-C", "frames", "-o", "out/sheet.png", "--depfile", "out/sheet.d", "2"},
                  "frames", "out/sheet.png", "out/sheet.d", kFramesRule},
        PlaceCase{"LongOptionsAfterTheCounts",
                  {"2", "--directory=frames/", "--output=out/sheet.png", "--depfile=out/sheet.d"},
                  "frames", "out/sheet.png", "out/sheet.d", kFramesRule},
        // An empty directory changes nothing.
        PlaceCase{"AttachedValuesAbbreviationsAndDoubleDash",
                  {"--dir", "", "-Cframes", "-oout/sheet.png", "--depfile", "out/sheet.d", "--", "2"},
                  "frames", "out/sheet.png", "out/sheet.d", kFramesRule},
        // A stamp beside the sheet, say, for a build whose rule makes the stamp.
        PlaceCase{"DepfileTargetNamesTheRule",
                  {"-C", "frames", "-o", "out/sheet.png", "--depfile-target=out/sheet stamp", "--depfile=out/sheet.d",
                   "2"},
                  "frames", "out/sheet.png", "out/sheet.d",
                  "out/sheet\\ stamp: frames/000.png frames/001.png frames/002.png frames/003.png\n"},
        PlaceCase{"LaterOutputWins",
                  {"-o", "first.png", "-C", "frames", "2", "--output", "out/sheet.png"},
                  "frames", "out/sheet.png", "", ""},
        PlaceCase{"DirectoryAloneKeepsTheSheetThere", {"-C", "frames", "2"}, "frames", "frames/sprite.png", "", ""},
        PlaceCase{"EachDirectoryRelativeToTheOneBefore",
                  {"-C", "art", "-C", "walk", "--depfile", "walk.d", "2"},
                  "art/walk", "art/walk/sprite.png", "walk.d",
                  "art/walk/sprite.png: art/walk/000.png art/walk/001.png art/walk/002.png art/walk/003.png\n"},
        PlaceCase{"AbsoluteDirectoryReplacesTheOneBefore",
                  {"-C", "elsewhere", "-C", "@/frames", "-o", "sheet.png", "--depfile", "sheet.d", "2"},
                  "frames", "sheet.png", "sheet.d",
                  "sheet.png: @/frames/000.png @/frames/001.png @/frames/002.png @/frames/003.png\n"},
        PlaceCase{"DepfileWithoutDirectory", {"--depfile", "d", "2"}, ".", "sprite.png", "d",
                  "sprite.png: 000.png 001.png 002.png 003.png\n"},
        // A space (and the backslashes before it), '#' and '$' as make reads them.
        PlaceCase{"NamesEscapedForMake",
                  {"-C", "x\\ y#$", "-o", "out/a b.png", "--depfile", "out/a b.d", "2"},
                  "x\\ y#$", "out/a b.png", "out/a b.d",
                  R"(out/a\ b.png: x\\\ y\#$$/000.png x\\\ y\#$$/001.png x\\\ y\#$$/002.png x\\\ y\#$$/003.png)"
                  "\n"}),
    [](const ::testing::TestParamInfo<PlaceCase> &i) { return std::string(i.param.label); });

// The usage in two lines after the fault's own line, status 2, nothing read
// or written.
struct UsageCase {
    const char *label;
    std::vector<std::string> args;
    std::string fault;  // the first line
};

void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.label; }

class FramegridUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(FramegridUsage, RefusedWithUsageAndStatusTwo)
{
    const UsageCase &uc = GetParam();
    Scratch s;
    write_frames(s, Kind::Rgba8, 4);
    t::write_file(s.path("sprite.png"), "old sheet");
    std::vector<std::string> before = t::list_dir(s.dir);
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), uc.args.begin(), uc.args.end());
    t::Run r = t::run(argv, s.dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, uc.fault + "\nUsage: framegrid [OPTION]... [COLUMNS [ROWS]]\n"
                                "Try 'framegrid --help' for more information.\n");
    EXPECT_EQ(t::list_dir(s.dir), before);
    EXPECT_TRUE(t::read_file(s.path("sprite.png")) == "old sheet");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridUsage,
    ::testing::Values(
        UsageCase{"UnknownLongOption", {"--frobnicate"}, "framegrid: unrecognized option '--frobnicate'"},
        UsageCase{"UnknownLongOptionWithValue", {"2", "--out-file=x"}, "framegrid: unrecognized option '--out-file=x'"},
        UsageCase{"NoLongName", {"--=2"}, "framegrid: unrecognized option '--=2'"},
        UsageCase{"UnknownShortOption", {"-x"}, "framegrid: invalid option -- 'x'"},
        UsageCase{"ShortOptionsAreCaseSensitive", {"-c", "frames"}, "framegrid: invalid option -- 'c'"},
        UsageCase{"UnknownLetterBeforeAKnownOne", {"2", "-xh"}, "framegrid: invalid option -- 'x'"},
        UsageCase{"SignThatIsNotMinus", {"-+2"}, "framegrid: invalid option -- '+'"},
        UsageCase{"DirectoryWithoutValue", {"2", "-C"}, "framegrid: option requires an argument -- 'C'"},
        UsageCase{"OutputWithoutValue", {"-o"}, "framegrid: option requires an argument -- 'o'"},
        UsageCase{"DepfileWithoutValue", {"2", "--depfile"}, "framegrid: option '--depfile' requires an argument"},
        UsageCase{"LongOutputWithoutValue", {"--output"}, "framegrid: option '--output' requires an argument"},
        UsageCase{"AmbiguousAbbreviation", {"--d=x"},
                  "framegrid: option '--d' is ambiguous; possibilities: '--directory' '--depfile' '--depfile-target'"},
        UsageCase{"PrefixOfTwoOptions", {"--depf", "x", "2"},
                  "framegrid: option '--depf' is ambiguous; possibilities: '--depfile' '--depfile-target'"},
        UsageCase{"DepfileTargetWithoutValue", {"2", "--depfile-target"},
                  "framegrid: option '--depfile-target' requires an argument"},
        UsageCase{"ValueForVersion", {"2", "--version=1"}, "framegrid: option '--version' doesn't allow an argument"},
        UsageCase{"ValueForHelp", {"--help="}, "framegrid: option '--help' doesn't allow an argument"},
        UsageCase{"FaultBeforeHelp", {"--frobnicate", "--help"}, "framegrid: unrecognized option '--frobnicate'"}),
    [](const ::testing::TestParamInfo<UsageCase> &i) { return std::string(i.param.label); });

// A value that looks like an option is still the option's value.
TEST(FramegridOptions, ValueThatLooksLikeAnOptionIsAValue)
{
    Scratch s;
    std::vector<Pixels> cells = write_frames(s, Kind::Rgb8, 1);
    t::Run r = t::run({kTool, "-o", "--help", "--depfile", "-2", "1"}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    expect_sheet(frames::decode(s.path("--help")), cells, 1, 1);
    EXPECT_EQ(t::read_file(s.path("-2")), "--help: 000.png\n");
    EXPECT_FALSE(t::exists(s.path("sprite.png")));
}

TEST(FramegridOptions, DirectoryThatCannotBeSearchedIsRefused)
{
    struct Case {
        const char *dir;
        const char *reason;
    };
    for (const Case &c : {Case{"nowhere", "No such file or directory"}, Case{"000.png", "Not a directory"}}) {
        SCOPED_TRACE(c.dir);
        Scratch s;
        write_frames(s, Kind::Rgba8, 4);
        expect_refused(s, {"-C", c.dir, "--depfile", "d", "2"},
                       std::string("Problem opening directory '") + c.dir + "': " + c.reason);
    }
}

// A missing frame is named as it is in the frames directory.
TEST(FramegridOptions, MissingFrameInTheDirectoryIsRefused)
{
    Scratch s;
    ASSERT_EQ(mkdir(s.path("frames").c_str(), 0755), 0);
    for (int k = 0; k < 3; k++)
        frames::write_frame(s.path("frames/" + frame_name(k)), Kind::Rgba8, 5, 3, k);
    t::Run r = t::run({kTool, "-C", "frames", "-o", "sheet.png", "--depfile", "sheet.d", "2"}, s.dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(kAt + "Problem loading file '003\\.png': No such file or "
                                                          "directory \\(a 2 x 2 grid reads 000\\.png to "
                                                          "003\\.png\\)\n")))
        << r.err;
    EXPECT_FALSE(t::exists(s.path("sheet.png")));
    EXPECT_FALSE(t::exists(s.path("sheet.d")));
}

// Make, Ninja and CMake read no newline, carriage return or tab in a name:
// refused before a frame is read, and nothing is written.
TEST(FramegridOptions, NameADepfileCannotHoldIsRefused)
{
    for (const char *name : {"a\tb", "a\nb", "a\rb"}) {
        Scratch s;
        ASSERT_EQ(mkdir(s.path(name).c_str(), 0755), 0);
        write_frames(s, Kind::Rgba8, 1);
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"-C", name, "--depfile", "d", "1"},
              std::vector<std::string>{"-o", std::string(name) + "/sheet.png", "--depfile", "d", "1"}}) {
            SCOPED_TRACE(args[1]);
            std::vector<std::string> argv = {kTool};
            argv.insert(argv.end(), args.begin(), args.end());
            t::Run r = t::run(argv, s.dir);
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(std::regex_match(r.err, std::regex("ERROR utils/framegrid/depfile\\.cpp:[0-9]+: Problem "
                                                           "writing depfile 'd': a name with a newline, carriage "
                                                           "return or tab cannot be written in it\n")))
                << r.err;
            EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"000.png", name}));
            EXPECT_EQ(t::list_dir(s.path(name)), std::vector<std::string>{});
        }
    }
}

// The sheet is written first: a depfile that cannot be written fails the
// run, with the sheet in place.
TEST(FramegridOptions, UnwritableDepfileFailsTheRunAfterTheSheet)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    Scratch s;
    std::string tool = t::copy_executable(kTool, s.dir);
    std::vector<Pixels> cells = write_frames(s, Kind::Rgba8, 1);
    ASSERT_EQ(mkdir(s.path("out").c_str(), 0777), 0);
    ASSERT_EQ(chmod(s.path("out").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(s.path("ro").c_str(), 0755), 0);
    t::RunOptions opts;
    opts.unprivileged = true;
    t::Run r = t::run({tool, "-o", "out/sheet.png", "--depfile", "ro/sheet.d", "1"}, s.dir, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ERROR utils/framegrid/depfile\\.cpp:[0-9]+: Problem writing "
                                                   "depfile 'ro/sheet\\.d': Permission denied\n")))
        << r.err;
    expect_sheet(frames::decode(s.path("out/sheet.png")), cells, 1, 1);
    EXPECT_EQ(t::list_dir(s.path("ro")), std::vector<std::string>{});
}

// ---- An unchanged sheet and depfile are left as they are ------------------

struct Stamp {
    ino_t ino = 0;
    long long sec = 0, nsec = 0;
    bool operator==(const Stamp &o) const { return ino == o.ino && sec == o.sec && nsec == o.nsec; }
};

Stamp stamp(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot stat " + path);
    return Stamp{st.st_ino, (long long)st.st_mtim.tv_sec, (long long)st.st_mtim.tv_nsec};
}

// An mtime long past, so that a rewrite within the same clock tick shows.
void set_old_mtime(const std::string &path)
{
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the mtime of " + path);
}

TEST(FramegridUnchanged, IdenticalSheetAndDepfileKeepTheirInodeAndMtime)
{
    Scratch s;
    std::string tool = t::copy_executable(kTool, s.dir);
    ASSERT_EQ(mkdir(s.path("frames").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(s.path("out").c_str(), 0755), 0);
    for (int k = 0; k < 4; k++)
        frames::write_frame(s.path("frames/" + frame_name(k)), Kind::Rgba8, 5, 3, k);
    const std::vector<std::string> args = {tool, "-C", "frames", "-o", "out/sheet.png", "--depfile", "out/sheet.d", "2"};
    ASSERT_EQ(t::run(args, s.dir).status, 0);
    set_old_mtime(s.path("out/sheet.png"));
    set_old_mtime(s.path("out/sheet.d"));
    Stamp sheet = stamp(s.path("out/sheet.png")), dep = stamp(s.path("out/sheet.d"));

    t::Run r = t::run(args, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(stamp(s.path("out/sheet.png")) == sheet) << "an identical sheet was rewritten";
    EXPECT_TRUE(stamp(s.path("out/sheet.d")) == dep) << "an identical depfile was rewritten";

    // Where the user may not write, an identical sheet is no fault.
    if (geteuid() == 0) {
        t::RunOptions opts;
        opts.unprivileged = true;
        r = t::run(args, s.dir, opts);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(stamp(s.path("out/sheet.png")) == sheet);
        EXPECT_TRUE(stamp(s.path("out/sheet.d")) == dep);
    }

    // Another frame: a new sheet; the same frames read: the same depfile.
    std::vector<Pixels> cells;
    for (int k = 0; k < 4; k++)
        cells.push_back(frames::write_frame(s.path("frames/" + frame_name(k)), Kind::Rgba8, 5, 3, k == 2 ? 7 : k));
    r = t::run(args, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(stamp(s.path("out/sheet.png")) == sheet);
    expect_sheet(frames::decode(s.path("out/sheet.png")), cells, 2, 2);
    EXPECT_TRUE(stamp(s.path("out/sheet.d")) == dep);
}

// A sheet that differs from the new one anywhere, its length included, is
// replaced; byte for byte what a fresh run writes.
TEST(FramegridUnchanged, SheetThatDiffersAnywhereIsReplaced)
{
    Scratch s;
    write_frames(s, Kind::Rgba8, 4, 40, 30);
    ASSERT_EQ(t::run({kTool, "2"}, s.dir).status, 0);
    const std::string fresh = t::read_file(s.path("sprite.png"));
    ASSERT_GT(fresh.size(), 100u);
    struct Case {
        const char *label;
        std::string bytes;
    };
    std::string first_differs = fresh, middle_differs = fresh, last_differs = fresh;
    first_differs[0] ^= 1;
    middle_differs[fresh.size() / 2] ^= 1;
    last_differs[fresh.size() - 1] ^= 1;
    for (const Case &c : {Case{"ByteMore", fresh + "x"}, Case{"ByteLess", fresh.substr(0, fresh.size() - 1)},
                          Case{"FirstByte", first_differs}, Case{"MiddleByte", middle_differs},
                          Case{"LastByte", last_differs}, Case{"Empty", ""}}) {
        SCOPED_TRACE(c.label);
        t::write_file(s.path("sprite.png"), c.bytes);
        set_old_mtime(s.path("sprite.png"));
        Stamp old = stamp(s.path("sprite.png"));
        t::Run r = t::run({kTool, "2"}, s.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(stamp(s.path("sprite.png")) == old);
        EXPECT_TRUE(t::read_file(s.path("sprite.png")) == fresh);
    }
}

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
        HostileCase{"ZeroBytes", Make::Empty, false, {"1"}, "Problem loading file '000.png': the file is empty"},
        HostileCase{"ZeroBytesSecondFrame", Make::Empty, true, {"2", "1"},
                    "Problem loading file '001.png': the file is empty"},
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

// On 1000 columns of 600000 pixels a row of the sheet takes 1.8e9 bytes in
// RGB, within what SDL allows, and 2.4e9 in RGBA, beyond it: the second
// frame's alpha cannot be had, and says so.
TEST(FramegridHostile, SheetGainingAlphaBeyondSdlsRowSize)
{
    Scratch s;
    frames::write_frame(s.path("000.png"), Kind::Rgb8, 600000, 1, 0);
    frames::write_frame(s.path("001.png"), Kind::Rgba8, 600000, 1, 1);
    expect_refused(s, {"1000", "1"}, "Problem creating RGB Surface: Out of memory");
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
