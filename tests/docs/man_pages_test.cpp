// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// Each tool's man page says what its page in docs/ says. The docs page is the
// reference: every literal text it shows (inline code, and the lines of its
// code blocks without a language, which hold the messages) must appear in the
// man page as groff renders it, and both must give the same exit statuses and
// the man page no option the docs page leaves out.
#include <gtest/gtest.h>

#include <regex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"

namespace {

const std::string kSource = PROJECT_SOURCE_DIR;

// A new tool adds its row here.
struct ToolDocs {
    const char *tool;
    const char *page;  // relative to the source directory
};

void PrintTo(const ToolDocs &d, std::ostream *os) { *os << d.tool; }

const ToolDocs kTools[] = {
    {"progbind_emit", "docs/progbind_emit.md"},
    {"progbind_check", "docs/progbind_check.md"},
    {"framegrid", "docs/framegrid.md"},
};

std::string collapse_spaces(const std::string &text)
{
    std::string out;
    for (char c : text) {
        bool space = c == ' ' || c == '\n' || c == '\t';
        if (space && (out.empty() || out.back() == ' '))
            continue;
        out += space ? ' ' : c;
    }
    if (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

struct Markdown {
    std::string prose;                  // the text outside code blocks
    std::vector<std::string> literals;  // inline code and plain code block lines
};

Markdown read_markdown(const std::string &text)
{
    Markdown md;
    std::istringstream in(text);
    std::string line;
    bool in_block = false, plain_block = false;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(' ');
        std::string body = start == std::string::npos ? "" : line.substr(start);
        if (body.compare(0, 3, "```") == 0) {
            plain_block = !in_block && body.size() == 3;
            in_block = !in_block;
        } else if (in_block) {
            if (plain_block && !body.empty())
                md.literals.push_back(collapse_spaces(body));
        } else {
            md.prose += line + "\n";
        }
    }
    for (size_t open = md.prose.find('`'); open != std::string::npos;) {
        size_t close = md.prose.find('`', open + 1);
        if (close == std::string::npos)
            break;
        md.literals.push_back(collapse_spaces(md.prose.substr(open + 1, close - open - 1)));
        open = md.prose.find('`', close + 1);
    }
    md.prose = collapse_spaces(md.prose);
    return md;
}

// The parts of a literal the man page must hold word for word: placeholders
// such as <reason> and elisions (…) stand for text that varies.
std::vector<std::string> fixed_parts(std::string literal)
{
    literal = std::regex_replace(literal, std::regex("\xE2\x80\xA6|\\.\\.\\.|<[A-Za-z]+>"), "\n");
    std::vector<std::string> parts;
    std::istringstream in(literal);
    std::string part;
    while (std::getline(in, part)) {
        part = collapse_spaces(part);
        if (std::regex_search(part, std::regex("[A-Za-z0-9]")))
            parts.push_back(part);
    }
    return parts;
}

// The man page as a reader sees it, in plain ASCII, with lines long enough
// that no sentence is broken or hyphenated.
std::string render_man_page(const std::string &tool, const t::Scratch &scratch)
{
    std::string page = t::read_file(kSource + "/man/" + tool + ".1.in");
    page = std::regex_replace(page, std::regex("@PROJECT_VERSION@"), PROJECT_VERSION);
    t::write_file(scratch.path(tool + ".1"), page);
    t::Run r = t::run({PBFG_GROFF, "-man", "-Tascii", "-rLL=2000n", "-rHY=0", "-P-c", "-P-b", "-P-u",
                       "-ww", tool + ".1"},
                      scratch.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string text = t::strip_overstrikes(r.out);
    return text;
}

// The lines of one section of a rendered page, up to the next heading.
std::vector<std::string> section_lines(const std::string &text, const std::string &heading)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        bool is_heading = !line.empty() && line[0] != ' ';
        if (is_heading)
            inside = line == heading;
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

std::set<std::string> statuses_in_prose(const std::string &prose)
{
    std::set<std::string> found;
    std::regex status("\\bexits? (?:with status )?([0-9]+)\\b");
    for (std::sregex_iterator i(prose.begin(), prose.end(), status), end; i != end; ++i)
        found.insert((*i)[1]);
    return found;
}

class ManPage : public ::testing::TestWithParam<ToolDocs> {
protected:
    void SetUp() override
    {
        NEED_PROGRAM(PBFG_GROFF);
        md = read_markdown(t::read_file(kSource + "/" + GetParam().page));
        man = render_man_page(GetParam().tool, scratch);
        man_flat = collapse_spaces(man);
    }
    t::Scratch scratch;
    Markdown md;
    std::string man, man_flat;
};

TEST_P(ManPage, HoldsEveryLiteralOfTheDocsPage)
{
    ASSERT_FALSE(md.literals.empty());
    for (const std::string &literal : md.literals)
        for (const std::string &part : fixed_parts(literal))
            EXPECT_NE(man_flat.find(part), std::string::npos)
                << "\"" << part << "\" (from `" << literal << "` in " << GetParam().page << ") is not in the man page";
}

TEST_P(ManPage, GivesTheSameExitStatuses)
{
    std::set<std::string> in_man;
    std::regex item("^ +([0-9]+)\\b");
    std::smatch m;
    for (const std::string &line : section_lines(man, "EXIT STATUS"))
        if (std::regex_search(line, m, item))
            in_man.insert(m[1]);
    std::set<std::string> in_docs = statuses_in_prose(md.prose);
    ASSERT_FALSE(in_docs.empty());
    EXPECT_EQ(in_man, in_docs);
}

TEST_P(ManPage, ListsNoOptionTheDocsPageLacks)
{
    std::set<std::string> in_docs;  // the words of the docs page's literals
    for (const std::string &literal : md.literals) {
        std::istringstream words(literal);
        for (std::string word; words >> word;)
            in_docs.insert(word);
    }
    std::regex option("^ +(-[-A-Za-z]+)(?:, (-[-A-Za-z]+))?");
    std::smatch m;
    int seen = 0;
    for (const std::string &line : section_lines(man, "OPTIONS")) {
        if (!std::regex_search(line, m, option))
            continue;
        for (size_t i = 1; i < m.size(); i++) {
            if (!m[i].matched)
                continue;
            seen++;
            EXPECT_TRUE(in_docs.count(m[i])) << m[i] << " is in the man page's OPTIONS but not in "
                                             << GetParam().page;
        }
    }
    EXPECT_GT(seen, 0) << "no options found in\n" << man;
}

INSTANTIATE_TEST_SUITE_P(Tools, ManPage, ::testing::ValuesIn(kTools),
                         [](const ::testing::TestParamInfo<ToolDocs> &i) { return std::string(i.param.tool); });

}  // namespace
