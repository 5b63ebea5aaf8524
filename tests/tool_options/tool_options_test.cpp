// The scan for the standard options, called in-process: only exact
// spellings count, wherever they stand, and the first one decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_options.h"

namespace {

struct OptionCase {
    const char *label;
    std::vector<std::string> args;  // after the program name
    int want;
};

void PrintTo(const OptionCase &c, std::ostream *os) { *os << c.label; }

class ToolOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(ToolOptions, FindsTheFirstStandardOption)
{
    const OptionCase &oc = GetParam();
    std::vector<std::string> storage = {"tool"};
    storage.insert(storage.end(), oc.args.begin(), oc.args.end());
    std::vector<char *> argv;
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);
    EXPECT_EQ(to_info_option((int)storage.size(), argv.data()), oc.want);
}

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

}  // namespace
