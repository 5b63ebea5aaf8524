// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The Windows build of progbind_emit: configured from the project's own
// CMakeLists.txt with mingw-w64 and a stand-in for SDL2's main shim, run
// under wine, and expected to write the same text with CR LF line ends.
#include <gtest/gtest.h>

#include <string>

#include "child.h"
#include "programs.h"

namespace {

std::string crlf(const std::string &lf)
{
    std::string out;
    for (char ch : lf) {
        if (ch == '\n')
            out += '\r';
        out += ch;
    }
    return out;
}

TEST(ProgbindWindows, WindowedBuildUnderWineWritesCrLfFiles)
{
    NEED_PROGRAM(PBFG_MINGW_GCC);
    NEED_PROGRAM(PBFG_MINGW_GXX);
    NEED_PROGRAM(PBFG_MINGW_OBJDUMP);
    NEED_PROGRAM(PBFG_WINE);
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    std::string tests = PROGBIND_TESTS_DIR;
    t::RunOptions opts;
    opts.timeout_seconds = 600;
    opts.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir,
                "WINEPREFIX=" + dir + "/wineprefix", "WINEDEBUG=-all",
                // Keeps wine from offering to install Mono and Gecko.
                "WINEDLLOVERRIDES=mscoree,mshtml="};

    t::Run conf = t::run({CMAKE_COMMAND, "-S", PROJECT_SOURCE_DIR, "-B", dir + "/build",
                          "-DCMAKE_TOOLCHAIN_FILE=" + tests + "/windows/mingw-w64.cmake",
                          "-DSDL2_DIR=" + tests + "/windows/SDL2", "-DBUILD_TESTING=OFF",
                          "-DBUILD_FRAMEGRID=OFF"},
                         dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    t::Run build = t::run({CMAKE_COMMAND, "--build", dir + "/build", "--target", "progbind_emit"}, dir, opts);
    ASSERT_EQ(build.status, 0) << build.out << build.err;
    EXPECT_EQ(build.out.find("warning"), std::string::npos) << build.out;

    t::Run objdump = t::run({PBFG_MINGW_OBJDUMP, "-p", dir + "/build/progbind_emit.exe"}, dir, opts);
    ASSERT_EQ(objdump.status, 0) << objdump.err;
    EXPECT_NE(objdump.out.find("Subsystem\t\t00000002\t(Windows GUI)"), std::string::npos) << objdump.out;

    std::string work = dir + "/work";
    ASSERT_EQ(t::run({"/bin/mkdir", work}, dir).status, 0);
    t::Run r = t::run({PBFG_WINE, dir + "/build/progbind_emit.exe", "ignored", "args"}, work, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t::read_file(work + "/shaders.gen.h"), crlf(t::read_file(tests + "/expected/shaders.gen.h")));
    EXPECT_EQ(t::read_file(work + "/shaders.gen.c"), crlf(t::read_file(tests + "/expected/shaders.gen.c")));
    EXPECT_EQ(t::list_dir(work), (std::vector<std::string>{"shaders.gen.c", "shaders.gen.h"}));
}

}  // namespace
