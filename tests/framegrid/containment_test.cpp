// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// framegrid's contained image loader: a fault planted in the decoding step
// (framegrid_seams) is refused as one line, not fatal; every committed
// regression case ends in one line or a sheet; and a frame is read as it
// was checked, even when it is swapped for a FIFO right after its checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "frames.h"

namespace {

using frames::Kind;
using frames::Pixels;
using t::Scratch;

const std::string kAt = "ERROR utils/framegrid/main\\.cpp:[0-9]+: ";

std::string frame_name(int k)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%03d.png", k);
    return buf;
}

// A frame the image loader reads (a BMP), so that it is decoded contained.
Pixels write_bmp(const std::string &path, int index)
{
    Pixels p = frames::write_frame(path, Kind::Rgb8, 5, 3, index);
    for (size_t i = 3; i < p.rgba.size(); i += 4)
        p.rgba[i] = 255;
    t::write_file(path, frames::encode_bmp(p, 24));
    return p;
}

// ---- A fault planted in the decoding step ---------------------------------

struct FaultCase {
    const char *label;
    const char *fault;    // FRAMEGRID_TEST_DECODE
    std::string reason;   // regular expression
};

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.label; }

class FramegridPlantedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FramegridPlantedFault, IsRefusedNotFatal)
{
    const FaultCase &fc = GetParam();
    for (int second = 0; second < 2; second++) {
        SCOPED_TRACE(second ? "as 001.png" : "as 000.png");
        Scratch s;
        // A PNG first frame is read by libpng, outside the contained loader.
        if (second)
            frames::write_frame(s.path("000.png"), Kind::Rgb8, 5, 3, 0);
        std::string name = frame_name(second);
        write_bmp(s.path(name), second);
        std::vector<std::string> before = t::list_dir(s.dir);
        t::RunOptions opts;
        opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", std::string("FRAMEGRID_TEST_DECODE=") + fc.fault};
        opts.timeout_seconds = 60;  // a guard against hangs
        t::Run r = t::run({FRAMEGRID_SEAMS, second ? "2" : "1", "1"}, s.dir, opts);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.signal, 0);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(std::regex_match(r.err, std::regex(kAt + "Problem loading file '" + name + "': " + fc.reason + "\n")))
            << r.err;
        EXPECT_EQ(t::list_dir(s.dir), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FramegridPlantedFault,
    ::testing::Values(
        FaultCase{"Crash", "crash", "the image loader was killed by signal 11 \\(Segmentation fault\\)"},
        FaultCase{"EndlessLoop", "loop", "the image loader reached its limit of 2 s of processor time"},
        // The address-space limit makes the allocation fail; where it cannot
        // (AddressSanitizer's own reservations), the watch on resident memory
        // ends the child.
        FaultCase{"RunawayAllocation", "hog",
                  "(Out of memory|the image loader went over its memory limit of 64 MiB)"}),
    [](const ::testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.label); });

// ---- Every committed regression case --------------------------------------

std::vector<std::string> regression_cases()
{
    std::vector<std::string> cases;
    for (const std::string &name : t::list_dir(REGRESSIONS_DIR))
        if (name.size() < 8 || name.compare(name.size() - 8, 8, ".license") != 0)
            cases.push_back(name);
    return cases;
}

// Each input that ever took framegrid or its loader down, as the first frame
// and behind a sound one: the run ends by itself with a sheet, or with one
// error line and no sheet.
TEST(FramegridRegressions, EveryCaseEndsInOneLineOrASheet)
{
    std::vector<std::string> cases = regression_cases();
    if (cases.empty())
        GTEST_SKIP() << "needs the regression cases in " << REGRESSIONS_DIR;
    for (const std::string &name : cases) {
        std::string data = t::read_file(std::string(REGRESSIONS_DIR) + "/" + name);
        for (int second = 0; second < 2; second++) {
            SCOPED_TRACE(name + (second ? " as 001.png" : " as 000.png"));
            Scratch s;
            if (second)
                frames::write_frame(s.path("000.png"), Kind::Rgba8, 5, 3, 0);
            t::write_file(s.path(frame_name(second)), data);
            t::RunOptions opts;
            opts.timeout_seconds = 300;  // a guard against hangs
            t::Run r = t::run({FRAMEGRID, second ? "2" : "1", "1"}, s.dir, opts);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.signal, 0);
            EXPECT_EQ(r.out, "");
            if (r.status == 0) {
                EXPECT_EQ(r.err, "");
                EXPECT_TRUE(t::exists(s.path("sprite.png")));
            } else {
                EXPECT_EQ(r.status, 1);
                EXPECT_TRUE(std::regex_match(r.err, std::regex(kAt + "[^\n]*\n"))) << r.err;
                EXPECT_FALSE(t::exists(s.path("sprite.png")));
            }
        }
    }
}

// ---- One open file for the checks and the decoding ------------------------

struct SwapCase {
    const char *label;
    bool png;  // read by libpng, or by the contained loader
};

void PrintTo(const SwapCase &c, std::ostream *os) { *os << c.label; }

class FramegridSwappedFrame : public ::testing::TestWithParam<SwapCase> {};

// The seam renames a FIFO over the frame right after its checks: decoding
// reads the file that was checked, and the run neither waits for a writer
// nor reads anything else.
TEST_P(FramegridSwappedFrame, IsReadAsItWasChecked)
{
    Scratch s;
    Pixels p = GetParam().png ? frames::write_frame(s.path("000.png"), Kind::Rgb8, 5, 3, 0)
                              : write_bmp(s.path("000.png"), 0);
    ASSERT_EQ(mkfifo(s.path("fifo").c_str(), 0644), 0);
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "FRAMEGRID_TEST_SWAP=fifo"};
    opts.timeout_seconds = 60;  // the old reopening blocked here for good
    t::Run r = t::run({FRAMEGRID_SEAMS, "1"}, s.dir, opts);
    EXPECT_FALSE(r.timed_out);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(stat(s.path("000.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the seam did not swap the frame";
    frames::Decoded d = frames::decode(s.path("sprite.png"));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.pixels.w, p.w);
    ASSERT_EQ(d.pixels.h, p.h);
    for (size_t i = 0; i < p.rgba.size(); i += 4)
        EXPECT_TRUE(std::equal(p.rgba.begin() + i, p.rgba.begin() + i + 3, d.pixels.rgba.begin() + i))
            << "pixel " << i / 4;
}

INSTANTIATE_TEST_SUITE_P(Formats, FramegridSwappedFrame,
                         ::testing::Values(SwapCase{"Png", true}, SwapCase{"Bmp", false}),
                         [](const ::testing::TestParamInfo<SwapCase> &i) { return std::string(i.param.label); });

// Every read of the second frame fails as on a failing disk (the seam):
// the run says so, rather than calling the frame unsupported, and writes no
// sheet.
TEST_P(FramegridSwappedFrame, ReadErrorIsReportedAsSuch)
{
    Scratch s;
    if (GetParam().png) {
        frames::write_frame(s.path("000.png"), Kind::Rgb8, 5, 3, 0);
        frames::write_frame(s.path("001.png"), Kind::Rgb8, 5, 3, 1);
    } else {
        write_bmp(s.path("000.png"), 0);
        write_bmp(s.path("001.png"), 1);
    }
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "FRAMEGRID_TEST_EIO=001.png"};
    t::Run r = t::run({FRAMEGRID_SEAMS, "2", "1"}, s.dir, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_match(r.err, std::regex("ERROR [^ ]*: Problem loading file '001.png': Input/output error\n")))
        << r.err;
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"000.png", "001.png"}));
}

}  // namespace
