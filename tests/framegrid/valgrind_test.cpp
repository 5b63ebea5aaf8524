// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// framegrid under valgrind's memcheck, on its normal path and on each kind
// of error path: no invalid access, no use of uninitialised memory, and not
// a byte left allocated at exit (libdbus's own state aside; the contained
// loader's children are checked for access errors only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"
#include "frames.h"

namespace {

using frames::Kind;

enum class Setup {
    Frames, PalettedFrames, TransparencyFrames, WiderFrame, MissingFrame, TruncatedFrame, CorruptFrame,
    OtherFormats, OversizedBmp
};

struct MemCase {
    const char *label;
    Setup setup;
    std::vector<std::string> args;
    bool unprivileged;
    long fsize_limit;
    int status;
    int frame_width = 64;
};

void PrintTo(const MemCase &c, std::ostream *os) { *os << c.label; }

class FramegridMemcheck : public ::testing::TestWithParam<MemCase> {};

TEST_P(FramegridMemcheck, CleanOnEveryPath)
{
    NEED_PROGRAM(PBFG_VALGRIND);
    const MemCase &mc = GetParam();
    if (mc.unprivileged && geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    t::Scratch s;
    std::string tool = t::copy_executable(FRAMEGRID, s.dir);
    std::string work = s.path("work");
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    Kind kinds[4] = {Kind::Rgba8, Kind::Rgba8, Kind::Rgba8, Kind::Rgba8};
    if (mc.setup == Setup::PalettedFrames)
        kinds[0] = kinds[1] = kinds[2] = kinds[3] = Kind::Palette;
    // tRNS read by libpng (interlaced too), and a colour key from the image loader.
    const Kind transparency[4] = {Kind::Gray2Trns, Kind::Rgb16Trns, Kind::InterlacedPalette2OneTransparent, Kind::Gif};
    if (mc.setup == Setup::TransparencyFrames)
        std::copy(transparency, transparency + 4, kinds);
    Kind kind = kinds[0];
    for (int k = 0; k < 4; k++)
        frames::write_frame(work + "/00" + std::to_string(k) + ".png", kinds[k], mc.frame_width, 48, k);
    if (mc.setup == Setup::WiderFrame)
        frames::write_frame(work + "/002.png", kind, mc.frame_width + 1, 48, 2);
    if (mc.setup == Setup::MissingFrame) {
        ASSERT_EQ(remove((work + "/003.png").c_str()), 0);
    }
    if (mc.setup == Setup::OtherFormats) {
        const std::string names[3] = {"/001.png", "/002.png", "/003.png"};
        frames::Pixels p[3];
        for (int k = 0; k < 3; k++) {
            p[k] = frames::write_frame(work + names[k], Kind::Rgb8, mc.frame_width, 48, k);
            for (size_t i = 3; i < p[k].rgba.size(); i += 4)
                p[k].rgba[i] = 255;
        }
        t::write_file(work + names[0], frames::encode_qoi(p[0]));
        t::write_file(work + names[1], frames::encode_icon(p[1], 24, 1));
        t::write_file(work + names[2], frames::encode_lbm(p[2]));
    }
    if (mc.setup == Setup::OversizedBmp) {
        frames::Pixels one = frames::write_frame(work + "/001.png", Kind::Rgb8, 1, 1, 0);
        std::string bmp = frames::encode_bmp(one, 24);
        bmp.replace(14, 40, frames::bmp_info_header(30000, 30000, 24, 0));
        t::write_file(work + "/001.png", bmp);
    }
    if (mc.setup == Setup::TruncatedFrame) {
        std::string png = t::read_file(work + "/001.png");
        t::write_file(work + "/001.png", png.substr(0, png.size() / 2));
    }
    if (mc.setup == Setup::CorruptFrame) {
        // libpng finds the bad checksum while it reads the rows, and long-jumps.
        std::string png = t::read_file(work + "/001.png");
        png[png.find("IDAT") + 20] ^= 0x55;
        t::write_file(work + "/001.png", png);
    }

    // valgrind may run as another user, who cannot always read the checkout.
    std::string supp = s.path("valgrind.supp");
    t::write_file(supp, t::read_file(VALGRIND_SUPP));
    ASSERT_EQ(chmod(supp.c_str(), 0644), 0);

    std::vector<std::string> argv = {PBFG_VALGRIND, "--tool=memcheck", "--error-exitcode=99",
                                     "--leak-check=full", "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                                     "--track-origins=yes", "--vgdb=no", "--suppressions=" + supp, tool};
    argv.insert(argv.end(), mc.args.begin(), mc.args.end());
    t::RunOptions opts;
    opts.unprivileged = mc.unprivileged;
    opts.fsize_limit = mc.fsize_limit;
    opts.timeout_seconds = 300;
    t::Run r = t::run(argv, work, opts);
    EXPECT_EQ(r.status, mc.status) << r.err;
    EXPECT_NE(r.err.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << r.err;
    // The contained loader's children end without freeing what they took
    // over from framegrid: their leaks are by design, any other error is not.
    for (const char *kind : {"Invalid read", "Invalid write", "Invalid free", "uninitialised", "Mismatched free",
                             "overlap", "fishy value"})
        EXPECT_EQ(r.err.find(kind), std::string::npos) << kind << "\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramegridMemcheck,
    ::testing::Values(MemCase{"Normal", Setup::Frames, {"2"}, false, -1, 0},
                      MemCase{"NormalPaletted", Setup::PalettedFrames, {"2"}, false, -1, 0},
                      MemCase{"NormalTransparency", Setup::TransparencyFrames, {"2"}, false, -1, 0},
                      MemCase{"RefusedCount", Setup::Frames, {"0"}, false, -1, 1},
                      MemCase{"MissingFrame", Setup::MissingFrame, {"2"}, false, -1, 1},
                      MemCase{"WiderFrame", Setup::WiderFrame, {"2"}, false, -1, 1},
                      MemCase{"TruncatedFrame", Setup::TruncatedFrame, {"2"}, false, -1, 1},
                      MemCase{"CorruptFrame", Setup::CorruptFrame, {"2"}, false, -1, 1},
                      MemCase{"OtherFormats", Setup::OtherFormats, {"2"}, false, -1, 0},
                      MemCase{"OversizedBmp", Setup::OversizedBmp, {"2"}, false, -1, 1},
                      MemCase{"UnwritableDirectory", Setup::Frames, {"2"}, true, -1, 1},
                      // Larger than the stream's buffer: libpng's write fails and long-jumps.
                      MemCase{"WriteFailsPartWay", Setup::Frames, {"2"}, false, 1024, 1, 512},
                      // Small enough to fail only when the file is closed.
                      MemCase{"RefusedAtClose", Setup::Frames, {"2"}, false, 20, 1}),
    [](const ::testing::TestParamInfo<MemCase> &i) { return std::string(i.param.label); });

}  // namespace
