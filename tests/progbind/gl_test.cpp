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

#include <EGL/egl.h>
#include <EGL/eglext.h>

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

// A desktop GL context on Mesa's surfaceless platform, current without a
// surface: the programs are only linked and queried, never drawn.
class GlBindings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The same renderer on every machine, whatever GPU it has.
        ASSERT_EQ(setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1), 0);
        const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        ASSERT_NE(client, nullptr) << "EGL has no client extensions";
        ASSERT_NE(std::string(client).find("EGL_MESA_platform_surfaceless"), std::string::npos)
            << "Mesa's surfaceless EGL platform is missing: " << client;
        dpy_ = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        ASSERT_NE(dpy_, EGL_NO_DISPLAY);
        ASSERT_TRUE(eglInitialize(dpy_, nullptr, nullptr)) << "eglInitialize: 0x" << std::hex << eglGetError();
        ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
        ctx_ = eglCreateContext(dpy_, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
        ASSERT_NE(ctx_, EGL_NO_CONTEXT) << "eglCreateContext: 0x" << std::hex << eglGetError();
        ASSERT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx_))
            << "eglMakeCurrent: 0x" << std::hex << eglGetError();
    }
    void TearDown() override
    {
        if (dpy_ == EGL_NO_DISPLAY)
            return;
        EXPECT_TRUE(eglMakeCurrent(dpy_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        if (ctx_ != EGL_NO_CONTEXT) {
            EXPECT_TRUE(eglDestroyContext(dpy_, ctx_));
        }
        EXPECT_TRUE(eglTerminate(dpy_));
    }
    EGLDisplay dpy_ = EGL_NO_DISPLAY;
    EGLContext ctx_ = EGL_NO_CONTEXT;
};

TEST_F(GlBindings, AggregateHoldsExactlyTheListedMembers)
{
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
