// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// progbind_check run as a child process on copies of the sample shaders,
// each case breaking them (or the table) the way a hand-kept table goes
// wrong, with the exact lines it must print; then its command line.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"

namespace fs = std::filesystem;

namespace {

// The build passes these three in as macros. The tool is started in a scratch directory rather
// than where the test began, so the paths must hold from there too.
const std::string kTool = PROGBIND_CHECK;
// A second build of the tool, whose table spells circle's uniform 'radius' as 'raduis'. The table
// is compiled into the tool, so a wrong table needs its own executable, while a wrong shader needs
// only an edited copy.
const std::string kMisspelledTool = PROGBIND_CHECK_MISSPELLED;
const std::string kShaders = SHADERS_DIR;

using t::Scratch;

// The sample shaders, without their licence sidecars, in dir.
void copy_shaders(const std::string &dir)
{
    // Only the top level of the sample directory is walked. fs::copy_file with no options throws
    // when the target exists, so dir must not hold a sample yet: call this once for each
    // directory, and before any edit.
    for (auto &e : fs::directory_iterator(kShaders))
        if (e.path().extension() != ".license")
            fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
}

// Splits captured output so that a failed comparison shows which line differs. "a\nb\n" gives
// {"a", "b"} and empty text gives no lines at all, which is what the cases without findings
// compare with.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line break and yields nothing after the last one, so the output's final
    // newline adds no empty entry. A blank line in the middle is kept as an empty string and would
    // fail an exact comparison.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// One change to a sample file: `from` replaced by `to` (`from` must be
// there), the whole file replaced when `from` is empty, or the file removed
// when `to` is null; then, where `size` is set, spaces appended up to that
// many bytes.
struct Edit {
    // A bare name, resolved against the scratch directory and not the working directory of the
    // test.
    const char *file;
    // May be null only when `to` is null as well, because edit_file makes a string of it in the
    // other cases. Only the first occurrence is replaced, so the text has to be long enough to
    // single out the intended place.
    const char *from;
    // An empty string is not null: it deletes the matched text, as the case that drops the
    // precision line from beam.frag does.
    const char *to;
    // Counts the whole file after the replacement, not the padding. It takes effect only where
    // text is replaced, and it never shortens a file, so the default of 0 adds nothing.
    size_t size = 0;
};

// One run of the tool and what it must answer. The cases are written as positional lists, so a new
// field belongs at the end with a default; otherwise the values of the existing cases shift to the
// wrong members.
struct CheckCase {
    const char *label;
    // Applied in order, each to the result of the one before. A case can thus replace a whole file
    // first and then change one line of the replacement.
    std::vector<Edit> edits;
    // What follows the program name. When empty, the tool takes the table's files from its working
    // directory, which is the scratch directory.
    std::vector<std::string> args;
    // 0 when shaders and table agree, 1 when there are findings, including files that cannot be
    // read or compiled, and 2 when the command line is wrong, including a directory that cannot be
    // searched.
    int status;
    // Exactly the lines printed, in order; or, where `prefix` is set (the
    // compiler's own messages differ between glslang releases), lines that
    // must be among those printed, every one of which starts with `prefix`.
    std::vector<std::string> lines;
    // With a prefix and no `lines`, the wording is left open: the status shows that the run
    // failed, and the prefix ties what was printed to the expected file.
    const char *prefix = nullptr;
    // Runs kMisspelledTool in place of kTool, for a mismatch that comes from the table while the
    // shaders stay as they are.
    bool misspelled_table = false;
};

// GoogleTest finds this through the argument's namespace, so it must stay beside the struct.
// Without it a failure would print the parameter as raw bytes.
void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.label; }

// Makes one change on disk. The ASSERT macros return from the function they stand in, which is why
// this returns void; a failure in here ends this edit and marks the test as failed, but control
// goes back to the caller's loop.
void edit_file(const std::string &dir, const Edit &e)
{
    std::string path = dir + "/" + e.file;
    // This test has to come first: a removal passes null for `from` too, and making a std::string
    // from a null pointer is undefined.
    if (e.to == nullptr) {
        // fs::remove returns false when there was no such file, so a mistyped name fails here and
        // cannot pass for a missing-file case that worked.
        ASSERT_TRUE(fs::remove(path)) << e.file;
        return;
    }
    // An empty `from` would be found at position 0 by the search below and would insert the text
    // in front of the old source, so it is handled apart as a whole-file replacement.
    if (std::string(e.from).empty()) {
        t::write_file(path, e.to);
        return;
    }
    std::string text = t::read_file(path);
    size_t at = text.find(e.from);
    // Guards against a sample that has since been reworded: without a match the shader would stay
    // intact and the case would test nothing. It also keeps npos out of replace, which would
    // throw.
    ASSERT_NE(at, std::string::npos) << e.from << " in " << e.file;
    text.replace(at, strlen(e.from), e.to);
    // Spaces after the last line mean nothing to GLSL, so only the size changes. For the limit
    // cases the text is replaced by itself and then grown to 16777216 bytes, which must be
    // accepted, or to 16777217, which must be refused. The check also keeps the subtraction from
    // wrapping around when the text is already longer.
    if (text.size() < e.size)
        text.append(e.size - text.size(), ' ');
    t::write_file(path, text);
}

// Holds no state: each case builds its own scratch directory in the test body, so cases do not
// depend on one another or on their order.
class ProgbindCheck : public ::testing::TestWithParam<CheckCase> {};

// Copies the samples, applies the edits, runs the tool in the copy and compares what it wrote to
// standard error. The tool is judged from outside only, by its status, its output and the files it
// leaves.
TEST_P(ProgbindCheck, ReportsExactlyTheFindings)
{
    const CheckCase &c = GetParam();
    Scratch s;
    copy_shaders(s.dir);
    // The edits need the copied files to be there and may build on each other. In
    // Es300PairWithAnUnusedAttribute the first writes the ES source, and the second finds "col =
    // vertex_color;" in that new text.
    for (const Edit &e : c.edits)
        edit_file(s.dir, e);
    // Both builds take the same arguments, so a case changes either the table or the shaders
    // without touching the rest of the run.
    std::vector<std::string> argv = {c.misspelled_table ? kMisspelledTool : kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    t::Run r = t::run(argv, s.dir);
    // An EXPECT, so that the line comparison below still runs and shows which finding is behind a
    // wrong status. The tool's own output is attached for the same reason.
    EXPECT_EQ(r.status, c.status) << r.err;
    // Findings belong on standard error, also when the status is 1.
    EXPECT_EQ(r.out, "");
    std::vector<std::string> got = lines_of(r.err);
    if (c.prefix == nullptr) {
        // Compares number, order and text of the lines. For the renamed uniform in circle.frag
        // that means 'radius' first, as listed but inactive, then 'rad', as active but unlisted;
        // the same two lines swapped would fail.
        EXPECT_EQ(got, c.lines) << r.err;
    } else {
        // Here the order is free and further lines are allowed, since one mistake can draw several
        // messages from the compiler.
        for (const std::string &want : c.lines)
            EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want << " in\n" << r.err;
        // rfind with position 0 matches only at the start of the line. With the prefix "solid."
        // both solid.vert and solid.frag pass, while a line about another program, or a usage
        // error starting with "progbind_check:", fails.
        for (const std::string &line : got)
            EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << line;
    }
    // Nothing is written.
    EXPECT_FALSE(t::exists(s.path("shaders.gen.h")));
}

// GLSL 3.30 core and ES 3.00 versions of the solid and smooth programs.
const char kSolidVert330[] = "#version 330 core\n"
                             "in vec4 vertex;\n"
                             "uniform mat4 projection;\n"
                             "void main(void) {\n"
                             "   gl_Position = projection * vertex;\n"
                             "}\n";
// Goes with kSolidVert330: the pair uses vertex, projection and color, the names in solid's table
// row, so it must give no finding. frag_color is an output, neither attribute nor uniform, and
// needs no entry.
const char kSolidFrag330[] = "#version 330 core\n"
                             "uniform vec4 color;\n"
                             "out vec4 frag_color;\n"
                             "void main(void) {\n"
                             "   frag_color = color;\n"
                             "}\n";
// The first line must stay exactly 16 characters long with its line break: the Version300es cases
// pass this array + 16 to get the same source without its #version. Another version line would cut
// the text in the wrong place.
const char kSmoothVert300es[] = "#version 300 es\n"
                                "in vec4 vertex;\n"
                                "in vec4 vertex_color;\n"
                                "uniform mat4 projection;\n"
                                "out vec4 col;\n"
                                "void main(void) {\n"
                                "   col = vertex_color;\n"
                                "   gl_Position = projection * vertex;\n"
                                "}\n";
// Cut at 16 characters like the vertex shader. ES gives fragment shaders no default precision for
// float, so without the precision line col and frag_color would not compile. col has to keep the
// type that the vertex shader writes, as differing types are an error.
const char kSmoothFrag300es[] = "#version 300 es\n"
                                "precision mediump float;\n"
                                "in vec4 col;\n"
                                "out vec4 frag_color;\n"
                                "void main(void) {\n"
                                "   frag_color = col;\n"
                                "}\n";
// The ends of the desktop range: 4.60 with explicit locations, and 1.50
// in the compatibility profile, whose built-ins are ignored.
const char kSolidVert460[] = "#version 460 core\n"
                             "layout(location = 0) in vec4 vertex;\n"
                             "uniform mat4 projection;\n"
                             "void main(void) {\n"
                             "   gl_Position = projection * vertex;\n"
                             "}\n";
// Both stages are 4.60, and the location on frag_color numbers an output, so color is the only
// name here that is looked up in the table.
const char kSolidFrag460[] = "#version 460 core\n"
                             "uniform vec4 color;\n"
                             "layout(location = 0) out vec4 frag_color;\n"
                             "void main(void) {\n"
                             "   frag_color = color;\n"
                             "}\n";
// Used with the sample solid.frag left as it is, so a 1.50 compatibility stage is linked with a
// 1.20 one. Both built-ins feed gl_Position, which keeps them active; the case passes only if
// active names from the language itself are not reported as missing from the table.
const char kSolidVert150Compat[] = "#version 150 compatibility\n"
                                   "in vec4 vertex;\n"
                                   "uniform mat4 projection;\n"
                                   "void main(void) {\n"
                                   "   gl_Position = projection * vertex + gl_ModelViewMatrix[3] * gl_Color.a;\n"
                                   "}\n";
// ES 1.00: beam, whose fragment shader needs a default precision.
const char kBeamFrag100[] = "#version 100\n"
                            "precision mediump float;\n"
                            "uniform vec4 color;\n"
                            "varying vec2 pos;\n"
                            "void main(void) {\n"
                            "   gl_FragColor = vec4(color.rgb, color.a * (1.0 - abs(pos.y)));\n"
                            "}\n";
// The solid pair as an application that prepends "#version 330" and a
// #define ships it.
const char kSolidVertBare[] = "in vec4 vertex;\n"
                              "uniform mat4 projection;\n"
                              "void main(void) {\n"
                              "   gl_Position = projection * vertex;\n"
                              "}\n";
// BRIGHTNESS is defined nowhere in the source. With -D BRIGHTNESS=0.5 the last statement becomes
// color * 0.5; without the option it is an undeclared name and the pair cannot compile.
const char kSolidFragBare[] = "uniform vec4 color;\n"
                              "out vec4 frag_color;\n"
                              "void main(void) {\n"
                              "   frag_color = color * BRIGHTNESS;\n"
                              "}\n";

// A fragment shader with an active sampler of the last type of each run of
// GL's sampler codes (2D rectangle shadow, cube shadow, unsigned buffer,
// unsigned cube array, unsigned 2D multisample array), and an ES one with
// an external image.
const char kSolidFragSamplers[] = "#version 400 core\n"
                                  "uniform vec4 color;\n"
                                  "uniform sampler2DRectShadow rect;\n"
                                  "uniform samplerCubeShadow cube;\n"
                                  "uniform usamplerBuffer buf;\n"
                                  "uniform usamplerCubeArray cubes;\n"
                                  "uniform usampler2DMSArray ms;\n"
                                  "out vec4 frag_color;\n"
                                  "void main(void) {\n"
                                  "   float s = texture(rect, vec3(0.5)) + texture(cube, vec4(0.5));\n"
                                  "   uint u = texelFetch(buf, 0).r + texture(cubes, vec4(0.5)).r"
                                  " + texelFetch(ms, ivec3(0), 0).r;\n"
                                  "   frag_color = color * s * float(u);\n"
                                  "}\n";
// The #extension line must stay ahead of the declarations. Its case also turns beam.vert from
// version 120 to 100, because an ES fragment shader cannot be linked with a desktop vertex shader.
// picture is sampled and so active, yet it needs no table entry.
const char kBeamFragExternal[] = "#version 100\n"
                                 "#extension GL_OES_EGL_image_external : require\n"
                                 "precision mediump float;\n"
                                 "uniform vec4 color;\n"
                                 "uniform samplerExternalOES picture;\n"
                                 "varying vec2 pos;\n"
                                 "void main(void) {\n"
                                 "   gl_FragColor = color * texture2D(picture, pos);\n"
                                 "}\n";
// The solid pair with the compatibility profile's built-ins, no #version.
const char kSolidVertLegacyBare[] = "in vec4 vertex;\n"
                                    "uniform mat4 projection;\n"
                                    "void main(void) {\n"
                                    "   gl_FrontColor = gl_Color;\n"
                                    "   gl_Position = projection * vertex;\n"
                                    "}\n";
// gl_Color read here is the interpolated gl_FrontColor that the vertex shader writes. The core
// profile has neither, so the same two files must fail with version 150 and pass with 150
// compatibility.
const char kSolidFragLegacyBare[] = "uniform vec4 color;\n"
                                    "void main(void) {\n"
                                    "   gl_FragColor = color * gl_Color;\n"
                                    "}\n";
// A name of 1100 characters, longer than glslang's own limit.
const std::string kLongName(1100, 'n');
// Built from kLongName, which must stay defined above it, since objects in one source file are
// initialised in order. The cases keep only c_str() pointers to this string, so it must also
// outlive them, as a constant at namespace scope does.
const std::string kLongUniformDeclaration = "uniform vec4 " + kLongName + ";";
// Replaces the use of color as well as its declaration. Were only the declaration changed, the
// shader would fail to compile and the case would never reach the comparison of names.
const std::string kLongUniformUse = "gl_FragColor = " + kLongName + ";";

// The largest source read: 16 MiB.
const size_t kLargestSource = size_t(16) << 20;

// Each label becomes a test name, so it must be unique and made of letters and digits. Whether a
// name is active depends on use, so many cases edit twice, once at the declaration and once at the
// use: adding "uniform float alpha;" alone would leave alpha inactive and give no finding. The
// pairs of cases around a limit or an option, such as 150 with and without compatibility, use the
// same files, so only the option can explain the different result.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgbindCheck,
    ::testing::Values(
        CheckCase{"SampleShadersAgreeWithTheTable", {}, {}, 0, {}},
        CheckCase{"UniformRenamedInOneShader",
                  {{"circle.frag", "uniform float radius;", "uniform float rad;"},
                   {"circle.frag", "length(pos) - radius", "length(pos) - rad"}},
                  {},
                  1,
                  {"circle.frag: program 'circle': uniform 'radius' is in the table but not active",
                   "circle.frag: program 'circle': uniform 'rad' is active but not in the table"}},
        CheckCase{"NameMisspelledInTheTable",
                  {},
                  {},
                  1,
                  {"circle.frag: program 'circle': uniform 'raduis' is in the table but not active",
                   "circle.frag: program 'circle': uniform 'radius' is active but not in the table"},
                  nullptr,
                  true},
        CheckCase{"AttributeDeclaredButUnused",
                  {{"smooth.vert", "col = vertex_color;", "col = vec4(1.0);"}},
                  {},
                  1,
                  {"smooth.vert: program 'smooth': attribute 'vertex_color' is in the table but not active"}},
        CheckCase{"AttributeUsedButNotInTheTable",
                  {{"solid.vert", "attribute vec4 vertex;", "attribute vec4 vertex;\nattribute vec4 offset;"},
                   {"solid.vert", "projection * vertex", "projection * (vertex + offset)"}},
                  {},
                  1,
                  {"solid.vert: program 'solid': attribute 'offset' is active but not in the table"}},
        CheckCase{"UniformInTheVertexShaderLeftUnused",
                  {{"beam.vert", "(tex_mat * vertex).st", "vertex.st"}},
                  {},
                  1,
                  {"beam.vert: program 'beam': uniform 'tex_mat' is in the table but not active"}},
        CheckCase{"ActiveUniformMissingFromTheTable",
                  {{"solid.frag", "uniform vec4 color;", "uniform vec4 color;\nuniform float alpha;"},
                   {"solid.frag", "gl_FragColor = color;", "gl_FragColor = color * alpha;"}},
                  {},
                  1,
                  {"solid.frag: program 'solid': uniform 'alpha' is active but not in the table"}},
        CheckCase{"SamplerMissingFromTheTableIsFine",
                  {{"font.frag", "uniform sampler2D sampler;", "uniform sampler2D sampler;\nuniform sampler2D glow;"},
                   {"font.frag", "texture2D(sampler, tex).r", "texture2D(sampler, tex).r * texture2D(glow, tex).g"}},
                  {},
                  0,
                  {}},
        CheckCase{"ArrayUniformMatchesItsName",
                  {{"tk.frag", "uniform vec4 c;", "uniform vec4 c[2];"},
                   {"tk.frag", "mix(c, edge", "mix(c[0] + c[1], edge"},
                   {"tk.frag", "uniform vec2 wh;", "uniform vec2 wh;\nuniform float weights[4];"},
                   {"tk.frag", "abs(pos) - wh", "abs(pos) * weights[3] - wh"}},
                  {},
                  1,
                  {"tk.frag: program 'tk': uniform 'weights' is active but not in the table"}},
        CheckCase{"CompileErrorKeepsFileAndLine",
                  {{"solid.frag", "gl_FragColor = color;", "gl_FragColor = colr;"}},
                  {},
                  1,
                  {"solid.frag:4: program 'solid': error: 'colr' : undeclared identifier"},
                  "solid.frag:4: program 'solid': error: "},
        CheckCase{"LinkErrorVaryingReadButNeverWritten",
                  {{"circle.frag", "varying vec2 pos;", "varying vec2 pos;\nvarying float fade;"},
                   {"circle.frag", "color.a * clamp", "color.a * fade * clamp"}},
                  {},
                  1,
                  {"circle.frag: program 'circle': error: varying 'fade' is read but circle.vert has no such output"}},
        CheckCase{"LinkErrorEndsTheComparison",
                  {{"circle.frag", "varying vec2 pos;", "varying vec2 pos;\nvarying float fade;"},
                   {"circle.frag", "color.a * clamp", "color.a * fade * clamp"},
                   {"circle.frag", "length(pos) - radius", "length(pos) - 1.0"}},
                  {},
                  1,
                  {"circle.frag: program 'circle': error: varying 'fade' is read but circle.vert has no such output"}},
        CheckCase{"MissingFile",
                  {{"beam.frag", nullptr, nullptr}},
                  {},
                  1,
                  {"beam.frag: program 'beam': cannot read: No such file or directory"}},
        CheckCase{"SharedVertexShaderMissingFailsBothPrograms",
                  {{"circle.vert", nullptr, nullptr}},
                  {},
                  1,
                  {"circle.vert: program 'circle': cannot read: No such file or directory",
                   "circle.vert: program 'circle_filled': cannot read: No such file or directory"}},
        CheckCase{"DirectoryNamedOnTheCommandLine",
                  {{"nebula.frag", nullptr, nullptr}},
                  {"."},
                  1,
                  {"nebula.frag: program 'nebula': cannot read: No such file or directory"}},
        // A directory that cannot be searched is a wrong command line: one
        // line, not one for every file of the table.
        CheckCase{"DirectoryMistyped",
                  {},
                  {"shaderz"},
                  2,
                  {"progbind_check: cannot read directory 'shaderz': No such file or directory"}},
        CheckCase{"FileGivenAsTheDirectory",
                  {},
                  {"solid.vert"},
                  2,
                  {"progbind_check: cannot read directory 'solid.vert': Not a directory"}},
        CheckCase{"DirectoryBelowAFile",
                  {},
                  {"--", "solid.vert/shaders"},
                  2,
                  {"progbind_check: cannot read directory 'solid.vert/shaders': Not a directory"}},
        CheckCase{"SourcesWithoutVersionGetTheOptions",
                  {{"solid.vert", "", kSolidVertBare}, {"solid.frag", "", kSolidFragBare}},
                  {"--glsl-version=330", "-D", "BRIGHTNESS=0.5"},
                  0,
                  {}},
        CheckCase{"SourcesWithoutVersionGetTheOptionsSpelledTogether",
                  {{"solid.vert", "", kSolidVertBare}, {"solid.frag", "", kSolidFragBare}},
                  {"-DBRIGHTNESS=0.5", "--glsl-version", "330 core"},
                  0,
                  {}},
        CheckCase{"SourcesWithoutVersionAndWithoutTheOptionFail",
                  {{"solid.vert", "", kSolidVertBare}, {"solid.frag", "", kSolidFragBare}},
                  {},
                  1,
                  {},
                  "solid."},
        CheckCase{"Glsl330CorePair", {{"solid.vert", "", kSolidVert330}, {"solid.frag", "", kSolidFrag330}}, {}, 0, {}},
        CheckCase{"Glsl460CorePair", {{"solid.vert", "", kSolidVert460}, {"solid.frag", "", kSolidFrag460}}, {}, 0, {}},
        CheckCase{"Glsl150CompatibilityBuiltinsIgnored", {{"solid.vert", "", kSolidVert150Compat}}, {}, 0, {}},
        CheckCase{"Es300Pair", {{"smooth.vert", "", kSmoothVert300es}, {"smooth.frag", "", kSmoothFrag300es}}, {}, 0, {}},
        CheckCase{"Es300PairWithAnUnusedAttribute",
                  {{"smooth.vert", "", kSmoothVert300es},
                   {"smooth.vert", "col = vertex_color;", "col = vec4(0.5);"},
                   {"smooth.frag", "", kSmoothFrag300es}},
                  {},
                  1,
                  {"smooth.vert: program 'smooth': attribute 'vertex_color' is in the table but not active"}},
        CheckCase{"Es100Fragment", {{"beam.frag", "", kBeamFrag100}}, {}, 0, {}},
        CheckCase{"Es100FragmentWithoutPrecisionFails",
                  {{"beam.frag", "", kBeamFrag100}, {"beam.frag", "precision mediump float;\n", ""}},
                  {},
                  1,
                  {},
                  "beam.frag:"},
        CheckCase{"DefineUsedInAVersionedSource",
                  {{"solid.frag", "gl_FragColor = color;", "gl_FragColor = color * BRIGHTNESS;"}},
                  {"-D", "BRIGHTNESS"},
                  0,
                  {}},
        CheckCase{"Glsl150CoreForSourcesWithoutVersion",
                  {{"solid.vert", "", kSolidVertBare}, {"solid.frag", "", kSolidFragBare}},
                  {"--glsl-version=150 core", "-DBRIGHTNESS=0.5"},
                  0,
                  {}},
        CheckCase{"Es100ForSourcesWithoutVersion",
                  {{"beam.vert", "#version 120\n", ""}, {"beam.frag", "", kBeamFrag100}, {"beam.frag", "#version 100\n", ""}},
                  {"--glsl-version=100"},
                  0,
                  {}},
        CheckCase{"UniformBlockMembersHaveNoLocationOfTheirOwn",
                  {{"solid.vert", "", kSolidVert330},
                   {"solid.frag", "", kSolidFrag330},
                   {"solid.frag", "uniform vec4 color;", "uniform vec4 color;\nuniform Light { vec4 tint; };"},
                   {"solid.frag", "frag_color = color;", "frag_color = color * tint;"}},
                  {},
                  0,
                  {}},
        CheckCase{"UniformMissingFromTheTableInBothShadersIsOneFinding",
                  {{"solid.vert", "uniform mat4 projection;", "uniform mat4 projection;\nuniform float alpha;"},
                   {"solid.vert", "projection * vertex", "projection * vertex * alpha"},
                   {"solid.frag", "uniform vec4 color;", "uniform vec4 color;\nuniform float alpha;"},
                   {"solid.frag", "gl_FragColor = color;", "gl_FragColor = color * alpha;"}},
                  {},
                  1,
                  {"solid.vert: program 'solid': uniform 'alpha' is active but not in the table"}},
        // An active sampler of each kind needs no table entry: the last
        // type of each run of GL's sampler codes among them.
        CheckCase{"SamplersOfEveryKindNeedNoTableEntry",
                  {{"solid.vert", "", kSolidVert330}, {"solid.frag", "", kSolidFragSamplers}},
                  {},
                  0,
                  {}},
        CheckCase{"ExternalSamplerNeedsNoTableEntry",
                  {{"beam.vert", "#version 120\n", "#version 100\n"}, {"beam.frag", "", kBeamFragExternal}},
                  {},
                  0,
                  {}},
        // 150 alone is the core profile, as GLSL says: no gl_Vertex.
        CheckCase{"Version150AloneIsCore",
                  {{"solid.vert", "", kSolidVertLegacyBare}, {"solid.frag", "", kSolidFragLegacyBare}},
                  {"--glsl-version=150"},
                  1,
                  {},
                  "solid."},
        CheckCase{"Version150CompatibilityHasTheBuiltIns",
                  {{"solid.vert", "", kSolidVertLegacyBare}, {"solid.frag", "", kSolidFragLegacyBare}},
                  {"--glsl-version=150 compatibility"},
                  0,
                  {}},
        CheckCase{"Version300esWithoutASpace",
                  {{"smooth.vert", "", kSmoothVert300es + 16}, {"smooth.frag", "", kSmoothFrag300es + 16}},
                  {"--glsl-version=300es"},
                  0,
                  {}},
        CheckCase{"Version300esWithASpace",
                  {{"smooth.vert", "", kSmoothVert300es + 16}, {"smooth.frag", "", kSmoothFrag300es + 16}},
                  {"--glsl-version=300 es"},
                  0,
                  {}},
        // A source's own #version keeps its profile whatever the option says.
        CheckCase{"OwnVersionKeptOverTheOption",
                  {{"smooth.vert", "", kSmoothVert300es}, {"smooth.frag", "", kSmoothFrag300es}},
                  {"--glsl-version=150 compatibility"},
                  0,
                  {}},
        // Inactive in both stages and mentioned in both: the fragment shader.
        CheckCase{"InactiveUniformMentionedInBothShaders",
                  {{"circle.vert", "uniform mat4 projection;", "uniform mat4 projection;\nuniform float radius;"},
                   {"circle.frag", "length(pos) - radius", "length(pos) - 1.0"}},
                  {},
                  1,
                  {"circle.frag: program 'circle': uniform 'radius' is in the table but not active"}},
        // "vcolor" in the vertex shader is not a mention of "color".
        CheckCase{"MentionNeedsAWordBoundaryBefore",
                  {{"solid.frag", "", "#version 120\nvoid main(void) {\n   gl_FragColor = vec4(1.0);\n}\n"},
                   {"solid.vert", "void main(void) {", "// vcolor comes later\nvoid main(void) {"}},
                  {},
                  1,
                  {"solid.frag: program 'solid': uniform 'color' is in the table but not active"}},
        // ... nor "colors" (after).
        CheckCase{"MentionNeedsAWordBoundaryAfter",
                  {{"solid.frag", "", "#version 120\nvoid main(void) {\n   gl_FragColor = vec4(1.0);\n}\n"},
                   {"solid.vert", "void main(void) {", "// colors come later\nvoid main(void) {"}},
                  {},
                  1,
                  {"solid.frag: program 'solid': uniform 'color' is in the table but not active"}},
        // Old Mac line ends: errors on the right line.
        CheckCase{"CrOnlyLineEndsKeepLineNumbers",
                  {{"solid.frag", "", "#version 120\r// flat\runiform vec4 color;\rvoid main(void) {\r"
                                      "   gl_FragColor = colr;\r}\r"}},
                  {},
                  1,
                  {"solid.frag:5: program 'solid': error: 'colr' : undeclared identifier"},
                  "solid.frag:5: program 'solid': error: "},
        CheckCase{"ByteOrderMarkIsNamed",
                  {{"solid.frag", "#version 120", "\xEF\xBB\xBF#version 120"}},
                  {},
                  1,
                  {"solid.frag:1: program 'solid': error: the source starts with a UTF-8 byte-order mark, which GL "
                   "compilers refuse"}},
        CheckCase{"NameLongerThan1024Characters",
                  {{"solid.frag", "uniform vec4 color;", kLongUniformDeclaration.c_str()},
                   {"solid.frag", "gl_FragColor = color;", kLongUniformUse.c_str()}},
                  {},
                  1,
                  {"solid.frag: program 'solid': uniform 'color' is in the table but not active",
                   "solid.frag: program 'solid': uniform '" + kLongName + "' is active but not in the table"}},
        // Struct uniforms: GL names only their members, which a table
        // cannot hold; the struct's own name is never active.
        CheckCase{"StructUniforms",
                  {{"solid.frag", "uniform vec4 color;",
                    "struct Light { vec4 color; float power; };\nuniform Light color;\nuniform Light lamps[2];"},
                   {"solid.frag", "gl_FragColor = color;", "gl_FragColor = color.color * lamps[1].power;"}},
                  {},
                  1,
                  {"solid.frag: program 'solid': uniform 'color' is in the table but not active (a struct: GL gives "
                   "locations to its members only)",
                   "solid.frag: program 'solid': uniform 'color' is an active struct: GL names its members "
                   "('color.color' and the like), which the table cannot hold",
                   "solid.frag: program 'solid': uniform 'lamps' is an active struct: GL names its members "
                   "('lamps[0].color' and the like), which the table cannot hold"}},
        // The vertex stage's code that feeds only a varying the fragment
        // shader never reads is dead.
        CheckCase{"AttributeFeedingAnUnreadVarying",
                  {{"smooth.frag", "gl_FragColor = col;", "gl_FragColor = vec4(1.0);"}},
                  {},
                  1,
                  {"smooth.vert: program 'smooth': attribute 'vertex_color' is in the table but not active"}},
        CheckCase{"VaryingTypesDiffer",
                  {{"circle.frag", "varying vec2 pos;", "varying vec3 pos;"},
                   {"circle.frag", "length(pos)", "length(pos.xy)"}},
                  {},
                  1,
                  {"circle.frag: program 'circle': error: varying 'pos' is vec3 here but vec2 in circle.vert"}},
        CheckCase{"SourceOfTheLargestSize",
                  {{"solid.frag", "gl_FragColor = color;", "gl_FragColor = color;", kLargestSource}},
                  {},
                  0,
                  {}},
        CheckCase{"SourceOneByteLarger",
                  {{"solid.frag", "gl_FragColor = color;", "gl_FragColor = color;", kLargestSource + 1}},
                  {},
                  1,
                  {"solid.frag: program 'solid': cannot read: file is too large for a shader source"}}),
    [](const ::testing::TestParamInfo<CheckCase> &i) { return std::string(i.param.label); });

// A program with several findings, and several programs with findings: one
// line each, programs in table order.
TEST(ProgbindCheckOutput, FindingsOfSeveralProgramsInTableOrder)
{
    // Sound samples lie in the working directory and damaged ones in its subdirectory. A tool that
    // ignored its directory argument would find nothing wrong and fail the test.
    Scratch s;
    copy_shaders(s.dir);
    std::string dir = s.path("shaders");
    fs::create_directory(dir);
    copy_shaders(dir);
    // The file of the later program is damaged first, so the expected order cannot come from the
    // order of the changes.
    fs::remove(dir + "/tk.frag");
    std::string smooth = t::read_file(dir + "/smooth.vert");
    // 19 is the length of "col = vertex_color;" and has to change with that text: a smaller count
    // would leave its tail behind. If the text is not found, replace throws because npos lies past
    // the end, so a reworded sample stops the test here.
    t::write_file(dir + "/smooth.vert", smooth.replace(smooth.find("col = vertex_color;"), 19, "col = vec4(1.0);"));
    // The directory is given relative to the child's working directory and returns in the findings
    // as it was typed, hence "shaders/smooth.vert" below and no absolute path.
    t::Run r = t::run({kTool, "shaders"}, s.dir);
    EXPECT_EQ(r.status, 1);
    // One string for the whole output, so the order of the lines and the final newline count too.
    // The unreadable tk.frag does not keep smooth from being compared.
    EXPECT_EQ(r.err, "shaders/smooth.vert: program 'smooth': attribute 'vertex_color' is in the table but not active\n"
                     "shaders/tk.frag: program 'tk': cannot read: No such file or directory\n");
}

// Puts something other than a regular file in the place of three sources. Each must give one
// finding with its reason and must not stop the tool from going on to the next program.
TEST(ProgbindCheckOutput, UnreadableSourcesAreFindingsNotHangs)
{
    Scratch s;
    copy_shaders(s.dir);
    fs::remove(s.path("solid.frag"));
    // Some systems let a directory be opened for reading and fail only at the read, so the reason
    // expected is the tool's own "not a regular file".
    fs::create_directory(s.path("solid.frag"));
    fs::remove(s.path("beam.frag"));
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here, so the tool has to find out what it is without waiting. The status is asserted
    // because without the FIFO beam.frag would merely be missing.
    ASSERT_EQ(t::run({"/usr/bin/mkfifo", s.path("beam.frag")}, s.dir).status, 0);
    fs::remove(s.path("font.frag"));
    // The target is taken relative to the link's own directory, so the link points to itself and
    // resolving it ends in the system's "Too many levels of symbolic links".
    fs::create_symlink("font.frag", s.path("font.frag"));
    t::RunOptions opts;
    // Bounds the wait for the child, so that a tool stuck on the FIFO ends as a failed test and
    // does not stall the whole suite.
    opts.timeout_seconds = 30;
    t::Run r = t::run({kTool}, s.dir, opts);
    EXPECT_EQ(r.status, 1);
    // The order is solid, font, beam, as in the table, although beam was changed before font
    // above.
    EXPECT_EQ(r.err, "solid.frag: program 'solid': cannot read: not a regular file\n"
                     "font.frag: program 'font': cannot read: Too many levels of symbolic links\n"
                     "beam.frag: program 'beam': cannot read: not a regular file\n");
}

// A directory the user may not search: refused once, with the system's
// reason. One the user may search but not list is read as usual (the
// sources are opened by name).
TEST(ProgbindCheckOutput, DirectoryPermissions)
{
    // Root passes permission checks on directories, so the tool has to run as another user, and
    // only root can switch to one. Under an ordinary account the test is skipped, not failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the tool as uid 65534";
    // `err` is the whole of standard error, line break included; empty means that nothing may be
    // printed.
    struct Case {
        mode_t mode;
        int status;
        std::string err;
    };
    // The directory belongs to root, so the last octal digit decides for uid 65534. In 0600 it is
    // 0: no search permission, one refusal and status 2. In 0111 it is 1: search without listing,
    // which is enough to open files whose names are known, so the samples agree with the table as
    // usual.
    for (const Case &c : {Case{0600, 2, "progbind_check: cannot read directory 'shaders': Permission denied\n"},
                          Case{0111, 0, ""}}) {
        // The trace shows the mode as a decimal number: 384 stands for 0600 and 73 for 0111.
        SCOPED_TRACE(c.mode);
        // A new scratch directory for each mode, since the one from the round before already holds
        // the copied files and a changed mode.
        Scratch s;
        // The copy lies beside the shaders, so the unprivileged user can start it even where the
        // build directory is closed to others.
        std::string tool = t::copy_executable(kTool, s.dir);
        std::string dir = s.path("shaders");
        fs::create_directory(dir);
        copy_shaders(dir);
        // Copied files keep the permissions of their originals. Making each readable by everyone
        // leaves the directory's mode as the only thing that can cause a refusal.
        for (auto &e : fs::directory_iterator(dir))
            ASSERT_EQ(chmod(e.path().c_str(), 0644), 0);
        // chmod sets the mode exactly, whereas the mode of a newly created directory depends on
        // the umask. It comes after the copying and the loop above, which need to write to the
        // directory and list it.
        ASSERT_EQ(chmod(dir.c_str(), c.mode), 0);
        t::RunOptions opts;
        // Applies to the child only; the test itself stays root and can go on working in the
        // closed directory.
        opts.unprivileged = true;
        t::Run r = t::run({tool, "shaders"}, s.dir, opts);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// ---- The command line --------------------------------------------------------

struct UsageCase {
    // Also serves as the test's name, so it must be unique and free of spaces and punctuation.
    const char *label;
    std::vector<std::string> args;
    // Only the part that differs, without the "progbind_check: " in front and the hint after it,
    // which the test adds.
    std::string message;
};

// Must stay in the struct's namespace to be found; it lets failures show the label in place of raw
// bytes.
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.label; }

class ProgbindCheckUsage : public ::testing::TestWithParam<UsageCase> {};

// Each wrong command line must end in one message and the hint to --help, with nothing else said.
// A directory that cannot be searched also gives status 2, but without the hint, so those cases
// stand with the findings above.
TEST_P(ProgbindCheckUsage, WrongCommandLineIsStatus2)
{
    const UsageCase &c = GetParam();
    Scratch s;
    // Sound samples are in place so that the arguments are the only thing wrong. If "-x" were
    // ignored, the tool would find that everything agrees and return 0, which the status check
    // below would catch.
    copy_shaders(s.dir);
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    t::Run r = t::run(argv, s.dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // An exact match, so a second message or a finding printed after the usage error fails the
    // test as well.
    EXPECT_EQ(r.err, "progbind_check: " + c.message + "\nTry 'progbind_check --help' for more information.\n");
}

// The messages quote the argument as typed, even the line break in 'X=1\n#error', which inside a
// source would begin a directive of its own. 99999999999 does not fit in 32 bits and must be
// refused, not wrapped into some other number. '120 core' and '330es' join a known number to a
// profile that it does not have.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgbindCheckUsage,
    ::testing::Values(UsageCase{"UnknownOption", {"-x"}, "unrecognized option '-x'"},
                      UsageCase{"UnknownLongOption", {"--glsl"}, "unrecognized option '--glsl'"},
                      UsageCase{"DefineWithoutName", {"-D"}, "option '-D' requires an argument"},
                      UsageCase{"DefineOfANonIdentifier", {"-D", "2X=1"}, "invalid macro definition '2X=1'"},
                      UsageCase{"VersionWithoutValue", {"--glsl-version"},
                                "option '--glsl-version' requires an argument"},
                      UsageCase{"DefineValueWithLineBreak", {"-D", "X=1\n#error"},
                                "invalid macro definition 'X=1\n#error'"},
                      UsageCase{"UnknownVersion", {"--glsl-version=333"}, "invalid GLSL version '333'"},
                      UsageCase{"VersionNumberTooLong", {"--glsl-version=99999999999"},
                                "invalid GLSL version '99999999999'"},
                      UsageCase{"CoreBefore150", {"--glsl-version=120 core"}, "invalid GLSL version '120 core'"},
                      UsageCase{"EsOfADesktopNumber", {"--glsl-version=330es"}, "invalid GLSL version '330es'"},
                      UsageCase{"TwoDirectories", {".", "."}, "extra operand '.'"}),
    [](const ::testing::TestParamInfo<UsageCase> &i) { return std::string(i.param.label); });

// "--" ends the options: a directory may start with a dash.
TEST(ProgbindCheckUsage, DoubleDashEndsTheOptions)
{
    // The samples exist only in the subdirectory. Had the tool fallen back to its working
    // directory, every file would be missing and the status would be 1, so 0 shows that "-shaders"
    // was read.
    Scratch s;
    fs::create_directory(s.path("-shaders"));
    copy_shaders(s.path("-shaders"));
    // Without the "--" the leading dash would make "-shaders" an option, and the run would end as
    // a wrong command line.
    t::Run r = t::run({kTool, "--", "-shaders"}, s.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

}  // namespace
