// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// progbind_check against the GL driver (Mesa) on hand-written shader pairs,
// one per construct where a check that reflects each stage on its own goes
// wrong: code that feeds only a varying the fragment shader never reads,
// blocks and locations, type mismatches, uses a compiler folds away, struct
// uniforms, sources without #version, a byte-order mark, CR line ends.
// For each pair the names progbind_check calls active (its table row is
// empty, so each is a line) are exactly the driver's active attributes and
// non-sampler uniforms, a table name it calls inactive is one the driver
// gives -1, and a pair the driver refuses to link is a finding.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opengl_shader.h"

#include "gl_context.h"
#include "gl_sampler.h"

#include "child.h"
#include "shader_table.h"

namespace {

// Supplies one parameterised test. A new case also needs a row of the same name in the shader
// table, because the test takes its file paths and name lists from that row and stops if row_of
// finds none.
struct GlCase {
    // Has to match [a-z_0-9]+, because the patterns that parse progbind_check's lines accept
    // nothing else, and it must be unique because it also becomes the test's name suffix.
    const char *name;        // the table row, and the files' stem
    const char *vert;
    const char *frag;
    // Null means the option is not passed at all, so the sources are judged by their own #version
    // line or the lack of one.
    const char *glsl_version = nullptr;  // progbind_check's --glsl-version
    // Goes into the driver's copies only, so it has to say the same as glsl_version:
    // es300_without_version pairs "300es" with "#version 300 es\n". The newline matters, since the
    // source follows directly.
    const char *prefix = "";             // what the application prepends for the driver
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it a
// failure would show the struct as raw bytes.
void PrintTo(const GlCase &c, std::ostream *os) { *os << c.name; }

using Names = std::set<std::string>;

// Returns a pointer into the table itself, so nothing is to be freed, or nullptr when no row has
// the name.
const Shader *row_of(const std::string &name)
{
    for (int r = 0; r < nshaders; r++)
        if (name == shaders[r].name)
            return &shaders[r];
    return nullptr;
}

// Compares whole names, case included. An empty list gives false, which is how every active name
// of an empty row ends up in driver_active's output.
bool listed(const char *const *list, const std::string &name)
{
    for (int i = 0; i < pb_list_len(list); i++)
        if (name == list[i])
            return true;
    return false;
}

// The driver's active names that the row lacks: "attribute a", "uniform u",
// and "struct s" for a struct uniform whose members it names s.m or s[i].m.
void driver_active(GLuint prog, const Shader &row, Names &out)
{
    // The first pass asks about attributes and the second about uniforms; the two differ only in
    // the enums, the query call and the word put before the name.
    for (int uniforms = 0; uniforms < 2; uniforms++) {
        GLint count = 0, longest = 0;
        glGetProgramiv(prog, uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES, &count);
        glGetProgramiv(prog, uniforms ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
        // The lengths GL reports already count the terminator. The extra byte keeps the buffer
        // non-empty when the program has no names of this kind and longest is 0.
        std::vector<char> buf((size_t)longest + 1);
        for (GLint i = 0; i < count; i++) {
            // Attributes never get a block index, so the -1 set here is what lets them past the
            // block test below. For a uniform, -1 is also GL's answer for one outside any block.
            GLint size = 0, block = -1;
            GLenum type = 0;
            // The block query takes an array of indices, so it needs a variable whose address can
            // be passed.
            GLuint index = (GLuint)i;
            if (uniforms) {
                glGetActiveUniform(prog, index, longest + 1, nullptr, &size, &type, buf.data());
                glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
            } else {
                glGetActiveAttrib(prog, index, longest + 1, nullptr, &size, &type, buf.data());
            }
            // Copied out because the next query overwrites the buffer.
            std::string name = buf.data();
            // Atomic counters, like block members, have no location.
            if (name.rfind("gl_", 0) == 0 || block >= 0 || (uniforms && gl_is_sampler(type)) ||
                type == GL_UNSIGNED_INT_ATOMIC_COUNTER)
                continue;
            // GL reports arrays and struct members with suffixes, while the table and
            // progbind_check use the bare name. "light.color" and "light.power" both become
            // "struct light", once in the set; "lamps[1].color" becomes "struct lamps"; a plain
            // array "a[0]" has no dot and becomes "uniform a". With no suffix, end is npos and
            // substr keeps the whole name.
            size_t end = name.find_first_of("[.");
            std::string base = name.substr(0, end);
            if (end != std::string::npos && name.find('.') != std::string::npos)
                out.insert("struct " + base);
            else if (!listed(uniforms ? row.uniforms : row.attributes, base))
                out.insert((uniforms ? "uniform " : "attribute ") + base);
        }
    }
}

// Each case gets its own context, opened before the body and closed after it, so no GL object or
// error state carries over from one pair to the next.
class CheckAgreesWithDriverOnPairs : public ::testing::TestWithParam<GlCase> {
protected:
    void SetUp() override { gl_context_open(gl_); }
    void TearDown() override { gl_context_close(gl_); }
    GlContext gl_;
};

TEST_P(CheckAgreesWithDriverOnPairs, ActiveListsAndLinkErrors)
{
    const GlCase &c = GetParam();
    // The row is used for both sides of the comparison: its paths place the files, and its lists
    // decide which of the driver's names count as unlisted.
    const Shader *row = row_of(c.name);
    ASSERT_NE(row, nullptr) << "no table row " << c.name;
    t::Scratch s;
    std::string driver_dir = s.path("driver");
    // The driver's copies keep the same relative paths under a directory of their own, so they can
    // differ by the prefix without overwriting what progbind_check reads.
    ASSERT_EQ(mkdir(driver_dir.c_str(), 0755), 0);
    t::write_file(s.path(row->vs_path), c.vert);
    t::write_file(s.path(row->fs_path), c.frag);
    t::write_file(driver_dir + "/" + row->vs_path, std::string(c.prefix) + c.vert);
    t::write_file(driver_dir + "/" + row->fs_path, std::string(c.prefix) + c.frag);

    std::vector<std::string> argv = {PROGBIND_CHECK_GL_CASES};
    if (c.glsl_version != nullptr)
        argv.push_back(std::string("--glsl-version=") + c.glsl_version);
    t::Run r = t::run(argv, s.dir);
    // A status of 1 is accepted along with 0, since these pairs are meant to produce findings. Any
    // other status means the run itself failed and its output cannot be compared.
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    // The command names no row, so the output is filtered down to this pair. The closing quote in
    // the pattern keeps a name from matching a longer one that starts with it.
    std::string mine = "program '" + std::string(c.name) + "': ";
    for (std::string l; std::getline(in, l);)
        if (l.find(mine) != std::string::npos)
            lines.push_back(l);

    // The table's paths are relative, so loading the driver's copies means changing directory.
    // That setting is process-wide, so it is put back before the result is examined and an early
    // return cannot leave later cases in the scratch directory.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(driver_dir.c_str()), 0);
    GLuint prog = gl_program_vert_frag(row->vs_path, row->fs_path);
    ASSERT_EQ(chdir(cwd), 0);

    // With no program there is nothing to query, so the test only asks for at least one error line
    // about this pair and does not compare other findings.
    if (prog == 0) {
        bool error = false;
        for (const std::string &l : lines)
            error = error || l.find(mine + "error: ") != std::string::npos;
        EXPECT_TRUE(error) << "the driver refuses the pair; progbind_check said:\n" << r.err;
        return;
    }
    // Both sets hold "attribute x" or "uniform x" strings, the same form the parsed lines are
    // turned into below, so the two sides compare directly.
    Names driver_inactive, driver_unlisted;
    for (int i = 0; i < pb_list_len(row->attributes); i++)
        if (glGetAttribLocation(prog, row->attributes[i]) == -1)
            driver_inactive.insert(std::string("attribute ") + row->attributes[i]);
    for (int i = 0; i < pb_list_len(row->uniforms); i++)
        if (glGetUniformLocation(prog, row->uniforms[i]) == -1)
            driver_inactive.insert(std::string("uniform ") + row->uniforms[i]);
    driver_active(prog, *row, driver_unlisted);
    // Has to come after the last location and active-name query, driver_active's included.
    glDeleteProgram(prog);
    // Catches a bad enum or index in the queries above, which would otherwise leave default values
    // behind and distort the sets quietly.
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    // Group 1 is the kind, group 2 the name and group 3 the verdict; a trailing remark in brackets
    // is allowed and ignored.
    std::regex finding("[^:]+: program '[a-z_0-9]+': (attribute|uniform) '([A-Za-z_0-9]+)' is "
                       "(in the table but not active|active but not in the table)( \\(.*\\))?");
    // Struct uniforms are reported in a wording of their own, which maps to the "struct x" entries
    // that driver_active makes.
    std::regex structure("[^:]+: program '[a-z_0-9]+': uniform '([A-Za-z_0-9]+)' is an active struct: .*");
    Names inactive, unlisted;
    for (const std::string &l : lines) {
        std::smatch m;
        if (std::regex_match(l, m, structure)) {
            unlisted.insert("struct " + m[1].str());
            continue;
        }
        // The whole line must match, so any other message about this pair fails the test,
        // including an error for a pair that the driver links. The first letter of the verdict
        // then picks the set: "in the table but not active" starts with i, "active but not in the
        // table" with a.
        ASSERT_TRUE(std::regex_match(l, m, finding)) << l;
        (m[3].str()[0] == 'i' ? inactive : unlisted).insert(m[1].str() + " " + m[2].str());
    }
    // Sets ignore order and repeats, so a name progbind_check reports twice still agrees with the
    // driver.
    EXPECT_EQ(inactive, driver_inactive) << r.err;
    EXPECT_EQ(unlisted, driver_unlisted) << r.err;
}

// In dead_varying, for example, colour feeds only v_colour, which the fragment shader does not
// read, so with an empty row the unlisted names should be "attribute vertex" and "uniform tint".
// The lambda at the end names each test after its case instead of a number.
INSTANTIATE_TEST_SUITE_P(
    Pairs, CheckAgreesWithDriverOnPairs,
    ::testing::Values(
        // A shared vertex shader passes a colour on; this fragment shader
        // never reads it.
        GlCase{"dead_varying",
               "attribute vec4 vertex;\nattribute vec4 colour;\nvarying vec4 v_colour;\n"
               "void main() {\n  v_colour = colour;\n  gl_Position = vertex;\n}\n",
               "varying vec4 v_colour;\nuniform vec4 tint;\nvoid main() {\n  gl_FragColor = tint;\n}\n"},
        GlCase{"uniform_feeds_dead_varying",
               "attribute vec4 vertex;\nattribute vec2 uv_in;\nuniform vec2 uv_scale;\nuniform mat4 mvp;\n"
               "varying vec2 uv;\nvoid main() {\n  uv = uv_in * uv_scale;\n  gl_Position = mvp * vertex;\n}\n",
               "varying vec2 uv;\nuniform vec4 tint;\nvoid main() {\n  gl_FragColor = tint;\n}\n"},
        GlCase{"block_instances_differ",
               "#version 150\nin vec4 vertex;\nin vec4 colour;\nout Data { vec4 c; } vs_out;\n"
               "void main() {\n  vs_out.c = colour;\n  gl_Position = vertex;\n}\n",
               "#version 150\nin Data { vec4 c; } fs_in;\nout vec4 frag;\nvoid main() {\n  frag = fs_in.c;\n}\n"},
        GlCase{"block_names_differ",
               "#version 150\nin vec4 vertex;\nout DataA { vec4 c; } io;\n"
               "void main() {\n  io.c = vertex;\n  gl_Position = vertex;\n}\n",
               "#version 150\nin DataB { vec4 c; } io;\nout vec4 frag;\nvoid main() {\n  frag = io.c;\n}\n"},
        GlCase{"location_varyings",
               "#version 410 core\nlayout(location = 0) in vec4 vertex;\nlayout(location = 1) in vec4 colour;\n"
               "layout(location = 2) in vec4 spare;\nlayout(location = 2) out vec4 shade;\n"
               "layout(location = 3) out vec4 other;\n"
               "void main() {\n  shade = colour;\n  other = spare;\n  gl_Position = vertex;\n}\n",
               "#version 410 core\nlayout(location = 2) in vec4 tone;\nout vec4 frag;\n"
               "void main() {\n  frag = tone;\n}\n"},
        GlCase{"varying_type_mismatch",
               "#version 150\nin vec4 vertex;\nout vec3 v;\nvoid main() {\n  v = vertex.xyz;\n  gl_Position = vertex;\n}\n",
               "#version 150\nin vec2 v;\nout vec4 frag;\nvoid main() {\n  frag = vec4(v, 0.0, 1.0);\n}\n"},
        GlCase{"uniform_type_mismatch",
               "#version 150\nin vec4 vertex;\nuniform vec4 tint;\nvoid main() {\n  gl_Position = vertex * tint;\n}\n",
               "#version 150\nuniform vec3 tint;\nout vec4 frag;\nvoid main() {\n  frag = vec4(tint, 1.0);\n}\n"},
        GlCase{"folded_uses",
               "attribute vec4 vertex;\nattribute vec4 ignored;\nuniform float scale;\nuniform float never;\n"
               "uniform float kept;\nfloat twice(float x) {\n  return 2.0 * x;\n}\n"
               "void main() {\n  vec4 p = vertex * scale;\n  float dropped = twice(never) + ignored.x;\n"
               "  if (false)\n    p += vec4(never);\n  const bool off = false;\n  if (off)\n    p.x += kept;\n"
               "  p.y += kept;\n  p.z += scale * 0.0 + kept * 0.0;\n  gl_Position = p;\n}\n",
               "uniform vec4 tint;\nuniform float k;\nuniform float zeroed;\nvoid main() {\n  vec4 c = tint;\n"
               "  if (false)\n    c += vec4(k);\n  float unused = k * 2.0;\n  gl_FragColor = c * (zeroed * 0.0 + 1.0);\n}\n"},
        GlCase{"struct_uniforms",
               "attribute vec4 vertex;\nuniform mat4 mvp;\nvoid main() {\n  gl_Position = mvp * vertex;\n}\n",
               "struct Light {\n  vec3 color;\n  float power;\n};\nuniform Light light;\nuniform Light lamps[2];\n"
               "void main() {\n  gl_FragColor = vec4(light.color * light.power + lamps[1].color, 1.0);\n}\n"},
        GlCase{"compat_without_version",
               "in vec4 vertex;\nin vec4 spare;\nvoid main() {\n  gl_TexCoord[0] = gl_MultiTexCoord0 + spare;\n"
               "  gl_FrontColor = gl_Color;\n  gl_Position = gl_ModelViewProjectionMatrix * vertex;\n}\n",
               "void main() {\n  gl_FragColor = gl_Color;\n}\n", "150 compatibility",
               "#version 150 compatibility\n"},
        GlCase{"es300_without_version",
               "in vec4 vertex;\nin vec4 colour;\nuniform mat4 mvp;\nout vec4 shade;\n"
               "void main() {\n  shade = colour;\n  gl_Position = mvp * vertex;\n}\n",
               "precision mediump float;\nin vec4 shade;\nout vec4 frag;\nvoid main() {\n  frag = shade;\n}\n",
               "300es", "#version 300 es\n"},
        GlCase{"ubo_extension_on_110",
               "#version 110\n#extension GL_ARB_uniform_buffer_object : require\nattribute vec4 vertex;\n"
               "uniform Matrices {\n  mat4 mvp;\n};\nuniform float scale;\n"
               "void main() {\n  gl_Position = mvp * vertex * scale;\n}\n",
               "#version 110\nuniform vec4 tint;\nvoid main() {\n  gl_FragColor = tint;\n}\n"},
        GlCase{"byte_order_mark",
               "\xEF\xBB\xBF"
               "attribute vec4 vertex;\nuniform mat4 mvp;\nvoid main() {\n  gl_Position = mvp * vertex;\n}\n",
               "uniform vec4 tint;\nvoid main() {\n  gl_FragColor = tint;\n}\n"},
        GlCase{"cr_line_ends",
               "// positions only\rattribute vec4 vertex;\runiform mat4 mvp;\r"
               "void main() {\r  gl_Position = mvp * vertex; // placed\r}\r",
               "// flat colour\runiform vec4 tint;\rvoid main() {\r  gl_FragColor = tint;\r}\r"},
        GlCase{"varying_unwritten_110",
               "attribute vec4 vertex;\nvarying vec4 v;\nvoid main() {\n  gl_Position = vertex;\n}\n",
               "varying vec4 v;\nvoid main() {\n  gl_FragColor = v;\n}\n"},
        // The unwritten input's value is undefined, and newer drivers drop
        // what only combines with it: tint reaches the output on its own.
        GlCase{"varying_undeclared_150",
               "#version 150\nin vec4 vertex;\nvoid main() {\n  gl_Position = vertex;\n}\n",
               "#version 150\nin vec4 v;\nuniform vec4 tint;\nout vec4 frag;\nvoid main() {\n  frag = vec4(v.x, tint.yzw);\n}\n"},
        GlCase{"atomic_counter",
               "#version 420 core\nin vec4 vertex;\nvoid main() {\n  gl_Position = vertex;\n}\n",
               "#version 420 core\nlayout(binding = 0, offset = 0) uniform atomic_uint hits;\nuniform vec4 tint;\n"
               "out vec4 frag;\nvoid main() {\n  frag = tint * float(atomicCounterIncrement(hits));\n}\n"},
        // Built-in varyings stay live though the fragment shader reads
        // only gl_Color.
        GlCase{"builtin_varyings",
               "attribute vec4 vertex;\nattribute vec4 colour;\nattribute vec4 coord;\nattribute vec4 back;\n"
               "void main() {\n  gl_FrontColor = colour;\n  gl_BackColor = back;\n  gl_TexCoord[0] = coord;\n"
               "  gl_Position = vertex;\n}\n",
               "void main() {\n  gl_FragColor = gl_Color;\n}\n"}),
    [](const ::testing::TestParamInfo<GlCase> &i) { return std::string(i.param.name); });

}  // namespace
