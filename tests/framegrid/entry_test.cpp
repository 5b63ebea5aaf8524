// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// framegrid's entry run several times in one process, as the fuzz target
// runs it: each run starts and ends its own loader process, leaves no child
// behind, and nothing of one run (the composite's memory, the loader)
// disturbs the next.
#define FRAMEGRID_NO_MAIN
#include "../../utils/framegrid/main.cpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>

#include "child.h"
#include "frames.h"

namespace {

// A frame the image loader reads (a BMP), so that it is decoded contained.
frames::Pixels write_bmp(const std::string &path, int w, int h, int index)
{
    frames::Pixels p = frames::write_frame(path, frames::Kind::Rgb8, w, h, index);
    for (size_t i = 3; i < p.rgba.size(); i += 4)
        p.rgba[i] = 255;
    t::write_file(path, frames::encode_bmp(p, 24));
    return p;
}

TEST(FramegridEntry, RunsAgainInTheSameProcess)
{
    t::Scratch s;
    // A composite of several pages, freed back to the heap between runs.
    frames::Pixels a = write_bmp(s.path("000.png"), 300, 200, 0);
    frames::Pixels b = write_bmp(s.path("001.png"), 300, 200, 1);
    int here = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    ASSERT_EQ(chdir(s.dir.c_str()), 0);
    char prog[] = "framegrid", two[] = "2", one[] = "1";
    char *argv[] = {prog, two, one, nullptr};
    for (int run = 0; run < 3; run++) {
        SCOPED_TRACE("run " + std::to_string(run));
        ASSERT_EQ(unlink("sprite.png") == 0 || errno == ENOENT, true);
        EXPECT_EQ(framegrid_main(3, argv), 0);
        // The loader was waited for: no child of this process is left.
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        frames::Decoded d = frames::decode("sprite.png");
        ASSERT_TRUE(d.ok) << d.error;
        ASSERT_EQ(d.pixels.w, 600);
        ASSERT_EQ(d.pixels.h, 200);
        for (int y = 0; y < 200; y += 7)
            for (int x = 0; x < 600; x += 7) {
                const frames::Pixels &p = x < 300 ? a : b;
                ASSERT_TRUE(std::equal(p.at(x % 300, y), p.at(x % 300, y) + 3, d.pixels.at(x, y))) << x << "," << y;
            }
    }
    EXPECT_EQ(fchdir(here), 0);
    close(here);
}

}  // namespace
