// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The project as others take it: built without the test libraries (on its
// own with BUILD_TESTING=OFF, and as a subproject), installed and found by
// the example consuming project, packaged as Debian packages (checked by
// hand and by lintian, and built twice to compare), as a source archive,
// and its man pages.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child.h"
#include "programs.h"

namespace fs = std::filesystem;

namespace {

const std::string kSource = PROJECT_SOURCE_DIR;
const std::string kExample = kSource + "/examples/consumer";
// The build type of this build, as installed file names spell it.
const std::string kConfig = BUILD_TYPE_LOWER;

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

// CMake wraps its messages over lines and indents them: the words alone.
std::string flattened(const std::string &text)
{
    std::istringstream in(text);
    std::string word, out;
    while (in >> word)
        out += (out.empty() ? "" : " ") + word;
    return out;
}

// A pkg-config search directory holding only the .pc files of the tools'
// libraries and what they require, so GoogleTest's neighbours (libspng,
// EGL, OpenGL) are out of sight as on a machine without them.
std::string tools_only_pkg_config(const std::string &dir)
{
    std::string pc = dir + "/pkgconfig";
    fs::create_directories(pc);
    std::vector<std::string> todo = {"sdl2", "SDL2_image", "libpng", "libseccomp"};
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

// What the example program prints for its own table (shader_table.inc):
// three programs, 2 + 1 + 1 attributes and 2 + 2 + 3 uniforms.
const std::string kDemoLine = "3 programs loaded, 4 attribute and 7 uniform locations, 3 programs deleted\n";

// The example's build: both generated files, the program's output and a
// 3 x 2 sheet of its 48 x 48 RGBA frames.
void expect_example_built(const std::string &build, const std::string &dir)
{
    EXPECT_TRUE(t::exists(build + "/shader_demo_bindings/shaders.gen.h"));
    EXPECT_TRUE(t::exists(build + "/shader_demo_bindings/shaders.gen.c"));
    t::Run demo = t::run({build + "/shader_demo"}, dir);
    EXPECT_EQ(demo.status, 0) << demo.err;
    EXPECT_EQ(demo.out, kDemoLine);
    PngHeader sheet = png_header(build + "/explosion.png");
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

// ---- Builds with only SDL2, SDL2_image, libpng and libseccomp ----------------

TEST(Packaging, TestLibrariesAreHiddenFromTheseBuilds)
{
    t::Scratch scratch;
    std::string pc = tools_only_pkg_config(scratch.dir);
    t::RunOptions opts = build_options(scratch.dir, {"PKG_CONFIG_LIBDIR=" + pc});
    EXPECT_EQ(t::run({"/usr/bin/pkg-config", "--exists", "sdl2", "SDL2_image", "libpng", "libseccomp"}, scratch.dir, opts).status,
              0);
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
    t::Run check = t::run({build + "/progbind_check", kSource + "/samples/shaders"}, work);
    EXPECT_EQ(check.status, 0) << check.err;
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
                                         "time", "ninja"});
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
                             "vips: Debian package libvips-tools", "GNU time: Debian package time",
                             "Ninja: Debian package ninja-build"})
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

// ---- The installed package -------------------------------------------------

// A plain install: the tools, their man pages, the CMake package with its
// functions, and the sources progbind_add_bindings() builds; no Debian
// documentation.
TEST(Packaging, InstallTreeHoldsTheToolsThePackageAndTheSources)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    std::string prefix = dir + "/prefix";
    t::Run inst = t::run({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix}, dir, build_options(dir));
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    EXPECT_EQ(files_under(prefix), (std::set<std::string>{
                                       "bin/framegrid",
                                       "bin/progbind_check",
                                       "bin/progbind_emit",
                                       "lib/cmake/progbind_framegrid/progbind_framegridConfig.cmake",
                                       "lib/cmake/progbind_framegrid/progbind_framegridConfigVersion.cmake",
                                       "lib/cmake/progbind_framegrid/progbind_framegridFunctions.cmake",
                                       "lib/cmake/progbind_framegrid/progbind_emitTargets.cmake",
                                       "lib/cmake/progbind_framegrid/progbind_emitTargets-" + kConfig + ".cmake",
                                       "lib/cmake/progbind_framegrid/progbind_checkTargets.cmake",
                                       "lib/cmake/progbind_framegrid/progbind_checkTargets-" + kConfig + ".cmake",
                                       "lib/cmake/progbind_framegrid/framegridTargets.cmake",
                                       "lib/cmake/progbind_framegrid/framegridTargets-" + kConfig + ".cmake",
                                       "share/man/man1/framegrid.1.gz",
                                       "share/man/man1/progbind_check.1.gz",
                                       "share/man/man1/progbind_emit.1.gz",
                                       "share/progbind_framegrid/src/check_link.cpp",
                                       "share/progbind_framegrid/src/check_link.h",
                                       "share/progbind_framegrid/src/progbind_check.cpp",
                                       "share/progbind_framegrid/src/progbind_emit.cpp",
                                       "share/progbind_framegrid/src/safe_write.cpp",
                                       "share/progbind_framegrid/src/safe_write.h",
                                       "share/progbind_framegrid/src/shader_table.h",
                                       "share/progbind_framegrid/src/tool_options.cpp",
                                       "share/progbind_framegrid/src/tool_options.h",
                                       "share/progbind_framegrid/tools/CMakeLists.txt",
                                   }));
    for (const char *source : {"progbind_emit.cpp", "progbind_check.cpp", "shader_table.h", "safe_write.cpp"})
        EXPECT_EQ(t::read_file(prefix + "/share/progbind_framegrid/src/" + source),
                  t::read_file(kSource + "/src/" + source))
            << source;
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
                  "  foreach(tool progbind_emit progbind_check framegrid)\n"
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
        {"1.0.0", "progbind_emit;progbind_check;framegrid", true},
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
            EXPECT_NE(conf.out.find("-- progbind_check=" + prefix + "/bin/progbind_check\n"), std::string::npos)
                << conf.out;
        } else {
            EXPECT_NE(conf.out.find("-- found=0 "), std::string::npos) << conf.out;
        }
    }

    // Required, an unknown component is named in the error with those there are.
    t::write_file(dir + "/CMakeLists.txt", "cmake_minimum_required(VERSION 3.16)\n"
                                           "project(probe LANGUAGES NONE)\n"
                                           "find_package(progbind_framegrid REQUIRED COMPONENTS framegrid sheet_maker)\n");
    fs::remove_all(dir + "/build");
    t::Run conf = t::run({CMAKE_COMMAND, "-S", dir, "-B", dir + "/build", "-DCMAKE_PREFIX_PATH=" + prefix}, dir, opts);
    EXPECT_NE(conf.status, 0);
    EXPECT_NE(flattened(conf.err).find(
                  "there is no component sheet_maker (the components are: progbind_emit, progbind_check, framegrid)"),
              std::string::npos)
        << conf.err;
}

// ---- The Debian packages ---------------------------------------------------

std::string architecture()
{
    t::Scratch scratch;
    t::Run r = t::run({"/usr/bin/dpkg", "--print-architecture"}, scratch.dir);
    return r.status == 0 && !r.out.empty() ? lines_of(r.out).at(0) : "unknown";
}

std::string deb_name(const std::string &package)
{
    return package + "_1.0.0_" + architecture() + ".deb";
}

// The sources are the same for every architecture.
std::string dev_deb_name()
{
    return "progbind-dev_1.0.0_all.deb";
}

// cpack -G DEB with the configuration of build, into out, under the given
// umask (nothing in the packages may follow it).
t::Run make_debs(const std::string &build, const std::string &out, const std::string &dir, const char *umask,
                 const std::vector<std::string> &env = {})
{
    return t::run({"/bin/sh", "-c", std::string("umask ") + umask + " && exec \"$0\" \"$@\"", CPACK_COMMAND, "-G",
                   "DEB", "--config", build + "/CPackConfig.cmake", "-B", out},
                  dir, build_options(dir, env));
}

std::string deb_field(const std::string &deb, const char *name, const std::string &dir)
{
    t::Run f = t::run({"/usr/bin/dpkg-deb", "-f", deb, name}, dir);
    EXPECT_EQ(f.status, 0) << f.err;
    return f.out;
}

// The package names in a Depends field, and the whole entries.
std::set<std::string> depends_entries(const std::string &field)
{
    std::set<std::string> entries;
    std::string rest = lines_of(field).empty() ? "" : lines_of(field).at(0);
    for (size_t at = 0; at <= rest.size();) {
        size_t comma = rest.find(", ", at);
        entries.insert(rest.substr(at, comma - at));
        at = comma == std::string::npos ? rest.size() + 1 : comma + 2;
    }
    return entries;
}

std::set<std::string> depends_names(const std::string &field)
{
    std::set<std::string> names;
    for (const std::string &e : depends_entries(field))
        names.insert(e.substr(0, e.find(' ')));
    return names;
}

// Each entry of the data archive: "<mode> <owner/group> <size> <date> <time> ./path".
struct DebEntry {
    std::string mode, owner, date;
};

std::map<std::string, DebEntry> deb_entries(const std::string &deb, const std::string &dir)
{
    t::Run list = t::run({"/usr/bin/dpkg-deb", "-c", deb}, dir);
    EXPECT_EQ(list.status, 0) << list.err;
    std::map<std::string, DebEntry> entries;
    for (const std::string &line : lines_of(list.out)) {
        std::istringstream in(line);
        DebEntry e;
        std::string size, time, path;
        in >> e.mode >> e.owner >> size >> e.date >> time >> path;
        entries[path] = e;
    }
    return entries;
}

// A gzip member with neither a file name nor a time in its header.
void expect_bare_gzip(const std::string &path)
{
    std::string b = t::read_file(path);
    ASSERT_GE(b.size(), 10u) << path;
    EXPECT_EQ(b.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << path;
    EXPECT_EQ(b[3] & 0x08, 0) << path << " records a file name";
    EXPECT_EQ(b.substr(4, 4), std::string(4, '\0')) << path << " records a time";
}

// Stripped, and built with the distribution's hardening: a position
// independent executable, read-only relocations bound at start, stack
// protector and fortified calls. readelf's view, for when lintian is absent.
void expect_stripped_and_hardened(const std::string &path, const std::string &dir)
{
    t::Run r = t::run({"/usr/bin/readelf", "-W", "-h", "-l", "-S", "-d", "--dyn-syms", path}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *section : {" .symtab ", " .debug_", " .comment "})
        EXPECT_EQ(r.out.find(section), std::string::npos) << section << " in " << path;
    EXPECT_NE(r.out.find("DYN (Position-Independent Executable file)"), std::string::npos) << path;
    EXPECT_NE(r.out.find("GNU_RELRO"), std::string::npos) << path;
    EXPECT_NE(r.out.find("BIND_NOW"), std::string::npos) << path;
    EXPECT_NE(r.out.find("__stack_chk_fail@"), std::string::npos) << path;
    EXPECT_NE(r.out.find("printf_chk@"), std::string::npos) << path;
}

TEST(Packaging, DebianPackagesHoldEachToolWithItsDocumentation)
{
    NEED_PROGRAM(PBFG_DPKG_SHLIBDEPS);
    NEED_PROGRAM(PBFG_FILE);
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    std::string out = dir + "/out";
    t::Run pack = make_debs(PROJECT_BINARY_DIR, out, dir, "002");
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::set<std::string> made;
    for (const std::string &name : t::list_dir(out))
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0)
            made.insert(name);
    EXPECT_EQ(made, (std::set<std::string>{deb_name("progbind"), deb_name("framegrid"), dev_deb_name()}));

    struct PackageCase {
        std::string package;
        std::vector<std::string> tools;
        bool holds_config;  // the CMake package's config files
    };
    const PackageCase cases[] = {{"progbind", {"progbind_emit", "progbind_check"}, true}, {"framegrid", {"framegrid"}, false}};
    const std::string licence = t::read_file(kSource + "/LICENSES/MIT.txt");
    const std::string grant = licence.substr(licence.find("Permission is hereby granted"));
    for (const PackageCase &c : cases) {
        SCOPED_TRACE(c.package);
        std::string deb = out + "/" + deb_name(c.package);
        EXPECT_EQ(deb_field(deb, "Package", dir), c.package + "\n");
        EXPECT_EQ(deb_field(deb, "Version", dir), "1.0.0\n");
        EXPECT_EQ(deb_field(deb, "Architecture", dir), architecture() + "\n");
        EXPECT_EQ(deb_field(deb, "Section", dir), "devel\n");
        EXPECT_EQ(deb_field(deb, "Multi-Arch", dir), "foreign\n");
        EXPECT_EQ(deb_field(deb, "Source", dir), "progbind-framegrid\n");

        const std::string cmake_dir = "./usr/lib/cmake/progbind_framegrid/";
        const std::string doc_dir = "./usr/share/doc/" + c.package + "/";
        std::set<std::string> want = {doc_dir + "copyright", doc_dir + "changelog.gz"};
        for (const std::string &tool : c.tools)
            want.insert({"./usr/bin/" + tool, "./usr/share/man/man1/" + tool + ".1.gz", cmake_dir + tool + "Targets.cmake",
                         cmake_dir + tool + "Targets-" + kConfig + ".cmake"});
        if (c.holds_config) {
            want.insert(cmake_dir + "progbind_framegridConfig.cmake");
            want.insert(cmake_dir + "progbind_framegridConfigVersion.cmake");
            want.insert(cmake_dir + "progbind_framegridFunctions.cmake");
        }
        std::set<std::string> files;
        for (const auto &[path, e] : deb_entries(deb, dir)) {
            SCOPED_TRACE(path);
            EXPECT_EQ(e.owner, "root/root");
            if (e.mode[0] == 'd') {
                EXPECT_EQ(e.mode, "drwxr-xr-x");
                continue;
            }
            files.insert(path);
            EXPECT_EQ(e.mode, path.rfind("./usr/bin/", 0) == 0 ? "-rwxr-xr-x" : "-rw-r--r--");
        }
        EXPECT_EQ(files, want);

        std::string root = dir + "/root-" + c.package;
        ASSERT_EQ(t::run({"/usr/bin/dpkg-deb", "-x", deb, root}, dir).status, 0);
        for (const std::string &tool : c.tools) {
            expect_stripped_and_hardened(root + "/usr/bin/" + tool, dir);
            expect_bare_gzip(root + "/usr/share/man/man1/" + tool + ".1.gz");
        }
        expect_bare_gzip(root + doc_dir.substr(1) + "changelog.gz");
        t::Run changelog = t::run({"/bin/gzip", "-dc", root + doc_dir.substr(1) + "changelog.gz"}, dir);
        EXPECT_EQ(changelog.out.rfind("progbind-framegrid (1.0.0) unstable; urgency=medium\n", 0), 0u)
            << changelog.out;
        std::string copyright = t::read_file(root + doc_dir.substr(1) + "copyright");
        EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
            << copyright;
        EXPECT_NE(copyright.find("\nFiles: *\nCopyright: 2026 the progbind_framegrid authors\nLicense: Expat\n"),
                  std::string::npos)
            << copyright;
        EXPECT_NE(copyright.find("\nLicense: Expat\n " + grant.substr(0, grant.find('\n')) + "\n"), std::string::npos)
            << copyright;
    }

    // The generator needs the C and C++ runtime alone; framegrid its
    // libraries and the package with the CMake config.
    std::set<std::string> generator = depends_names(deb_field(out + "/" + deb_name("progbind"), "Depends", dir));
    EXPECT_EQ(generator.count("libc6"), 1u);
    for (const std::string &name : generator)
        EXPECT_TRUE(name == "libc6" || name == "libstdc++6" || name == "libgcc-s1") << name;
    std::string framegrid = deb_field(out + "/" + deb_name("framegrid"), "Depends", dir);
    EXPECT_EQ(depends_entries(framegrid).count("progbind (= 1.0.0)"), 1u) << framegrid;
    std::set<std::string> names = depends_names(framegrid);
    // Debian 13 renamed some libraries' packages for 64-bit time_t (t64).
    for (const char *lib : {"libc6", "libsdl2-2.0-0", "libsdl2-image-2.0-0", "libpng16-16"})
        EXPECT_EQ(names.count(lib) + names.count(std::string(lib) + "t64"), 1u) << lib << " in " << framegrid;
    for (const std::string &name : names)
        for (const char *test_only : {"gtest", "spng", "libegl", "libopengl", "wine"})
            EXPECT_EQ(name.find(test_only), std::string::npos) << name;

    // progbind-dev: the sources progbind_add_bindings() builds, for every
    // architecture, with what builds them, and the functions of the same
    // release (an exact version would keep the package from a binNMU).
    std::string dev = out + "/" + dev_deb_name();
    EXPECT_EQ(deb_field(dev, "Package", dir), "progbind-dev\n");
    EXPECT_EQ(deb_field(dev, "Version", dir), "1.0.0\n");
    EXPECT_EQ(deb_field(dev, "Architecture", dir), "all\n");
    EXPECT_EQ(deb_field(dev, "Section", dir), "devel\n");
    EXPECT_EQ(deb_field(dev, "Multi-Arch", dir), "foreign\n");
    EXPECT_EQ(deb_field(dev, "Source", dir), "progbind-framegrid\n");
    EXPECT_EQ(depends_entries(deb_field(dev, "Depends", dir)),
              (std::set<std::string>{"progbind (>= 1.0.0)", "progbind (<< 1.0.0.1~)", "cmake (>= 3.20)", "g++",
                                     "glslang-dev", "glslang-tools", "spirv-tools"}));
    std::set<std::string> files;
    for (const auto &[path, e] : deb_entries(dev, dir)) {
        SCOPED_TRACE(path);
        EXPECT_EQ(e.owner, "root/root");
        EXPECT_EQ(e.mode, e.mode[0] == 'd' ? "drwxr-xr-x" : "-rw-r--r--");
        if (e.mode[0] != 'd')
            files.insert(path);
    }
    const std::string sources = "./usr/share/progbind_framegrid/src/";
    EXPECT_EQ(files, (std::set<std::string>{
                         "./usr/share/doc/progbind-dev/copyright", "./usr/share/doc/progbind-dev/changelog.gz",
                         sources + "progbind_emit.cpp", sources + "progbind_check.cpp", sources + "check_link.cpp",
                         sources + "check_link.h", sources + "shader_table.h",
                         sources + "safe_write.cpp", sources + "safe_write.h", sources + "tool_options.cpp",
                         sources + "tool_options.h", "./usr/share/progbind_framegrid/tools/CMakeLists.txt"}));
}

TEST(Packaging, LintianReportsNoErrorWarningOrHardeningTag)
{
    if (!t::exists("/usr/bin/lintian"))
        GTEST_SKIP() << "needs lintian";
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::Run pack = make_debs(PROJECT_BINARY_DIR, dir + "/out", dir, "002");
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    t::RunOptions opts = build_options(dir);
    t::Run lint = t::run({"/usr/bin/lintian", "--pedantic", "--display-info", dir + "/out/" + deb_name("progbind"),
                          dir + "/out/" + deb_name("framegrid"), dir + "/out/" + dev_deb_name()},
                         dir, opts);
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    for (const std::string &line : lines_of(lint.out)) {
        EXPECT_NE(line.rfind("E: ", 0), 0u) << line;
        EXPECT_NE(line.rfind("W: ", 0), 0u) << line;
        EXPECT_EQ(line.find("hardening"), std::string::npos) << line;
    }
    std::cout << "lintian --pedantic --display-info:\n" << lint.out;
}

// Each package unpacked on its own, as dpkg installs it: find_package finds
// the components of the packages that are there, and names a missing one.
TEST(Packaging, EachDebianPackageBringsItsOwnComponents)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::Run pack = make_debs(PROJECT_BINARY_DIR, dir + "/out", dir, "022");
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    std::string root = dir + "/root";
    fs::create_directories(dir + "/probe");
    t::write_file(dir + "/probe/CMakeLists.txt",
                  "cmake_minimum_required(VERSION 3.16)\n"
                  "project(probe LANGUAGES NONE)\n"
                  "find_package(progbind_framegrid 1.0 REQUIRED COMPONENTS ${COMPONENTS})\n"
                  "foreach(tool progbind_emit framegrid)\n"
                  "  if(TARGET progbind_framegrid::${tool})\n"
                  "    get_target_property(loc progbind_framegrid::${tool} LOCATION)\n"
                  "    message(STATUS \"${tool}=${loc}\")\n"
                  "  endif()\n"
                  "endforeach()\n");
    struct Case {
        const char *installed;  // the package unpacked before this case
        const char *components;
        const char *expected;   // in the output, or else in the error
        bool found;
    };
    const Case cases[] = {
        {"progbind", "progbind_emit", "-- progbind_emit=@/usr/bin/progbind_emit\n", true},
        {"", "", "-- progbind_emit=@/usr/bin/progbind_emit\n", true},
        {"", "progbind_emit;framegrid",
         "component framegrid is not installed (it comes with the Debian package framegrid)", false},
        {"framegrid", "progbind_emit;framegrid", "-- framegrid=@/usr/bin/framegrid\n", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("after ") + c.installed + ", components '" + c.components + "'");
        if (*c.installed) {
            ASSERT_EQ(t::run({"/usr/bin/dpkg-deb", "-x", dir + "/out/" + deb_name(c.installed), root}, dir).status, 0);
        }
        std::string expected = c.expected;
        size_t at = expected.find('@');
        if (at != std::string::npos)
            expected.replace(at, 1, root);
        fs::remove_all(dir + "/build");
        t::Run conf = t::run({CMAKE_COMMAND, "-S", dir + "/probe", "-B", dir + "/build",
                              "-DCMAKE_PREFIX_PATH=" + root + "/usr", std::string("-DCOMPONENTS=") + c.components},
                             dir, build_options(dir));
        if (c.found) {
            EXPECT_EQ(conf.status, 0) << conf.out << conf.err;
            EXPECT_NE(conf.out.find(expected), std::string::npos) << conf.out;
        } else {
            EXPECT_NE(conf.status, 0) << conf.out;
            EXPECT_NE(flattened(conf.err).find(expected), std::string::npos) << conf.err;
        }
    }
}

// ---- An application's build with the two calls -----------------------------
// examples/consumer, copied: progbind_add_bindings() with its own table of
// three programs, framegrid_add_sheet() with its own frames. Each case builds
// it once and then changes one input at a time, holding every rebuild to
// exactly the steps that input feeds.

// The steps a build ran, from what it printed.
std::set<std::string> steps_run(const t::Run &b)
{
    const std::string text = b.out + b.err;
    const std::pair<const char *, const char *> kSteps[] = {
        {"check", "Checking the shader table of shader_demo"},
        {"generate", "Generating the shader bindings of shader_demo"},
        {"sheet", "Assembling the sprite sheet"},
        {"compile", "Building "},
        {"link", "Linking "},
    };
    std::set<std::string> steps;
    for (const auto &[step, line] : kSteps)
        if (text.find(line) != std::string::npos)
            steps.insert(step);
    return steps;
}

// The newest modification time of any file under root.
fs::file_time_type newest_under(const std::string &root)
{
    fs::file_time_type newest = fs::file_time_type::min();
    for (auto &e : fs::recursive_directory_iterator(root))
        if (!e.is_symlink())
            newest = std::max(newest, e.last_write_time());
    return newest;
}

// Gives path a modification time just after everything in the build, once
// the clock is well past it: newer than every output, and older than any
// output the next build makes, even where file times are coarse.
void touch_after(const std::string &path, const std::string &build)
{
    fs::file_time_type newest = newest_under(build);
    while (fs::file_time_type::clock::now() < newest + std::chrono::milliseconds(50))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::last_write_time(path, newest + std::chrono::milliseconds(1));
}

void edit(const std::string &path, const std::string &text, const std::string &build)
{
    t::write_file(path, text);
    touch_after(path, build);
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// A file's identity and time: unchanged when it was left untouched.
std::pair<ino_t, std::int64_t> stamp_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return {st.st_ino, (std::int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
}

enum class ToolsFrom { Subproject, InstallPrefix, DebianPackages };

struct ConsumerCase {
    const char *name;
    const char *generator;
    ToolsFrom from;
};

void PrintTo(const ConsumerCase &c, std::ostream *os) { *os << c.name; }

class Consumer : public ::testing::TestWithParam<ConsumerCase> {};

TEST_P(Consumer, RebuildsExactlyWhatAChangedInputFeeds)
{
    const ConsumerCase &c = GetParam();
    const bool ninja = std::string(c.generator) == "Ninja";
    if (ninja)
        NEED_PROGRAM(PBFG_NINJA);
    if (c.from == ToolsFrom::DebianPackages)
        NEED_PROGRAM(PBFG_DPKG_SHLIBDEPS);
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir);
    const std::string src = dir + "/consumer", build = dir + "/build";
    fs::copy(kExample, src, fs::copy_options::recursive);
    std::vector<std::string> configure = {CMAKE_COMMAND, "-S", src, "-B", build, "-G", c.generator};
    if (ninja)
        configure.push_back(std::string("-DCMAKE_MAKE_PROGRAM=") + PBFG_NINJA);
    std::string prefix;
    if (c.from == ToolsFrom::Subproject) {
        // As a subproject the tools need no test library.
        opts = build_options(dir, {"PKG_CONFIG_LIBDIR=" + tools_only_pkg_config(dir)});
        configure.insert(configure.end(), {"-DPROGBIND_FRAMEGRID_SOURCE_DIR=" + kSource,
                                           "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"});
    } else if (c.from == ToolsFrom::InstallPrefix) {
        prefix = dir + "/prefix";
        t::Run inst = t::run({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix}, dir, opts);
        ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
        configure.push_back("-DCMAKE_PREFIX_PATH=" + prefix);
    } else {
        t::Run pack = make_debs(PROJECT_BINARY_DIR, dir + "/out", dir, "022");
        ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
        for (const char *package : {"progbind", "framegrid", "progbind-dev"}) {
            std::string deb = dir + "/out/" + (std::string(package) == "progbind-dev" ? dev_deb_name() : deb_name(package));
            ASSERT_EQ(t::run({"/usr/bin/dpkg-deb", "-x", deb, dir + "/root"}, dir).status, 0) << deb;
        }
        prefix = dir + "/root/usr";
        configure.push_back("-DCMAKE_PREFIX_PATH=" + prefix);
    }
    t::Run conf = t::run(configure, dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    auto build_it = [&]() { return t::run({CMAKE_COMMAND, "--build", build, "-j2"}, dir, opts); };
    const std::string gen = build + "/shader_demo_bindings", sheet = build + "/explosion.png";
    const std::string table = src + "/shader_table.inc", good_table = t::read_file(table);
    const std::string frag = src + "/shaders/fade.frag", good_frag = t::read_file(frag);
    using Steps = std::set<std::string>;

    // A uniform renamed in a shader fails the first build with the check's
    // finding, before anything is generated.
    t::write_file(frag, replaced(replaced(good_frag, "float fade;", "float fading;"), "fade *", "fading *"));
    t::Run b = build_it();
    EXPECT_NE(b.status, 0) << b.out << b.err;
    EXPECT_NE((b.out + b.err).find(frag + ": program 'fade': uniform 'fade' is in the table but not active\n"),
              std::string::npos)
        << b.out << b.err;
    EXPECT_FALSE(t::exists(gen + "/shaders.gen.c"));

    edit(frag, good_frag, build);
    b = build_it();
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    expect_example_built(build, dir);
    // The failed build may or may not have assembled the sheet.
    Steps steps = steps_run(b);
    steps.erase("sheet");
    EXPECT_EQ(steps, (Steps{"check", "generate", "compile", "link"})) << b.out;
    if (c.from == ToolsFrom::Subproject) {
        // Its include(CTest) turns BUILD_TESTING on, which must not pull in
        // the tools' tests; nothing of the subproject is installed unless
        // asked for.
        EXPECT_FALSE(t::exists(build + "/progbind_framegrid/tests"));
        t::Run listed = t::run({CTEST_COMMAND, "-N"}, build, opts);
        EXPECT_NE(listed.out.find("Total Tests: 1\n"), std::string::npos) << listed.out;
        t::Run inst = t::run({CMAKE_COMMAND, "--install", build, "--prefix", dir + "/none"}, dir, opts);
        EXPECT_EQ(inst.status, 0) << inst.err;
        EXPECT_FALSE(t::exists(dir + "/none"));
    }

    // Each change, the steps it must rerun, and nothing more; after each,
    // a second build does nothing.
    const auto header = stamp_of(gen + "/shaders.gen.h"), source = stamp_of(gen + "/shaders.gen.c");
    const auto sheet_before = stamp_of(sheet), program = stamp_of(build + "/shader_demo");
    struct Change {
        const char *what;
        std::function<void()> make;
        Steps steps;
    };
    const std::vector<Change> changes = {
        {"nothing", [] {}, {}},
        {"a shader touched", [&] { touch_after(src + "/shaders/flat.frag", build); }, {"check"}},
        // The tools are rebuilt with the table and run again; the bindings
        // they write are the same bytes, left untouched.
        {"the table touched", [&] { touch_after(table, build); }, {"compile", "link", "check", "generate"}},
        {"a frame touched", [&] { touch_after(src + "/frames/002.png", build); }, {"sheet"}},
        // Only frames inside the grid are read, and depended on.
        {"a frame added outside the grid",
         [&] { fs::copy_file(src + "/frames/000.png", src + "/frames/006.png"); touch_after(src + "/frames/006.png", build); },
         {}},
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        b = build_it();
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        EXPECT_EQ(steps_run(b), change.steps) << b.out;
        b = build_it();
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        EXPECT_EQ(steps_run(b), Steps{}) << b.out;
        if (ninja) {
            EXPECT_NE(b.out.find("ninja: no work to do."), std::string::npos) << b.out;
        }
    }
    EXPECT_EQ(stamp_of(gen + "/shaders.gen.h"), header);
    EXPECT_EQ(stamp_of(gen + "/shaders.gen.c"), source);
    EXPECT_EQ(stamp_of(sheet), sheet_before);
    EXPECT_EQ(stamp_of(build + "/shader_demo"), program);
    expect_example_built(build, dir);

    // Rows swapped: new bindings, compiled again.
    const std::string sprite_row = "   { \"sprite\", \"sprite.vert\", \"sprite.frag\",\n"
                                   "     { \"vertex\", \"tex_coord\" },\n"
                                   "     { \"projection\", \"color\" } },\n";
    std::string swapped = replaced(good_table, sprite_row, "");
    swapped.insert(swapped.find("};"), sprite_row);
    edit(table, swapped, build);
    b = build_it();
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(steps_run(b), (Steps{"compile", "link", "check", "generate"})) << b.out;
    EXPECT_NE(b.out.find("shaders.gen.c.o"), std::string::npos) << b.out;
    std::string h = t::read_file(gen + "/shaders.gen.h");
    EXPECT_LT(h.find("} flat;"), h.find("} sprite;")) << h;
    expect_example_built(build, dir);

    // A frame's pixels changed: a new sheet.
    const std::string sheet_bytes = t::read_file(sheet);
    fs::copy_file(src + "/frames/005.png", src + "/frames/000.png", fs::copy_options::overwrite_existing);
    touch_after(src + "/frames/000.png", build);
    b = build_it();
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(steps_run(b), Steps{"sheet"}) << b.out;
    EXPECT_NE(t::read_file(sheet), sheet_bytes);

    // A frame of the grid deleted fails the build with framegrid's message.
    const std::string frame = src + "/frames/004.png", frame_bytes = t::read_file(frame);
    fs::remove(frame);
    b = build_it();
    EXPECT_NE(b.status, 0) << b.out << b.err;
    EXPECT_NE((b.out + b.err).find("Problem loading file"), std::string::npos) << b.out << b.err;
    EXPECT_NE((b.out + b.err).find("004.png"), std::string::npos) << b.out << b.err;
    edit(frame, frame_bytes, build);
    b = build_it();
    ASSERT_EQ(b.status, 0) << b.out << b.err;

    // A name the table's rules refuse fails the application's build with
    // the rule.
    edit(table, replaced(t::read_file(table), "{ \"fade\",", "{ \"_Fade\","), build);
    b = build_it();
    EXPECT_NE(b.status, 0) << b.out << b.err;
    EXPECT_NE((b.out + b.err)
                  .find("static assertion failed: shader table: a name is reserved for the compiler (two "
                        "underscores, or an underscore and a capital)"),
              std::string::npos)
        << b.out << b.err;
    edit(table, good_table, build);
    b = build_it();
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    expect_example_built(build, dir);

    if (c.from != ToolsFrom::InstallPrefix)
        return;
    // Installed tools that change rerun what they make: framegrid (here one
    // that leaves a mark, then does the real work) and the sources of the
    // generator.
    std::string framegrid = prefix + "/bin/framegrid";
    fs::rename(framegrid, framegrid + ".real");
    t::write_file(framegrid, "#!/bin/sh\ntouch '" + dir + "/framegrid-ran' && exec '" + framegrid + ".real' \"$@\"\n");
    fs::permissions(framegrid, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    touch_after(framegrid, build);
    b = build_it();
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(steps_run(b), Steps{"sheet"}) << b.out;
    EXPECT_TRUE(t::exists(dir + "/framegrid-ran"));
    touch_after(prefix + "/share/progbind_framegrid/src/progbind_emit.cpp", build);
    b = build_it();
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(steps_run(b), (Steps{"compile", "link", "generate"})) << b.out;
}

// Each way of having the tools under each generator would take four more
// builds of the tools; these cover both generators for both ways.
INSTANTIATE_TEST_SUITE_P(Packaging, Consumer,
                         ::testing::Values(ConsumerCase{"SubprojectMake", "Unix Makefiles", ToolsFrom::Subproject},
                                           ConsumerCase{"SubprojectNinja", "Ninja", ToolsFrom::Subproject},
                                           ConsumerCase{"InstallPrefixMake", "Unix Makefiles",
                                                        ToolsFrom::InstallPrefix},
                                           ConsumerCase{"DebianPackagesNinja", "Ninja", ToolsFrom::DebianPackages}),
                         [](const ::testing::TestParamInfo<ConsumerCase> &info) { return info.param.name; });

// The rules for Make on the docs page, run as they stand against an install
// (its share directory for Debian's): they build the application, a second
// make does nothing, and a changed shader or frame reruns its step alone.
TEST(Packaging, DocsMakeRulesWorkWithTheInstalledTools)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    t::RunOptions opts = build_options(dir);
    std::string prefix = dir + "/prefix";
    t::Run inst = t::run({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix}, dir, opts);
    ASSERT_EQ(inst.status, 0) << inst.out << inst.err;
    opts.env[0] = "PATH=" + prefix + "/bin:/usr/local/bin:/usr/bin:/bin";

    std::string page = t::read_file(kSource + "/docs/using-in-your-build.md");
    size_t start = page.find("```make\n", page.find("\n## With Make\n"));
    ASSERT_NE(start, std::string::npos);
    start += 8;
    std::string rules = page.substr(start, page.find("```\n", start) - start);
    rules = replaced(rules, "PBFG := /usr/share/progbind_framegrid\n",
                     "PBFG := " + prefix + "/share/progbind_framegrid\n");

    // The layout the rules name.
    std::string app = dir + "/app";
    fs::create_directories(app + "/src/gl");
    fs::create_directories(app + "/art");
    fs::copy(kExample + "/shaders", app + "/shaders");
    fs::copy(kExample + "/frames", app + "/art/explosion");
    fs::copy_file(kExample + "/shader_table.inc", app + "/shader_table.inc");
    t::write_file(app + "/Makefile", rules);
    auto make = [&]() { return t::run({"/usr/bin/make"}, app, opts); };
    // What each step prints as make runs it.
    auto steps = [](const t::Run &r) {
        std::set<std::string> s;
        for (const char *step : {"cmake --build", "progbind_check -D", "/progbind_emit\n", "framegrid -C"})
            if (r.out.find(step) != std::string::npos)
                s.insert(step);
        return s;
    };

    t::Run m = make();
    ASSERT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_EQ(steps(m), (std::set<std::string>{"cmake --build", "progbind_check -D", "/progbind_emit\n", "framegrid -C"}));
    EXPECT_NE(t::read_file(app + "/src/gl/shaders.gen.h").find("   } fade;\n"), std::string::npos);
    PngHeader sheet = png_header(app + "/build/explosion.png");
    EXPECT_TRUE(sheet.ok && sheet.width == 144 && sheet.height == 96);
    m = make();
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, "make: Nothing to be done for 'all'.\n");

    touch_after(app + "/shaders/fade.frag", app);
    m = make();
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(steps(m), std::set<std::string>{"progbind_check -D"}) << m.out;
    touch_after(app + "/art/explosion/003.png", app);
    m = make();
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(steps(m), std::set<std::string>{"framegrid -C"}) << m.out;
    m = make();
    EXPECT_EQ(m.out, "make: Nothing to be done for 'all'.\n");
}

// ---- Reproducible builds and the source package -----------------------------

// The checkout's files under to, without version control or any build
// directory (one holding a CMakeCache.txt).
void copy_checkout(const std::string &from, const std::string &to)
{
    fs::create_directories(to);
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path &p = it->path();
        std::string rel = fs::relative(p, from).string();
        if (p.filename() == ".git" || (it->is_directory() && fs::exists(p / "CMakeCache.txt"))) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory())
            fs::create_directories(to + "/" + rel);
        else
            fs::copy(p, to + "/" + rel, fs::copy_options::copy_symlinks);
    }
}

// Configured as the README's first command does, and built, under umask.
void build_tools(const std::string &source, const std::string &build, const std::string &dir, const char *umask)
{
    t::RunOptions opts = build_options(dir);
    const std::string shell = std::string("umask ") + umask + " && exec \"$0\" \"$@\"";
    t::Run conf = t::run({"/bin/sh", "-c", shell, CMAKE_COMMAND, "-S", source, "-B", build, "-DBUILD_TESTING=OFF"},
                         dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    t::Run b = t::run({"/bin/sh", "-c", shell, CMAKE_COMMAND, "--build", build, "-j2"}, dir, opts);
    ASSERT_EQ(b.status, 0) << b.out << b.err;
}

// Two clones in directories of different names and depths, one built inside
// itself and one in a build directory elsewhere, built and packaged under
// different umasks with one SOURCE_DATE_EPOCH: the same bytes.
TEST(Packaging, TwoBuildsInDifferentDirectoriesGiveIdenticalPackages)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    struct Build {
        std::string source, build;
        const char *umask;
    };
    const Build builds[] = {
        {dir + "/a/progbind_framegrid", dir + "/a/progbind_framegrid/build", "022"},
        {dir + "/somewhere/else/checkout", dir + "/builds/tools-2", "002"},
    };
    const std::string epoch = "SOURCE_DATE_EPOCH=1700000000";  // 2023-11-14 22:13:20 UTC
    for (const Build &b : builds) {
        copy_checkout(kSource, b.source);
        ASSERT_NO_FATAL_FAILURE(build_tools(b.source, b.build, dir, b.umask));
        t::Run pack = make_debs(b.build, b.build + "/out", dir, b.umask, {epoch});
        ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    }
    for (const std::string &package : {deb_name("progbind"), deb_name("framegrid"), dev_deb_name()}) {
        SCOPED_TRACE(package);
        std::string first = builds[0].build + "/out/" + package;
        std::string second = builds[1].build + "/out/" + package;
        EXPECT_TRUE(t::read_file(first) == t::read_file(second)) << first << " and " << second << " differ";
        for (const auto &[path, e] : deb_entries(first, dir))
            EXPECT_EQ(e.date, "2023-11-14") << path;
    }

    // Wherever the build lay, an error names the source as the project does.
    t::Run r = t::run({builds[1].build + "/framegrid", "0"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ERROR utils/framegrid/main.cpp:", 0), 0u) << r.err;
}

TEST(Packaging, SourcePackageHoldsTheCheckoutWithoutBuildDirectories)
{
    t::Scratch scratch;
    const std::string &dir = scratch.dir;
    std::string source = dir + "/progbind_framegrid";
    copy_checkout(kSource, source);
    std::set<std::string> checkout = files_under(source);

    // A build directory inside the checkout, and another deeper down with
    // a package in it.
    t::RunOptions opts = build_options(dir);
    t::Run conf = t::run({CMAKE_COMMAND, "-S", source, "-B", source + "/build", "-DBUILD_TESTING=OFF"}, dir, opts);
    ASSERT_EQ(conf.status, 0) << conf.out << conf.err;
    fs::create_directories(source + "/examples/consumer/build-x");
    t::write_file(source + "/examples/consumer/build-x/CMakeCache.txt", "# a build directory\n");
    t::write_file(source + "/examples/consumer/build-x/consumer_1.0_amd64.deb", "!<arch>\n");

    t::Run pack = t::run({CPACK_COMMAND, "--config", source + "/build/CPackSourceConfig.cmake", "-B", dir + "/out"},
                         dir, opts);
    ASSERT_EQ(pack.status, 0) << pack.out << pack.err;
    t::Run list = t::run({"/bin/tar", "-tzf", dir + "/out/progbind-framegrid-1.0.0.tar.gz"}, dir, opts);
    ASSERT_EQ(list.status, 0) << list.err;
    const std::string top = "progbind-framegrid-1.0.0/";
    std::set<std::string> files;
    for (const std::string &line : lines_of(list.out)) {
        EXPECT_EQ(line.rfind(top, 0), 0u) << line;
        if (line.back() != '/')
            files.insert(line.substr(top.size()));
    }
    EXPECT_EQ(files, checkout);
}

// ---- Man pages -------------------------------------------------------------

TEST(Packaging, ManPagesRenderWithoutWarnings)
{
    NEED_PROGRAM(PBFG_GROFF);
    t::Scratch scratch;
    for (const std::string tool : {"progbind_emit", "progbind_check", "framegrid"}) {
        SCOPED_TRACE(tool);
        std::string page = std::string(PROJECT_BINARY_DIR) + "/man/" + tool + ".1";
        t::Run r = t::run({PBFG_GROFF, "-man", "-Tascii", "-P-c", "-ww", page}, scratch.dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        std::string text = t::strip_overstrikes(r.out);
        for (const std::string &part : std::vector<std::string>{"NAME", "SYNOPSIS", "OPTIONS", "FILES", "DIAGNOSTICS",
                                                                "EXIT STATUS", "--help", "-h", "--version",
                                                                "\"" + tool + " 1.0.0\""})
            EXPECT_NE(text.find(part), std::string::npos) << part << " in\n" << text;
    }
}

}  // namespace
