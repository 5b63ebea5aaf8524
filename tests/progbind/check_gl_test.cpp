// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// progbind_check against a real GL driver (Mesa): on the sample shaders and
// on variants of them, every table name it calls inactive gets location -1
// and every other one a location, and the names it calls active but missing
// from the table are exactly the driver's active attributes and non-sampler
// uniforms that the table lacks. Programs are built by the GL test's own
// gl_program_vert_frag, reading from the working directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opengl_shader.h"

#include "gl_active_list.h"
#include "gl_context.h"
#include "gl_sampler.h"

#include "child.h"
#include "shader_table.h"

namespace fs = std::filesystem;

namespace {

// "program kind name", as both sides are collected.
using Names = std::set<std::string>;

struct Variant {
    const char *label;
    // file, then its text replacing `from` (whole file when `from` is empty)
    std::vector<std::vector<const char *>> edits;
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.label; }

void make_variant(const std::string &dir, const Variant &v)
{
    for (auto &e : fs::directory_iterator(SHADERS_DIR))
        if (e.path().extension() != ".license")
            fs::copy_file(e.path(), dir + "/" + e.path().filename().string());
    for (const auto &e : v.edits) {
        std::string path = dir + "/" + e[0];
        std::string from = e[1];
        if (from.empty()) {
            t::write_file(path, e[2]);
            continue;
        }
        std::string text = t::read_file(path);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        t::write_file(path, text.replace(at, from.size(), e[2]));
    }
}

// progbind_check's findings, as the names it calls inactive and the names
// it calls active but missing from the table. Any other line fails.
void check_findings(const std::string &dir, Names &inactive, Names &unlisted)
{
    t::Run r = t::run({PROGBIND_CHECK}, dir);
    ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
    std::regex line("[^:]+: program '([a-z_0-9]+)': (attribute|uniform) '([A-Za-z_0-9]+)' is "
                    "(in the table but not active|active but not in the table)");
    std::istringstream in(r.err);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        std::string key = m[1].str() + " " + m[2].str() + " " + m[3].str();
        (m[4].str()[0] == 'i' ? inactive : unlisted).insert(key);
    }
}

bool in_list(const char *const *list, const std::string &name)
{
    for (int i = 0; i < pb_list_len(list); i++)
        if (name == list[i])
            return true;
    return false;
}

// The driver's active attributes (uniforms) of a program that the row lacks.
void driver_unlisted(GLuint prog, const Shader &row, bool uniforms, Names &out)
{
    for (const GlActive &active : gl_active_list(prog, uniforms)) {
        std::string name = active.name.substr(0, active.name.find('['));
        if (name.rfind("gl_", 0) == 0 || (uniforms && gl_is_sampler(active.type)))
            continue;
        if (!in_list(uniforms ? row.uniforms : row.attributes, name))
            out.insert(std::string(row.name) + (uniforms ? " uniform " : " attribute ") + name);
    }
}

class CheckAgreesWithDriver : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override { gl_context_open(gl_); }
    void TearDown() override { gl_context_close(gl_); }
    GlContext gl_;
};

TEST_P(CheckAgreesWithDriver, OnEveryTableName)
{
    t::Scratch s;
    make_variant(s.dir, GetParam());
    Names inactive, unlisted;
    check_findings(s.dir, inactive, unlisted);
    // Every variant but the samples breaks something: the check must say so.
    EXPECT_EQ(inactive.empty() && unlisted.empty(), GetParam().edits.empty());

    // gl_program_vert_frag reads from the working directory.
    std::string here = fs::current_path().string();
    ASSERT_EQ(chdir(s.dir.c_str()), 0);
    Names driver_inactive, driver_unlisted_names;
    for (int r = 0; r < nshaders; r++) {
        const Shader &row = shaders[r];
        GLuint prog = gl_program_vert_frag(row.vs_path, row.fs_path);
        EXPECT_NE(prog, 0u) << row.name << " does not link on the driver";
        if (prog == 0)
            continue;
        for (int i = 0; i < pb_list_len(row.attributes); i++)
            if (glGetAttribLocation(prog, row.attributes[i]) == -1)
                driver_inactive.insert(std::string(row.name) + " attribute " + row.attributes[i]);
        for (int i = 0; i < pb_list_len(row.uniforms); i++)
            if (glGetUniformLocation(prog, row.uniforms[i]) == -1)
                driver_inactive.insert(std::string(row.name) + " uniform " + row.uniforms[i]);
        driver_unlisted(prog, row, false, driver_unlisted_names);
        driver_unlisted(prog, row, true, driver_unlisted_names);
        glDeleteProgram(prog);
    }
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    ASSERT_EQ(chdir(here.c_str()), 0);
    EXPECT_EQ(inactive, driver_inactive);
    EXPECT_EQ(unlisted, driver_unlisted_names);
}

const char kSolidVert330[] = "#version 330 core\nin vec4 vertex;\nin vec4 offset;\nuniform mat4 projection;\n"
                             "void main(void) {\n   gl_Position = projection * (vertex + offset);\n}\n";
const char kSolidFrag330[] = "#version 330 core\nuniform vec4 color;\nuniform float unused;\nout vec4 frag;\n"
                             "void main(void) {\n   frag = color;\n}\n";
const char kSmoothVert300es[] = "#version 300 es\nin vec4 vertex;\nin vec4 vertex_color;\nuniform mat4 projection;\n"
                                "out vec4 col;\nvoid main(void) {\n   col = vec4(1.0);\n"
                                "   gl_Position = projection * vertex;\n}\n";
const char kSmoothFrag300es[] = "#version 300 es\nprecision mediump float;\nin vec4 col;\nout vec4 frag;\n"
                                "void main(void) {\n   frag = col;\n}\n";

INSTANTIATE_TEST_SUITE_P(
    Variants, CheckAgreesWithDriver,
    ::testing::Values(
        Variant{"SampleShaders", {}},
        Variant{"UniformRenamed",
                {{"circle.frag", "uniform float radius;", "uniform float rad;"},
                 {"circle.frag", "length(pos) - radius", "length(pos) - rad"}}},
        Variant{"AttributeUnused", {{"smooth.vert", "col = vertex_color;", "col = vec4(1.0);"}}},
        Variant{"VertexUniformUnused", {{"beam.vert", "(tex_mat * vertex).st", "vertex.st"}}},
        Variant{"UniformAdded",
                {{"solid.frag", "uniform vec4 color;", "uniform vec4 color;\nuniform float alpha;"},
                 {"solid.frag", "gl_FragColor = color;", "gl_FragColor = color * alpha;"}}},
        Variant{"ArrayUniforms",
                {{"tk.frag", "uniform vec4 c;", "uniform vec4 c[2];"},
                 {"tk.frag", "mix(c, edge", "mix(c[0] + c[1], edge"},
                 {"tk.frag", "uniform vec2 wh;", "uniform vec2 wh;\nuniform float weights[4];"},
                 {"tk.frag", "abs(pos) - wh", "abs(pos) * weights[3] - wh"}}},
        Variant{"UniformDeclaredButUnused", {{"nebula.frag", "/ radius", "/ 2.0"}}},
        Variant{"Glsl330CorePair", {{"solid.vert", "", kSolidVert330}, {"solid.frag", "", kSolidFrag330}}},
        Variant{"Es300Pair", {{"smooth.vert", "", kSmoothVert300es}, {"smooth.frag", "", kSmoothFrag300es}}}),
    [](const ::testing::TestParamInfo<Variant> &i) { return std::string(i.param.label); });

}  // namespace
