// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The generated bindings on a real GL driver (Mesa's software renderer through
// EGL, without a window system or a GPU):
// every program links, every location in the aggregate is the one GL reports
// for that name, and unloading deletes the programs and clears the aggregate.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// First, so that GL's headers are seen with the application's settings.
extern "C" {
#include "shaders.gen.h"
}

#include "gl_context.h"

namespace {

enum Kind { ATTRIB, UNIFORM };

struct Slot {
    const char *program;
    const GLuint *handle;
    const GLuint *location;
    Kind kind;
    const char *name;
};

#define A(prog, n) Slot{#prog, &shaders.prog.program, &shaders.prog.n, ATTRIB, #n}
#define U(prog, n) Slot{#prog, &shaders.prog.program, &shaders.prog.n, UNIFORM, #n}

// Every attribute and uniform of the application's programs, written out
// independently of the generator's table.
const std::vector<Slot> kSlots = {
    A(circle, vertex), U(circle, projection), U(circle, color), U(circle, radius),
    A(circle_filled, vertex), U(circle_filled, projection), U(circle_filled, color), U(circle_filled, radius),
    A(solid, vertex), U(solid, projection), U(solid, color),
    A(smooth, vertex), A(smooth, vertex_color), U(smooth, projection),
    A(texture, vertex), U(texture, projection), U(texture, color), U(texture, tex_mat),
    A(texture_interpolate, vertex), U(texture_interpolate, projection), U(texture_interpolate, color),
    U(texture_interpolate, tex_mat), U(texture_interpolate, sampler1), U(texture_interpolate, sampler2),
    U(texture_interpolate, inter),
    A(nebula, vertex), U(nebula, projection), U(nebula, color), U(nebula, center), U(nebula, radius),
    A(stars, vertex), A(stars, brightness), U(stars, projection), U(stars, star_xy), U(stars, wh), U(stars, xy),
    A(font, vertex), A(font, tex_coord), U(font, projection), U(font, color),
    A(beam, vertex), U(beam, projection), U(beam, color), U(beam, tex_mat),
    A(tk, vertex), U(tk, projection), U(tk, c), U(tk, dc), U(tk, lc), U(tk, oc), U(tk, wh), U(tk, corner_radius),
};

const std::vector<std::pair<const char *, const GLuint *>> kPrograms = {
    {"circle", &shaders.circle.program}, {"circle_filled", &shaders.circle_filled.program},
    {"solid", &shaders.solid.program},   {"smooth", &shaders.smooth.program},
    {"texture", &shaders.texture.program}, {"texture_interpolate", &shaders.texture_interpolate.program},
    {"nebula", &shaders.nebula.program}, {"stars", &shaders.stars.program},
    {"font", &shaders.font.program},     {"beam", &shaders.beam.program},
    {"tk", &shaders.tk.program},
};

class GlBindings : public ::testing::Test {
protected:
    void SetUp() override { gl_context_open(gl_); }
    void TearDown() override { gl_context_close(gl_); }
    GlContext gl_;
};

// Program by program in table order: the handle, then the attributes and
// the uniforms in the order listed, and nothing else.
TEST_F(GlBindings, AggregateHoldsExactlyTheListedMembers)
{
    const GLuint *next = reinterpret_cast<const GLuint *>(&shaders);
    size_t slot = 0;
    for (auto &p : kPrograms) {
        EXPECT_EQ(p.second, next++) << p.first << ".program";
        for (; slot < kSlots.size() && kSlots[slot].handle == p.second; slot++)
            EXPECT_EQ(kSlots[slot].location, next++) << p.first << "." << kSlots[slot].name;
    }
    EXPECT_EQ(slot, kSlots.size());
    EXPECT_EQ(sizeof(Shaders), (kSlots.size() + kPrograms.size()) * sizeof(GLuint));
}

TEST_F(GlBindings, LoadLinksEveryProgramAndFindsEveryLocation)
{
    shaders_load();
    ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    for (auto &p : kPrograms) {
        ASSERT_NE(*p.second, 0u) << p.first << " did not link";
        GLint linked = GL_FALSE;
        glGetProgramiv(*p.second, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << p.first;
    }
    for (const Slot &s : kSlots) {
        GLint expected = s.kind == ATTRIB ? glGetAttribLocation(*s.handle, s.name)
                                          : glGetUniformLocation(*s.handle, s.name);
        EXPECT_NE(expected, -1) << s.program << "." << s.name << " is not active in its shader";
        EXPECT_NE((GLint)*s.location, -1) << s.program << "." << s.name;
        EXPECT_EQ((GLint)*s.location, expected) << s.program << "." << s.name;
    }
    shaders_unload();
}

TEST_F(GlBindings, UnloadDeletesEveryProgramAndClearsTheAggregate)
{
    shaders_load();
    std::vector<GLuint> handles;
    for (auto &p : kPrograms)
        handles.push_back(*p.second);
    shaders_unload();
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
    for (size_t i = 0; i < handles.size(); i++)
        EXPECT_EQ(glIsProgram(handles[i]), GL_FALSE) << kPrograms[i].first;
    Shaders zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&shaders, &zero, sizeof zero), 0);
}

}  // namespace
