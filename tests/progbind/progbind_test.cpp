// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// progbind_emit run as a child process in a scratch directory: the exact
// output, the build-time checks of the table, the generated files as C and
// C++, and failures that must leave earlier output intact.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"

namespace {

// Runs the generator as a child process in a fresh scratch directory and judges it from outside,
// by exit status, output streams and the files it leaves. One group compares those files with
// expected copies, one makes writing fail, one compiles the result, and one feeds table rows to
// the compiler and reads its static assertion messages. The last test collects macro names from
// real compilers and demands that each is refused. The tool, compiler and directory names come in
// as macros from the build, and no scratch directory is shared between tests.
const std::string kTool = PROGBIND_EMIT;
// This executable has reference files of its own under expected_edge, so a change to the generated
// text has to be made in both expected directories.
const std::string kEdgeTool = PROGBIND_EMIT_EDGE;
const std::string kDir = PROGBIND_TESTS_DIR;

using t::Scratch;

TEST(ProgbindOutput, MatchesHandWrittenFilesByteForByte)
{
    // The tool is given no output path and writes into its working directory, hence the scratch
    // directory as the second argument of run.
    Scratch s;
    t::Run r = t::run({kTool}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(t::read_file(s.path("shaders.gen.h")), t::read_file(kDir + "/expected/shaders.gen.h"));
    EXPECT_EQ(t::read_file(s.path("shaders.gen.c")), t::read_file(kDir + "/expected/shaders.gen.c"));
    // The exact listing also catches a temporary file left behind after a successful run.
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"shaders.gen.c", "shaders.gen.h"}));
}

TEST(ProgbindOutput, EdgeRowsMatchHandWrittenFiles)
{
    Scratch s;
    t::Run r = t::run({kEdgeTool}, s.dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(t::read_file(s.path("shaders.gen.h")), t::read_file(kDir + "/expected_edge/shaders.gen.h"));
    EXPECT_EQ(t::read_file(s.path("shaders.gen.c")), t::read_file(kDir + "/expected_edge/shaders.gen.c"));
}

TEST(ProgbindOutput, ReplacesOldFilesIgnoresArgumentsAndRepeatsExactly)
{
    Scratch s;
    // 20000 bytes is longer than either output (about 1.9 kB and 6 kB), so a tool that wrote over
    // the start of an old file without shortening it would leave a tail of x and fail the
    // comparison.
    std::string long_old(20000, 'x');
    t::write_file(s.path("shaders.gen.h"), long_old);
    t::write_file(s.path("shaders.gen.c"), long_old);
    // Near misses of the options are arguments like any other.
    t::Run first = t::run({kTool, "-o", "elsewhere", "--hel", "-help", "--HELP", "--version=2", "-v", "-hv", "--",
                           "help"},
                          s.dir);
    ASSERT_EQ(first.status, 0) << first.err;
    std::string h = t::read_file(s.path("shaders.gen.h"));
    std::string c = t::read_file(s.path("shaders.gen.c"));
    EXPECT_EQ(h, t::read_file(kDir + "/expected/shaders.gen.h"));
    EXPECT_EQ(c, t::read_file(kDir + "/expected/shaders.gen.c"));

    // This run starts from the tool's own output and without arguments. Equal files show that
    // neither the arguments nor the files already there influence the text.
    t::Run second = t::run({kTool}, s.dir);
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(t::read_file(s.path("shaders.gen.h")), h);
    EXPECT_EQ(t::read_file(s.path("shaders.gen.c")), c);
    EXPECT_EQ(t::list_dir(s.dir), (std::vector<std::string>{"shaders.gen.c", "shaders.gen.h"}));
}

TEST(ProgbindOutput, FilesGetTheModeOfAnOrdinaryCreate)
{
    Scratch s;
    // The child inherits this mask, so an ordinary create with mode 0666 gives 0666 & ~022 = 0644.
    // A temporary file made with the private mode 0600 and then renamed would fail here unless its
    // mode is adjusted. The old mask comes back before the first ASSERT, because a failed ASSERT
    // leaves the function at once and would pass 022 on to later tests.
    mode_t mask = umask(022);
    t::Run r = t::run({kTool}, s.dir);
    umask(mask);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"shaders.gen.h", "shaders.gen.c"}) {
        struct stat st;
        ASSERT_EQ(stat(s.path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << name;
    }
}

// ---- Failures: one line, status 1, and nothing half-written ---------------

struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique within the suite and hold
    // only letters and digits.
    const char *label;
    // True for the rows that expect "Permission denied": root would be allowed to write in spite
    // of the directory's mode, so the tool has to run as another user.
    bool unprivileged;
    // Largest file size in bytes the tool may write; the rows that fail for permission instead
    // carry -1.
    long fsize_limit;
    // Whether both outputs exist beforehand. In the unwritable directory this also decides the
    // wording: "cannot write" with old files, "cannot create" without.
    bool old_files;
    // Compared with the whole of stderr, so a second line or a missing newline fails too.
    const char *message;
};

// The fixture adds nothing of its own; it gives the test body GetParam() and ties it to the rows
// below.
class ProgbindFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProgbindFailure, ReportsAndLeavesTheDirectoryAsItWas)
{
    const FailureCase &fc = GetParam();
    // Only root can switch to another uid. The rows that work through a size limit need no
    // privilege and run for any user.
    if (fc.unprivileged && geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    Scratch s;
    // The copy sits beside the working directory rather than in it, so the listings of work show
    // only what the tool itself creates or removes there.
    std::string tool = t::copy_executable(kTool, s.dir);
    std::string work = s.path("work");
    // With mode 0755 the directory belongs to the user running the test. For the unprivileged rows
    // that is root, so uid 65534 can enter and list it but not create files in it.
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    if (fc.old_files) {
        t::write_file(work + "/shaders.gen.h", "old header\n");
        t::write_file(work + "/shaders.gen.c", "old source\n");
    }
    // Taken after the old files are written: it holds two names or none, and must be the same
    // after the failed run. A leftover temporary file or a lone new header would change it.
    std::vector<std::string> before = t::list_dir(work);

    t::RunOptions opts;
    opts.unprivileged = fc.unprivileged;
    opts.fsize_limit = fc.fsize_limit;
    t::Run r = t::run({tool}, work, opts);

    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, fc.message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(t::list_dir(work), before);
    // Equal names do not prove equal contents, so the old text is read back as well. The case with
    // limit 4000 is the strict one: the header of about 1.9 kB fits and only the source fails, yet
    // the old header must survive. The tool therefore may not put the new header in place before
    // the source has been written completely.
    if (fc.old_files) {
        EXPECT_EQ(t::read_file(work + "/shaders.gen.h"), "old header\n");
        EXPECT_EQ(t::read_file(work + "/shaders.gen.c"), "old source\n");
    }
}

// The header is about 1.9 kB and the source about 6 kB: a limit of 100 bytes
// stops the header, one of 4000 stops only the source.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgbindFailure,
    ::testing::Values(
        // Files the user may not write are refused as opening them would be.
        FailureCase{"UnwritableDirectory", true, -1, true,
                    "progbind_emit: cannot write shaders.gen.h: Permission denied\n"},
        FailureCase{"UnwritableEmptyDirectory", true, -1, false,
                    "progbind_emit: cannot create shaders.gen.h: Permission denied\n"},
        FailureCase{"HeaderWriteFails", false, 100, true,
                    "progbind_emit: cannot write shaders.gen.h: File too large\n"},
        FailureCase{"SourceWriteFailsAfterHeader", false, 4000, true,
                    "progbind_emit: cannot write shaders.gen.c: File too large\n"},
        FailureCase{"SourceWriteFailsNoOldFiles", false, 4000, false,
                    "progbind_emit: cannot write shaders.gen.c: File too large\n"}),
    [](const ::testing::TestParamInfo<FailureCase> &i) { return std::string(i.param.label); });

// ---- The generated files compile cleanly as C and as C++ ------------------

struct Dialect {
    const char *label;
    // Starts with the compiler itself, since the vector becomes the beginning of the child's
    // argument list.
    std::vector<std::string> flags;
};

class ProgbindCompiles : public ::testing::TestWithParam<Dialect> {};

TEST_P(ProgbindCompiles, WithoutAWarning)
{
    Scratch s;
    // Generated afresh here, so the compile test judges the tool's present output and not the
    // expected copies.
    ASSERT_EQ(t::run({kTool}, s.dir).status, 0);
    const Dialect &d = GetParam();
    // Copied because the parameter is const and shared, while the arguments below are added for
    // this run only.
    std::vector<std::string> argv = d.flags;
    for (const char *f : {"-Wall", "-Wextra", "-Wpedantic", "-Werror", "-c"})
        argv.push_back(f);
    // The generated source includes the application's GL headers; the ones in this directory stand
    // in for them.
    argv.push_back("-I" + kDir + "/include");
    argv.push_back("-o");
    argv.push_back(s.path("shaders.gen.o"));
    argv.push_back(s.path("shaders.gen.c"));
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    t::Run r = t::run(argv, s.dir, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    // With -Werror a warning already changes the status; the empty stderr also rules out notes and
    // messages from the compiler driver that leave the status at 0.
    EXPECT_EQ(r.err, "");
}

// The generated file ends in .c, so the C++ case needs "-x c++" to override the language the
// compiler would take from the name. That option only affects inputs after it, which holds because
// the source file is the last argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgbindCompiles,
    ::testing::Values(Dialect{"C99", {C_COMPILER, "-std=c99"}},
                      Dialect{"C11", {C_COMPILER, "-std=c11"}},
                      Dialect{"Cxx17", {CXX_COMPILER, "-x", "c++", "-std=c++17"}}),
    [](const ::testing::TestParamInfo<Dialect> &i) { return std::string(i.param.label); });

// ---- A table row that breaks a rule does not build ------------------------

struct TableCase {
    const char *label;
    // Text pasted into the table after the good row, so it must be complete initializers, each
    // with its trailing comma.
    const char *rows;
    // Only the part after "shader table: ", and it is searched for as a substring, so a case may
    // give just the beginning of a longer message.
    const char *message;  // empty: the table must build
};

// One test body serves two sets of rows, Cases and Consumers; the set's name is the prefix of the
// test's name and keeps the two apart.
class ProgbindTableCheck : public ::testing::TestWithParam<TableCase> {};

TEST_P(ProgbindTableCheck, RuleIsEnforcedAtBuildTime)
{
    const TableCase &tc = GetParam();
    Scratch s;
    // The good row in front becomes row 0 and puts the row under test at index 1. It also supplies
    // the name "good" that the duplicate case collides with, and shows that a valid row does not
    // hide a bad one after it.
    t::write_file(s.path("table.inc"),
                  std::string("static constexpr Shader shaders[] = {\n"
                              "   { \"good\", \"good.vert\", \"good.frag\", { \"vertex\" }, { \"projection\" } },\n") +
                      tc.rows + "};\n");
    t::RunOptions opts;
    // The C locale keeps the compiler's messages in English, which the searches below depend on.
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    // The rules are static assertions, so a syntax check is enough to trigger them and no object
    // file is written. The quotes are part of the macro's value, so that it expands to a string
    // literal naming the table file.
    t::Run r = t::run({CXX_COMPILER, "-std=c++17", "-fsyntax-only",
                       "-DPROGBIND_EMIT_TABLE=\"" + s.path("table.inc") + "\"", PROGBIND_SOURCE},
                      s.dir, opts);
    if (std::string(tc.message).empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        return;
    }
    // From here on the test reads the compiler's diagnostics. The assertion text and the name R
    // under which the row number is printed are therefore fixed by this test: changing either in
    // the tool's source means changing it here and in the macro test at the end.
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(std::string("static assertion failed: shader table: ") + tc.message), std::string::npos)
        << r.err;
    // The offending row is row 1, after the good one.
    EXPECT_NE(r.err.find("R = 1"), std::string::npos) << r.err;
}

// Builds one row by joining adjacent literals, so each argument must itself be a string literal
// with the inner quotes escaped, and a list is passed as one literal with its commas inside. The
// NameInBothLists case gives the line { "p", "a.vert", "a.frag", { "color" }, { "projection",
// "color" } }, in the table file.
#define ROW(name, vs, fs, attrs, unis) "   { " name ", " vs ", " fs ", { " attrs " }, { " unis " } },\n"

// Escapes are read twice, once here and once when the table file is compiled: "a\\n.vert" in this
// source is written to the file as a\n.vert, and only the second reading turns it into a line
// break. The list limit is tested from both sides: 15 names in each list build, 16 in either one
// are refused. The duplicate cases cover a pair within one list, a pair across the lists, and
// neighbours on the boundary between them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgbindTableCheck,
    ::testing::Values(
        TableCase{"ValidRowBuilds", ROW("\"other\"", "\"good.vert\"", "\"other.frag\"", "", ""), ""},
        TableCase{"ProgramNameStartsWithDigit", ROW("\"2d\"", "\"a.vert\"", "\"a.frag\"", "\"vertex\"", ""),
                  "program name must be a plain C identifier"},
        TableCase{"ProgramNameIsKeyword", ROW("\"static\"", "\"a.vert\"", "\"a.frag\"", "\"vertex\"", ""),
                  "program name must be a plain C identifier and not a C keyword"},
        TableCase{"ProgramNameEmpty", ROW("\"\"", "\"a.vert\"", "\"a.frag\"", "", ""),
                  "program name must be a plain C identifier"},
        TableCase{"DuplicateProgramName", ROW("\"good\"", "\"a.vert\"", "\"a.frag\"", "\"vertex\"", ""),
                  "program name is used by an earlier row"},
        TableCase{"AttributeNameHasHyphen", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"tex-coord\"", ""),
                  "attribute name must be a plain C identifier"},
        TableCase{"UniformNameIsKeyword", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"float\""),
                  "uniform name must be a plain C identifier and not a C keyword"},
        TableCase{"UniformNameIsC23Keyword", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"bool\""),
                  "uniform name must be a plain C identifier and not a C keyword"},
        TableCase{"UniformNameHasSpace", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"my color\""),
                  "uniform name must be a plain C identifier"},
        TableCase{"AttributeNamedProgram", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"program\"", ""),
                  "'program' is reserved for the program handle"},
        TableCase{"UniformNamedProgram", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"program\""),
                  "'program' is reserved for the program handle"},
        TableCase{"NameInBothLists", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"color\"", "\"projection\", \"color\""),
                  "attribute and uniform names within a row must be distinct"},
        TableCase{"NameTwiceInOneList", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"wh\", \"xy\", \"wh\""),
                  "attribute and uniform names within a row must be distinct"},
        TableCase{"NameInTheNextSlot", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"u\", \"u\""),
                  "attribute and uniform names within a row must be distinct"},
        TableCase{"LastAttributeIsFirstUniform",
                  ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"vertex\", \"color\"", "\"color\", \"projection\""),
                  "attribute and uniform names within a row must be distinct"},
        TableCase{"FifteenNamesInEachList",
                  ROW("\"p\"", "\"a.vert\"", "\"a.frag\"",
                      "\"a0\",\"a1\",\"a2\",\"a3\",\"a4\",\"a5\",\"a6\",\"a7\",\"a8\",\"a9\",\"a10\",\"a11\","
                      "\"a12\",\"a13\",\"a14\"",
                      "\"u0\",\"u1\",\"u2\",\"u3\",\"u4\",\"u5\",\"u6\",\"u7\",\"u8\",\"u9\",\"u10\",\"u11\","
                      "\"u12\",\"u13\",\"u14\""),
                  ""},
        TableCase{"SixteenAttributes",
                  ROW("\"p\"", "\"a.vert\"", "\"a.frag\"",
                      "\"a0\",\"a1\",\"a2\",\"a3\",\"a4\",\"a5\",\"a6\",\"a7\",\"a8\",\"a9\",\"a10\",\"a11\","
                      "\"a12\",\"a13\",\"a14\",\"a15\"",
                      ""),
                  "attribute list holds 16 names"},
        TableCase{"SixteenUniforms",
                  ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "",
                      "\"u0\",\"u1\",\"u2\",\"u3\",\"u4\",\"u5\",\"u6\",\"u7\",\"u8\",\"u9\",\"u10\",\"u11\","
                      "\"u12\",\"u13\",\"u14\",\"u15\""),
                  "uniform list holds 16 names"},
        TableCase{"VertexFileWithQuote", ROW("\"p\"", "\"a\\\".vert\"", "\"a.frag\"", "", ""),
                  "vertex shader file name must end in .vert and hold no quote, backslash or line break"},
        TableCase{"FragmentFileWithBackslash", ROW("\"p\"", "\"a.vert\"", "\"dir\\\\a.frag\"", "", ""),
                  "fragment shader file name must end in .frag"},
        TableCase{"VertexFileWithLineBreak", ROW("\"p\"", "\"a\\n.vert\"", "\"a.frag\"", "", ""),
                  "vertex shader file name must end in .vert"},
        TableCase{"FragmentFileWithCarriageReturn", ROW("\"p\"", "\"a.vert\"", "\"a\\r.frag\"", "", ""),
                  "fragment shader file name must end in .frag and hold no quote, backslash or line break"},
        TableCase{"VertexFileWrongEnding", ROW("\"p\"", "\"a.frag\"", "\"a.frag\"", "", ""),
                  "vertex shader file name must end in .vert"},
        TableCase{"FragmentFileNoEnding", ROW("\"p\"", "\"a.vert\"", "\"a\"", "", ""),
                  "fragment shader file name must end in .frag"}),
    [](const ::testing::TestParamInfo<TableCase> &i) { return std::string(i.param.label); });

// Names that are valid C but break the text where it is compiled as C++, by
// GCC or Clang in their GNU modes, or with <windows.h> in scope.
INSTANTIATE_TEST_SUITE_P(
    Consumers, ProgbindTableCheck,
    ::testing::Values(
        TableCase{"NearMissesBuild",
                  ROW("\"nearly\"", "\"a.vert\"", "\"a.frag\"", "\"classes\", \"_private\", \"and_or\"",
                      "\"znear\", \"far_plane\", \"unix_time\", \"linux2\", \"i3860\", \"rad17\", \"Near\", \"a_b_\""),
                  ""},
        TableCase{"CxxKeywordProgram", ROW("\"class\"", "\"a.vert\"", "\"a.frag\"", "", ""), "a name is a C++ keyword"},
        TableCase{"CxxAlternativeToken", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"vertex\", \"not\"", ""),
                  "a name is a C++ keyword"},
        TableCase{"CxxAlternativeTokenBitand", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"bitand\""),
                  "a name is a C++ keyword"},
        TableCase{"Cxx20KeywordCoAwait", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"color\", \"co_await\""),
                  "a name is a C++ keyword"},
        TableCase{"Cxx20KeywordChar8t", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"char8_t\"", ""),
                  "a name is a C++ keyword"},
        TableCase{"ReservedDoubleUnderscore", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"__linux__\""),
                  "a name is reserved for the compiler"},
        TableCase{"ReservedDoubleUnderscoreInside", ROW("\"tex__mat\"", "\"a.vert\"", "\"a.frag\"", "", ""),
                  "a name is reserved for the compiler"},
        TableCase{"ReservedUnderscoreCapital", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"_WIN32\"", ""),
                  "a name is reserved for the compiler"},
        TableCase{"ReservedUnderscoreLastCapital", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"_Zoom\""),
                  "a name is reserved for the compiler"},
        TableCase{"PredefinedLinux", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"linux\""),
                  "a name is a macro GCC/Clang predefine"},
        TableCase{"PredefinedUnix", ROW("\"unix\"", "\"a.vert\"", "\"a.frag\"", "", ""),
                  "a name is a macro GCC/Clang predefine"},
        TableCase{"PredefinedI386", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"i386\"", ""),
                  "a name is a macro GCC/Clang predefine"},
        TableCase{"PredefinedByMingw", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"_stdcall\""),
                  "a name is a macro GCC/Clang predefine"},
        TableCase{"WindowsNear", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"projection\", \"near\""),
                  "a name is a macro <windows.h> defines"},
        TableCase{"WindowsFar", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"far\""),
                  "a name is a macro <windows.h> defines"},
        TableCase{"WindowsPascal", ROW("\"pascal\"", "\"a.vert\"", "\"a.frag\"", "", ""),
                  "a name is a macro <windows.h> defines"},
        TableCase{"WindowsInterface", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "\"interface\"", ""),
                  "a name is a macro <windows.h> defines"},
        TableCase{"WindowsSmall", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"small\""),
                  "a name is a macro <windows.h> defines"},
        TableCase{"WindowsDialogControl", ROW("\"p\"", "\"a.vert\"", "\"a.frag\"", "", "\"rad1\""),
                  "a name is a macro <windows.h> defines"}),
    [](const ::testing::TestParamInfo<TableCase> &i) { return std::string(i.param.label); });

// The object-like macros without a capital letter in a -dM -E listing.
std::vector<std::string> lower_case_macros(const std::vector<std::string> &argv, const std::string &dir)
{
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    t::Run r = t::run(argv, dir, opts);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A compiler that fails still fails the test, while the rest of its
    // output is read.
    EXPECT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    std::vector<std::string> names;
    // The name must be followed by a space or the end of the line. "#define linux 1" yields linux,
    // but a function-like macro has an opening parenthesis there and does not match, nor does a
    // name with a capital letter such as __GNUC__.
    std::regex define("^#define ([a-z_][a-z0-9_]*)(?: |$).*");
    size_t start = 0;
    // Takes the output line by line; nl is assigned in the condition, and text after the last
    // newline is not looked at. On empty output the body never runs.
    for (size_t nl; (nl = r.out.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::smatch m;
        std::string line = r.out.substr(start, nl - start);
        if (std::regex_match(line, m, define))
            names.push_back(m[1]);
    }
    return names;
}

// The compilers and headers themselves as the oracle: every object-like
// macro without a capital letter that GCC or Clang predefine in GNU mode
// (on the targets whose macros the table check lists) or that mingw-w64's
// <windows.h> defines, as C and as C++, is refused as a name.
TEST(ProgbindTableCheck, RefusesEveryMacroTheCompilersAndWindowsHeadersDefine)
{
    NEED_PROGRAM(PBFG_CLANG);
    NEED_PROGRAM(PBFG_MINGW_GCC);
    // The GNU modes matter: under a strict -std=c17 GCC and Clang leave out macros such as linux
    // and unix that do not use reserved names.
    const std::string gnu = "-std=gnu17", clang = PBFG_CLANG, mingw = PBFG_MINGW_GCC;
    Scratch s;
    const std::string windows_c = s.path("windows.c");
    // Reading /dev/null lists only what a compiler predefines; the macros of a header appear only
    // when the input includes it.
    t::write_file(windows_c, "#include <windows.h>\n");
    std::vector<std::vector<std::string>> sources = {
        {C_COMPILER, gnu, "-dM", "-E", "-x", "c", "/dev/null"},
        {C_COMPILER, gnu, "-m32", "-dM", "-E", "-x", "c", "/dev/null"},
        {CXX_COMPILER, "-std=gnu++20", "-dM", "-E", "-x", "c++", "/dev/null"},
    };
    // Clang can preprocess for a foreign target without that system's headers, because the input
    // is empty. This reaches names that the host's own compiler does not define.
    for (const char *target : {"x86_64-linux-gnu", "i386-linux-gnu", "mips-linux-gnu", "sparc-linux-gnu",
                               "m68k-linux-gnu", "i386-pc-solaris2.11", "x86_64-pc-cygwin", "i686-w64-windows-gnu"})
        sources.push_back({clang, "-target", target, gnu, "-dM", "-E", "-x", "c", "/dev/null"});
    // The m68k macros depend on the chosen processor, so the single run for that target above
    // would miss the names of the other models.
    for (const char *cpu : {"68010", "68020", "68030", "68040", "68060"})
        sources.push_back({clang, "-target", "m68k-linux-gnu", std::string("-mcpu=") + cpu, gnu, "-dM", "-E", "-x",
                           "c", "/dev/null"});
    sources.push_back({mingw, gnu, "-dM", "-E", "-x", "c", windows_c});
    sources.push_back({mingw, "-std=gnu++20", "-dM", "-E", "-x", "c++", windows_c});

    // Each name is kept once, in the order first seen, though the same macro turns up in many
    // listings. The position matters: names[i] becomes row i + 1 of the table, and the final loop
    // relies on it.
    std::vector<std::string> names;
    for (const auto &argv : sources) {
        for (const std::string &n : lower_case_macros(argv, s.dir))
            if (std::find(names.begin(), names.end(), n) == names.end())
                names.push_back(n);
    }
    // Spot checks that the oracle read what it should.
    for (const char *n : {"linux", "unix", "i386", "near", "far", "pascal", "__linux__"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;

    // One row per name, each a uniform of its own program, after a good row.
    std::string table = "static constexpr Shader shaders[] = {\n"
                        "   { \"good\", \"good.vert\", \"good.frag\", { \"vertex\" }, { \"projection\" } },\n";
    // A program of its own for each name keeps the lists far below the limit of 15 and gives every
    // refusal its own row number. The program names p0, p1 and so on are distinct, so a row cannot
    // be refused as a duplicate instead.
    for (size_t i = 0; i < names.size(); i++)
        table += "   { \"p" + std::to_string(i) + "\", \"a.vert\", \"a.frag\", { }, { \"" + names[i] + "\" } },\n";
    t::write_file(s.path("table.inc"), table + "};\n");
    t::RunOptions opts;
    opts.env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    // One compilation checks the whole table, which works only as long as the compiler reports the
    // failed assertion of each row and does not stop at the first.
    t::Run r = t::run({CXX_COMPILER, "-std=c++17", "-fsyntax-only",
                       "-DPROGBIND_EMIT_TABLE=\"" + s.path("table.inc") + "\"", PROGBIND_SOURCE},
                      s.dir, opts);
    EXPECT_NE(r.status, 0);
    // The good row is row 0. If it were refused, the refusals below could come from something
    // other than the macro names.
    EXPECT_EQ(r.err.find("R = 0]"), std::string::npos) << "the good row was refused";
    // The closing bracket makes the number exact: without it the search for row 1 would also be
    // satisfied by "R = 12". With names[0] in row 1, a missing "R = 1]" means that names[0] was
    // let through, and the message prints that name so it can be added to the tool's check.
    for (size_t i = 0; i < names.size(); i++)
        EXPECT_NE(r.err.find("R = " + std::to_string(i + 1) + "]"), std::string::npos)
            << "'" << names[i] << "' was accepted";
}

}  // namespace
