// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The project as others take it: built without the test libraries (on its
// own with BUILD_TESTING=OFF, and as a subproject), installed and found by
// the example consuming project, packaged as a .deb, and its man pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = PROJECT_SOURCE_DIR;
const std::string kExample = kSource + "/examples/consumer";

// Building the project again is slow on a loaded machine.
t::RunOptions build_options(const std::string &dir, const std::vector<std::string> &extra_env = {})
{
    t::RunOptions opts;
    opts.timeout_seconds = 600;
    opts.env = {"PATH=/usr/local/bin:/usr/bin:/bin", "LC_ALL=C", "HOME=" + dir};
    opts.env.insert(opts.env.end(), extra_env.begin(), extra_env.end());
    return opts;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// A pkg-config search directory holding only the .pc files of the tools'
// libraries and what they require, so GoogleTest's neighbours (libspng,
// EGL, OpenGL) are out of sight as on a machine without them.
std::string tools_only_pkg_config(const std::string &dir)
{
    std::string pc = dir + "/pkgconfig";
    fs::create_directories(pc);
    std::vector<std::string> todo = {"sdl2", "SDL2_image", "libpng"};
    std::set<std::string> seen;
    while (!todo.empty()) {
        std::string name = todo.back();
        todo.pop_back();
        if (!seen.insert(name).second)
            continue;
        t::Run path = t::run({"/usr/bin/pkg-config", "--path", name}, dir);
        if (path.status != 0 || path.out.empty())
            throw std::runtime_error("pkg-config finds no " + name + ": " + path.err);
        std::string file = lines_of(path.out).at(0);
        fs::copy_file(file, pc + "/" + fs::path(file).filename().string(), fs::copy_options::overwrite_existing);
        t::Run req = t::run({"/usr/bin/pkg-config", "--print-requires", "--print-requires-private", name}, dir);
        if (req.status != 0)
            throw std::runtime_error("pkg-config cannot list what " + name + " requires: " + req.err);
        for (const std::string &line : lines_of(req.out))
            todo.push_back(line.substr(0, line.find(' ')));
    }
    return pc;
}

// Width, height and colour type from the IHDR chunk, read by hand.
struct PngHeader {
    bool ok = false;
    unsigned width = 0, height = 0;
    int color_type = -1;
};

PngHeader png_header(const std::string &path)
{
    std::string b = t::read_file(path);
    PngHeader h;
    if (b.size() < 33 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0)
        return h;
    auto u32 = [&b](size_t at) {
        return (unsigned)(unsigned char)b[at] << 24 | (unsigned)(unsigned char)b[at + 1] << 16 |
               (unsigned)(unsigned char)b[at + 2] << 8 | (unsigned)(unsigned char)b[at + 3];
    };
    h.ok = true;
    h.width = u32(16);
    h.height = u32(20);
    h.color_type = (unsigned char)b[25];
    return h;
}

// What the example program prints for the real table, counted from the
// hand-written expected bindings.
std::string expected_demo_line()
{
    std::string c = t::read_file(std::string(PROGBIND_TESTS_DIR) + "/expected/shaders.gen.c");
    size_t programs = count_of(c, "gl_program_vert_frag(");
    std::ostringstream s;
    s << programs << " programs loaded, " << count_of(c, "glGetAttribLocation(") << " attribute and "
      << count_of(c, "glGetUniformLocation(") << " uniform locations, " << count_of(c, "glDeleteProgram(")
      << " programs deleted\n";
    return s.str();
}

// The example's build: both generated files, the program's output and a
// 3 x 2 sheet of its 48 x 48 RGBA frames.
void expect_example_built(const std::string &build, const std::string &dir)
{
    EXPECT_TRUE(t::exists(build + "/gen/shaders.gen.h"));
    EXPECT_TRUE(t::exists(build + "/gen/shaders.gen.c"));
    t::Run demo = t::run({build + "/shader_demo"}, dir);
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.out, expected_demo_line());
    PngHeader sheet = png_header(build + "/sheet/sprite.png");
    ASSERT_TRUE(sheet.ok);
    EXPECT_EQ(sheet.width, 144u);
    EXPECT_EQ(sheet.height, 96u);
    EXPECT_EQ(sheet.color_type, 6);
}

// Every regular file under root, as paths relative to it.
std::set<std::string> files_under(const std::string &root)
{
    std::set<std::string> files;
    for (auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file())
            files.insert(fs::relative(e.path(), root).string());
    return files;
}

// ---- Builds with only SDL2, SDL2_image and libpng --------------------------

TEST(Packaging, TestLibrariesAreHiddenFromTheseBuilds)
{
    t::Scratch scratch;
    std::string pc = tools_only_pkg_config(scratch.dir);
    t::RunOptions opts = build_options(scratch.dir, {"PKG_CONFIG_LIBDIR=" + pc});
    EXPECT_EQ(t::run({"/usr/bin/pkg-config", "--exists", "sdl2", "SDL2_image", "libpng"}, scratch.dir, opts).status, 0);
    for (const char *test_only : {"spng", "egl", "opengl", "gl", "gtest"})
        EXPECT_NE(t::run({"/usr/bin/pkg-config", "--exists", test_only}, scratch.dir, opts).status, 0) << test_only;
}

TEST(Packaging, TopLevelBuildWithoutTestsNeedsOnlyTheToolsLibraries)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir, {"PKG_CONFIG_LIBDIR=" + tools_only_pkg_config(dir)});
    std::string build = dir + "/build";
    t::Run conf = t::run({CMAKE_COMMAND, "-S", kSource, "-B", build, "-DBUILD_TESTING=OFF",
                          "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
                         dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    t::Run b = t::run({CMAKE_COMMAND, "--build", build, "-j2"}, dir, opts);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_FALSE(t::exists(build + "/tests"));

    // Both tools work from this build.
    std::string work = dir + "/work";
    fs::create_directories(work);
    EXPECT_EQ(t::run({build + "/progbind_emit"}, work).status, 0);
    EXPECT_EQ(t::read_file(work + "/shaders.gen.c"),
              t::read_file(std::string(PROGBIND_TESTS_DIR) + "/expected/shaders.gen.c"));
    for (int k = 0; k < 4; k++) {
        std::string name = "00" + std::to_string(k) + ".png";
        fs::copy_file(kExample + "/frames/" + name, work + "/" + name);
    }
    t::Run fg = t::run({build + "/framegrid", "4", "1"}, work);
    EXPECT_EQ(fg.status, 0) << fg.err;
    PngHeader sheet = png_header(work + "/sprite.png");
    EXPECT_TRUE(sheet.ok && sheet.width == 192 && sheet.height == 48);
}

// ---- A plain configure without what the tests need -------------------------

// Every test library, as the message names it with its Debian package.
const std::vector<std::string> kTestLibraries = {
    "GoogleTest: Debian package libgtest-dev", "libspng: Debian package libspng-dev",
    "EGL: Debian package libegl-dev", "OpenGL (libglvnd): Debian package libopengl-dev",
    "GL headers: Debian package libgl-dev"};

// The lines that say how to go on.
const std::vector<std::string> kHowToGoOn = {"sh scripts/install-deps.sh test", "cmake -DBUILD_TESTING=OFF"};

// A plain "cmake -S . -B build" where only the tools' libraries are found:
// one message names every missing test library, and the tools alone are
// configured and build.
TEST(Packaging, PlainConfigureWithoutTheTestLibrariesNamesThemAndBuildsTheTools)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir, {"PKG_CONFIG_LIBDIR=" + tools_only_pkg_config(dir)});
    std::string build = dir + "/build";
    t::Run conf = t::run({CMAKE_COMMAND, "-S", kSource, "-B", build, "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"}, dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    EXPECT_EQ(count_of(conf.err, "CMake Warning"), 1u) << conf.err;
    for (const std::string &line : kTestLibraries)
        EXPECT_NE(conf.err.find(line), std::string::npos) << line << " in\n" << conf.err;
    for (const std::string &line : kHowToGoOn)
        EXPECT_NE(conf.err.find(line), std::string::npos) << line << " in\n" << conf.err;
    EXPECT_NE(conf.err.find("The tests are left out of this build"), std::string::npos) << conf.err;
    EXPECT_FALSE(t::exists(build + "/tests"));

    t::Run b = t::run({CMAKE_COMMAND, "--build", build, "-j2"}, dir, opts);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_TRUE(t::exists(build + "/progbind_emit"));
    EXPECT_TRUE(t::exists(build + "/framegrid"));
    t::Run listed = t::run({CTEST_COMMAND, "-N"}, build, opts);
    EXPECT_NE(listed.out.find("Total Tests: 0\n"), std::string::npos) << listed.out;

    // Turning the tests off is the quiet way to build the tools alone.
    t::Run off = t::run({CMAKE_COMMAND, "-DBUILD_TESTING=OFF", build}, dir, opts);
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_EQ(off.err.find("CMake Warning"), std::string::npos) << off.err;
}

// A directory of links to every program in /usr/bin except those named,
// to stand in for PATH on a machine without them.
std::string path_without(const std::string &dir, const std::vector<std::string> &names)
{
    std::string bin = dir + "/path";
    fs::create_directories(bin);
    for (auto &e : fs::directory_iterator("/usr/bin")) {
        std::string name = e.path().filename().string();
        bool hidden = false;
        for (const std::string &n : names)
            hidden = hidden || name == n || (n.back() == '*' && name.rfind(n.substr(0, n.size() - 1), 0) == 0);
        if (!hidden)
            fs::create_symlink(e.path(), bin + "/" + name);
    }
    return bin;
}

// The test programs off PATH: the message names each with its Debian
// package, the tests are built, and every test that runs one of them reports
// itself skipped, naming it, so ctest passes.
TEST(Packaging, PlainConfigureWithTheTestProgramsOffPathSkipsTheirTests)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    std::string bin = path_without(dir, {"magick*", "convert*", "valgrind*", "x86_64-w64-mingw32-*", "wine*",
                                         "clang*", "llvm-symbolizer*", "groff", "dpkg-shlibdeps", "file", "vips",
                                         "time"});
    t::RunOptions opts = build_options(dir);
    opts.env[0] = "PATH=" + bin;
    std::string build = dir + "/build";
    t::Run conf = t::run({CMAKE_COMMAND, "-S", kSource, "-B", build}, dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    EXPECT_EQ(count_of(conf.err, "CMake Warning"), 1u) << conf.err;
    for (const char *line : {"ImageMagick (magick or convert): Debian package imagemagick",
                             "valgrind: Debian package valgrind",
                             "mingw-w64 C compiler (x86_64-w64-mingw32-gcc): Debian package g++-mingw-w64-x86-64",
                             "mingw-w64 C++ compiler (x86_64-w64-mingw32-g++): Debian package g++-mingw-w64-x86-64",
                             "(x86_64-w64-mingw32-objdump): Debian package binutils-mingw-w64-x86-64",
                             "wine: Debian package wine wine64", "clang: Debian package clang",
                             "clang's fuzzer runtime: Debian package libclang-rt-dev",
                             "llvm-symbolizer: Debian package llvm", "groff: Debian package groff-base",
                             "dpkg-shlibdeps: Debian package dpkg-dev", "file: Debian package file",
                             "vips: Debian package libvips-tools", "GNU time: Debian package time"})
        EXPECT_NE(conf.err.find(line), std::string::npos) << line << " in\n" << conf.err;
    for (const std::string &line : kTestLibraries)
        EXPECT_EQ(conf.err.find(line), std::string::npos) << line << " in\n" << conf.err;
    for (const std::string &line : kHowToGoOn)
        EXPECT_NE(conf.err.find(line), std::string::npos) << line << " in\n" << conf.err;
    EXPECT_NE(conf.err.find("The tests are built"), std::string::npos) << conf.err;

    // The tests that run those programs, and no others: the packaging tests
    // would build the project again from here.
    t::Run b = t::run({CMAKE_COMMAND, "--build", build, "-j2", "--target", "framegrid_formats_test",
                       "framegrid_valgrind_test", "progbind_test", "progbind_windows_test", "packaging_test"},
                      dir, opts);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    t::Run ctest = t::run({CTEST_COMMAND, "-V", "-R",
                           "FramegridFormats|FramegridRefusals|FramegridMemcheck|ProgbindWindows|"
                           "ProgbindTableCheck\\.RefusesEveryMacro|Packaging\\.(Debian|ManPages)"},
                          build, opts);
    EXPECT_EQ(ctest.status, 0) << ctest.out << ctest.err;
    for (const char *suite : {"FramegridFormats", "FramegridRefusals", "FramegridMemcheck", "ProgbindWindows",
                              "ProgbindTableCheck.RefusesEveryMacro", "Packaging.Debian", "Packaging.ManPages"})
        EXPECT_NE(ctest.out.find(suite), std::string::npos) << suite << " did not run:\n" << ctest.out;
    EXPECT_EQ(ctest.out.find("Passed"), std::string::npos) << "a test that needs a hidden program passed:\n"
                                                           << ctest.out;
    for (const char *need : {"needs ImageMagick (magick or convert), Debian package imagemagick",
                             "needs valgrind, Debian package valgrind", "needs clang, Debian package clang",
                             "needs mingw-w64 C compiler (x86_64-w64-mingw32-gcc)",
                             "needs groff, Debian package groff-base",
                             "needs dpkg-shlibdeps, Debian package dpkg-dev"})
        EXPECT_NE(ctest.out.find(need), std::string::npos) << need << " in\n" << ctest.out;
}

// The example builds the tools as its own subproject. Its include(CTest)
// turns BUILD_TESTING on, which must not pull in the tools' tests.
TEST(Packaging, SubprojectBuildsOnlyTheTools)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir, {"PKG_CONFIG_LIBDIR=" + tools_only_pkg_config(dir)});
    std::string build = dir + "/build";
    t::Run conf = t::run({CMAKE_COMMAND, "-S", kExample, "-B", build, "-DPROGBIND_FRAMEGRID_SOURCE_DIR=" + kSource,
                          "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"},
                         dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    t::Run b = t::run({CMAKE_COMMAND, "--build", build, "-j2"}, dir, opts);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    expect_example_built(build, dir);

    EXPECT_FALSE(t::exists(build + "/progbind_framegrid/tests"));
    t::Run listed = t::run({CTEST_COMMAND, "-N"}, build, opts);
    EXPECT_NE(listed.out.find("Total Tests: 1\n"), std::string::npos) << listed.out;
    // Nothing of the subproject is installed unless asked for.
    t::Run inst = t::run({CMAKE_COMMAND, "--install", build, "--prefix", dir + "/prefix"}, dir, opts);
    EXPECT_EQ(inst.status, 0) << inst.err;
    EXPECT_FALSE(t::exists(dir + "/prefix"));
}

// ---- The installed package -------------------------------------------------

TEST(Packaging, ExampleBuildsAgainstAnInstallTree)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir);
    std::string prefix = dir + "/prefix";
    t::Run inst = t::run({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix}, dir, opts);
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;

    std::set<std::string> files = files_under(prefix);
    std::string targets_config;
    for (const std::string &f : files)
        if (f.rfind("lib/cmake/progbind_framegrid/progbind_framegridTargets-", 0) == 0)
            targets_config = f;
    EXPECT_EQ(files, (std::set<std::string>{
                         "bin/framegrid",
                         "bin/progbind_emit",
                         "lib/cmake/progbind_framegrid/progbind_framegridConfig.cmake",
                         "lib/cmake/progbind_framegrid/progbind_framegridConfigVersion.cmake",
                         "lib/cmake/progbind_framegrid/progbind_framegridTargets.cmake",
                         targets_config,
                         "share/man/man1/framegrid.1",
                         "share/man/man1/progbind_emit.1",
                     }));

    std::string build = dir + "/build";
    t::Run conf = t::run({CMAKE_COMMAND, "-S", kExample, "-B", build, "-DCMAKE_PREFIX_PATH=" + prefix}, dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    t::Run b = t::run({CMAKE_COMMAND, "--build", build}, dir, opts);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    expect_example_built(build, dir);

    // A changed generator reruns: here one that leaves a mark, then does the
    // real work.
    std::string emit = prefix + "/bin/progbind_emit";
    fs::rename(emit, emit + ".real");
    t::write_file(emit, "#!/bin/sh\ntouch generator-ran && exec '" + emit + ".real' \"$@\"\n");
    fs::permissions(emit, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    b = t::run({CMAKE_COMMAND, "--build", build}, dir, opts);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_TRUE(t::exists(build + "/gen/generator-ran")) << b.out;
    expect_example_built(build, dir);
}

// find_package's answers for versions and components, and where the
// imported tools point.
TEST(Packaging, PackageVersionAndComponents)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir);
    std::string prefix = dir + "/prefix";
    t::Run inst = t::run({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix}, dir, opts);
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    t::write_file(dir + "/CMakeLists.txt",
                  "cmake_minimum_required(VERSION 3.16)\n"
                  "project(probe LANGUAGES NONE)\n"
                  "find_package(progbind_framegrid ${WANT} QUIET COMPONENTS ${COMPONENTS})\n"
                  "message(STATUS \"found=${progbind_framegrid_FOUND} version=${progbind_framegrid_VERSION}\")\n"
                  "if(progbind_framegrid_FOUND)\n"
                  "  foreach(tool progbind_emit framegrid)\n"
                  "    get_target_property(loc progbind_framegrid::${tool} LOCATION)\n"
                  "    message(STATUS \"${tool}=${loc}\")\n"
                  "  endforeach()\n"
                  "endif()\n");
    struct Case {
        const char *want;
        const char *components;
        bool found;
    };
    const Case cases[] = {
        {"", "", true},
        {"1", "", true},
        {"1.0.0", "progbind_emit;framegrid", true},
        {"1.1", "", false},
        {"2", "", false},
        {"0.9", "", false},
        {"", "progbind_emit;sheet_maker", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("version '") + c.want + "', components '" + c.components + "'");
        fs::remove_all(dir + "/build");
        t::Run conf = t::run({CMAKE_COMMAND, "-S", dir, "-B", dir + "/build", "-DCMAKE_PREFIX_PATH=" + prefix,
                              std::string("-DWANT=") + c.want, std::string("-DCOMPONENTS=") + c.components},
                             dir, opts);
        ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
        if (c.found) {
            EXPECT_NE(conf.out.find("-- found=1 version=1.0.0\n"), std::string::npos) << conf.out;
            EXPECT_NE(conf.out.find("-- progbind_emit=" + prefix + "/bin/progbind_emit\n"), std::string::npos)
                << conf.out;
            EXPECT_NE(conf.out.find("-- framegrid=" + prefix + "/bin/framegrid\n"), std::string::npos) << conf.out;
        } else {
            EXPECT_NE(conf.out.find("-- found=0 "), std::string::npos) << conf.out;
        }
    }
}

// ---- The Debian package ----------------------------------------------------

TEST(Packaging, DebianPackageHoldsTheToolsAndDependsOnTheirLibraries)
{
    NEED_PROGRAM(PBFG_DPKG_SHLIBDEPS);
    NEED_PROGRAM(PBFG_FILE);
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir);
    t::Run pack = t::run({CPACK_COMMAND, "-G", "DEB", "--config", std::string(PROJECT_BINARY_DIR) + "/CPackConfig.cmake",
                          "-B", dir + "/out"},
                         dir, opts);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string arch = lines_of(t::run({"/usr/bin/dpkg", "--print-architecture"}, dir).out).at(0);
    std::string deb = dir + "/out/progbind-framegrid_1.0.0_" + arch + ".deb";
    ASSERT_TRUE(t::exists(deb)) << pack.out;

    auto field = [&](const char *name) {
        t::Run f = t::run({"/usr/bin/dpkg-deb", "-f", deb, name}, dir, opts);
        EXPECT_EQ(f.status, 0) << f.err;
        return f.out;
    };
    EXPECT_EQ(field("Package"), "progbind-framegrid\n");
    EXPECT_EQ(field("Version"), "1.0.0\n");
    EXPECT_EQ(field("Architecture"), arch + "\n");
    EXPECT_EQ(field("Section"), "devel\n");
    // dpkg-shlibdeps names the package of every library the tools link.
    std::string depends = field("Depends");
    // Debian 13 renamed some libraries' packages for 64-bit time_t (t64).
    for (const char *lib : {"libsdl2-2\\.0-0(t64)? \\(>=", "libsdl2-image-2\\.0-0(t64)? \\(>=",
                            "libpng16-16(t64)? \\(>=", "libc6 \\(>="})
        EXPECT_TRUE(std::regex_search(depends, std::regex(lib))) << lib << " in " << depends;
    for (const char *test_only : {"gtest", "spng", "libegl", "libopengl", "wine"})
        EXPECT_EQ(depends.find(test_only), std::string::npos) << test_only << " in " << depends;

    // Contents: "<mode> <owner> <size> <date> <time> ./path", files only.
    t::Run list = t::run({"/usr/bin/dpkg-deb", "-c", deb}, dir, opts);
    ASSERT_EQ(list.status, 0) << list.err;
    std::set<std::string> files, executables;
    for (const std::string &line : lines_of(list.out)) {
        if (line[0] != '-')
            continue;
        std::string path = line.substr(line.rfind(' ') + 1);
        files.insert(path);
        if (line.compare(0, 10, "-rwxr-xr-x") == 0)
            executables.insert(path);
    }
    std::string cmake_dir = "./usr/lib/cmake/progbind_framegrid/";
    std::string targets_config;
    for (const std::string &f : files)
        if (f.rfind(cmake_dir + "progbind_framegridTargets-", 0) == 0)
            targets_config = f;
    EXPECT_EQ(files, (std::set<std::string>{
                         "./usr/bin/framegrid",
                         "./usr/bin/progbind_emit",
                         cmake_dir + "progbind_framegridConfig.cmake",
                         cmake_dir + "progbind_framegridConfigVersion.cmake",
                         cmake_dir + "progbind_framegridTargets.cmake",
                         targets_config,
                         "./usr/share/man/man1/framegrid.1",
                         "./usr/share/man/man1/progbind_emit.1",
                     }))
        << list.out;
    EXPECT_EQ(executables, (std::set<std::string>{"./usr/bin/framegrid", "./usr/bin/progbind_emit"})) << list.out;
}

// ---- Man pages -------------------------------------------------------------

TEST(Packaging, ManPagesRenderWithoutWarnings)
{
    NEED_PROGRAM(PBFG_GROFF);
    t::Scratch scratch;
    for (const std::string tool : {"progbind_emit", "framegrid"}) {
        SCOPED_TRACE(tool);
        std::string page = std::string(PROJECT_BINARY_DIR) + "/man/" + tool + ".1";
        t::Run r = t::run({PBFG_GROFF, "-man", "-Tascii", "-P-c", "-ww", page}, scratch.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Overstriking marks bold and underlined text in this output (-P-c:
        // groff 1.23 would use terminal escapes instead).
        std::string text;
        for (size_t i = 0; i < r.out.size(); i++) {
            if (i + 1 < r.out.size() && r.out[i + 1] == '\b')
                i++;
            else
                text += r.out[i];
        }
        for (const std::string &part : std::vector<std::string>{"NAME", "SYNOPSIS", "OPTIONS", "FILES", "DIAGNOSTICS",
                                                                "EXIT STATUS", "--help", "-h", "--version",
                                                                "\"" + tool + " 1.0.0\""})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    }
}

}  // namespace
