// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// --help and --version: the scan both tools share, called in-process, and
// each tool run as a child in an empty directory that must stay empty.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "child.h"
#include "tool_options.h"

namespace {

using t::Scratch;

// ---- The scan: only exact spellings count, wherever they stand ------------

struct OptionCase {
    const char *label;
    std::vector<std::string> args;  // after the program name
    // The expected result: to_none, to_help or to_version.
    int want;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the struct's
// raw bytes.
void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.label; }

class ToolOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ToolOptions, FindsTheFirstStandardOption)
{
    const OptionCase &oc = GetParam();
    // Takes the place of argv[0], the program name, which is not an option.
    std::vector<std::string> storage = {"tool"};
    storage.insert(storage.end(), oc.args.begin(), oc.args.end());
    // The pointers refer into storage, so it must be complete before they are taken. &s[0] is
    // valid even for the empty argument in NearMisses, where it points at the terminating null.
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // The count leaves out the final null pointer: {"4", "x", "--version"} gives argc 4, with
    // argv[4] null.
    EXPECT_EQ(to_info_option((int)storage.size(), argv.data()), oc.want);
}

// The two FirstDecides cases use opposite orders, so a scan that simply preferred one option would
// fail one of them. NearMisses passes all its spellings in one call: a single false match changes
// the result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolOptions,
    ::testing::Values(OptionCase{"NoArguments", {}, to_none}, OptionCase{"Counts", {"4", "2"}, to_none},
                      OptionCase{"Help", {"--help"}, to_help}, OptionCase{"ShortHelp", {"-h"}, to_help},
                      OptionCase{"Version", {"--version"}, to_version},
                      OptionCase{"AfterOtherArguments", {"4", "x", "--version"}, to_version},
                      OptionCase{"FirstDecidesVersion", {"--version", "--help"}, to_version},
                      OptionCase{"FirstDecidesHelp", {"-h", "--version"}, to_help},
                      OptionCase{"NearMisses",
                                 {"--hel", "--helpx", "-help", "-H", "--Version", "--version=1", "-hv", "-v",
                                  "-V", "--", "help", "version", ""},
                                 to_none}),
    [](const ::testing::TestParamInfo<OptionCase> &i) { return std::string(i.param.label); });

// ---- The tools: stdout, status 0, and nothing read or written --------------

struct Tool {
    // Also the start of the version line and part of the test names, so it may hold only letters,
    // digits and underscores.
    const char *name;
    std::string path;
    // Must be the very start of the help text, unlike help_parts, which may stand anywhere in it.
    const char *usage_line;
    std::vector<const char *> help_parts;
    // Has to match the whole of stderr, final newline included.
    std::string stdout_error;  // regular expression for a failed write to stdout
};

const std::vector<Tool> &tools()
{
    // Entries depend on the macros the build defines, so an index is not tied to one tool:
    // framegrid is 2 when PROGBIND_CHECK is defined too, and 1 when it is not.
    static const std::vector<Tool> all = {
        {"progbind_emit", PROGBIND_EMIT, "Usage: progbind_emit [OPTION]\n",
         {"shaders.gen.h", "shaders.gen.c", "  -h, --help ", "      --version ", "\nExit status:\n"},
         "progbind_emit: cannot write standard output: No space left on device\n"},
#ifdef PROGBIND_CHECK
        {"progbind_check", PROGBIND_CHECK, "Usage: progbind_check [OPTION]... [DIR]\n",
         {"  -D NAME[=VALUE] ", "--glsl-version=VERSION", "#version", "  -h, --help ", "      --version ",
          "\nExit status:\n"},
         "progbind_check: cannot write standard output: No space left on device\n"},
#endif
#ifdef FRAMEGRID
        {"framegrid", FRAMEGRID, "Usage: framegrid [OPTION]... [COLUMNS [ROWS]]\n",
         {"000.png", "sprite.png", "6 x 6", "1000", "  -C, --directory=DIR ", "  -o, --output=FILE ",
          "      --depfile=FILE ", "      --depfile-target=NAME\n", "  -h, --help ", "      --version ", "\nExit status:\n"},
         "ERROR [^ ]*utils/framegrid/command_line\\.cpp:[0-9]+: Problem writing to standard output: No space left on "
         "device\n"},
#endif
    };
    return all;
}

// Tests are parameterized by index into tools(), and each looks its Tool up again.
std::vector<int> tool_indices()
{
    std::vector<int> out;
    for (size_t i = 0; i < tools().size(); i++)
        out.push_back((int)i);
    return out;
}

std::string tool_label(int i) { return tools()[(size_t)i].name; }

// Looks at stdout alone: a tool that fails to start gives an empty string, which callers have to
// tell from real help.
std::string help_text(const Tool &tool)
{
    Scratch s;
    return t::run({tool.path, "--help"}, s.dir).out;
}

class ToolInfo : public ::testing::TestWithParam<int> {};

TEST_P(ToolInfo, HelpIsAFullUsageThatFitsATerminal)
{
    const Tool &tool = tools()[(size_t)GetParam()];
    std::string help = help_text(tool);
    // Searching backwards from position 0 can match only there, which makes this a prefix test.
    EXPECT_EQ(help.rfind(tool.usage_line, 0), 0u) << help;
    for (const char *part : tool.help_parts)
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // Fatal, because back() on an empty string is undefined.
    ASSERT_FALSE(help.empty());
    EXPECT_EQ(help.back(), '\n');
    size_t start = 0;
    // nl - start is the line's length in bytes without its newline. For "ab\ncd\n" the rounds
    // measure 2 - 0 and 5 - 3, both 2. The limit of 79 leaves one column free on an 80-column
    // terminal.
    for (size_t nl; (nl = help.find('\n', start)) != std::string::npos; start = nl + 1)
        EXPECT_LE(nl - start, 79u) << help.substr(start, nl - start);
}

TEST_P(ToolInfo, UnwritableOutputIsAnError)
{
    const Tool &tool = tools()[(size_t)GetParam()];
    Scratch s;
    for (const char *option : {"--help", "--version"}) {
        // Each write to /dev/full fails with ENOSPC. The shell gets the tool's path as $0 and the
        // option as $1, so neither needs quoting in the script, and exec makes the status and
        // stderr the tool's own.
        t::Run r = t::run({"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", tool.path, option}, s.dir);
        EXPECT_EQ(r.status, 1) << option;
        // The system's error text is compared word for word, which works because run sets LC_ALL=C
        // by default.
        EXPECT_TRUE(std::regex_match(r.err, std::regex(tool.stdout_error))) << r.err;
        EXPECT_EQ(t::list_dir(s.dir), std::vector<std::string>{}) << option;
    }
}

// Started with standard output closed, a tool that writes files has
// /dev/null there, open for writing: what it prints goes nowhere, and the
// run succeeds.
TEST_P(ToolInfo, ClosedOutputTakesWhatIsPrinted)
{
    const Tool &tool = tools()[(size_t)GetParam()];
    // Converted to std::string because comparing two char pointers would compare addresses.
    if (std::string(tool.name) == "progbind_check")
        GTEST_SKIP() << "progbind_check writes no file, and leaves its standard descriptors as it finds them";
    Scratch s;
    for (const char *option : {"--help", "--version"}) {
        // The shell closes descriptor 1 before exec, so the tool starts without it.
        t::Run r = t::run({"/bin/sh", "-c", "exec \"$0\" \"$1\" >&-", tool.path, option}, s.dir);
        EXPECT_EQ(r.status, 0) << option << ": " << r.err;
        // An empty stderr shows that the tool did not report the closed descriptor as a write
        // error.
        EXPECT_EQ(r.err, "") << option;
        EXPECT_EQ(t::list_dir(s.dir), std::vector<std::string>{}) << option;
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolInfo, ::testing::ValuesIn(tool_indices()),
                         [](const ::testing::TestParamInfo<int> &i) { return tool_label(i.param); });

struct InfoCase {
    const char *label;
    std::vector<std::string> args;
    bool help;  // else the version line
};

// The parameter pairs an index into tools() with one InfoCase.
class ToolInfoArgs : public ::testing::TestWithParam<std::tuple<int, InfoCase>> {};

// An empty directory: a run that read frames or wrote files would show.
TEST_P(ToolInfoArgs, PrintsAndLeavesTheDirectoryEmpty)
{
    const Tool &tool = tools()[(size_t)std::get<0>(GetParam())];
    const InfoCase &ic = std::get<1>(GetParam());
    Scratch s;
    std::vector<std::string> argv = {tool.path};
    argv.insert(argv.end(), ic.args.begin(), ic.args.end());
    // The arguments go straight to execve with no shell between, so the tool sees them exactly as
    // listed.
    t::Run r = t::run(argv, s.dir);
    EXPECT_EQ(r.status, 0);
    // The project's version, from project() in CMakeLists.txt.
    EXPECT_EQ(r.out, ic.help ? help_text(tool) : std::string(tool.name) + " 1.0.0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(t::list_dir(s.dir), std::vector<std::string>{});
}

// Combine runs each case with each tool: 8 cases and three tools make 24 tests. Several cases mix
// in arguments that a tool's usage line does not allow, such as three counts for framegrid; the
// information option must still win, with status 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolInfoArgs,
    ::testing::Combine(
        ::testing::ValuesIn(tool_indices()),
        ::testing::Values(InfoCase{"Help", {"--help"}, true}, InfoCase{"ShortHelp", {"-h"}, true},
                          InfoCase{"Version", {"--version"}, false},
                          InfoCase{"HelpAfterACount", {"4", "--help"}, true},
                          InfoCase{"HelpAmongOtherArguments", {"-o", "x", "--help", "y"}, true},
                          InfoCase{"VersionAmongThreeCounts", {"1", "2", "3", "--version"}, false},
                          InfoCase{"FirstOptionDecidesVersion", {"--version", "-h"}, false},
                          InfoCase{"FirstOptionDecidesHelp", {"-h", "--version"}, true})),
    [](const ::testing::TestParamInfo<std::tuple<int, InfoCase>> &i) {
        // Joins both parts so that names stay unique across tools, as in
        // "progbind_emit_ShortHelp".
        return tool_label(std::get<0>(i.param)) + "_" + std::get<1>(i.param).label;
    });

}  // namespace
