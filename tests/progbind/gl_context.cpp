// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "gl_context.h"

#include <gtest/gtest.h>

#include <EGL/eglext.h>
#include <cstdlib>
#include <string>

void gl_context_open(GlContext &gl)
{
    // The same renderer on every machine, whatever GPU it has.
    ASSERT_EQ(setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1), 0);
    const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    ASSERT_NE(client, nullptr) << "EGL has no client extensions";
    ASSERT_NE(std::string(client).find("EGL_MESA_platform_surfaceless"), std::string::npos)
        << "Mesa's surfaceless EGL platform is missing: " << client;
    gl.dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(gl.dpy, EGL_NO_DISPLAY);
    ASSERT_TRUE(eglInitialize(gl.dpy, nullptr, nullptr)) << "eglInitialize: 0x" << std::hex << eglGetError();
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_API));
    gl.ctx = eglCreateContext(gl.dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    ASSERT_NE(gl.ctx, EGL_NO_CONTEXT) << "eglCreateContext: 0x" << std::hex << eglGetError();
    ASSERT_TRUE(eglMakeCurrent(gl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.ctx))
        << "eglMakeCurrent: 0x" << std::hex << eglGetError();
}

void gl_context_close(GlContext &gl)
{
    if (gl.dpy == EGL_NO_DISPLAY)
        return;
    EXPECT_TRUE(eglMakeCurrent(gl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    if (gl.ctx != EGL_NO_CONTEXT) {
        EXPECT_TRUE(eglDestroyContext(gl.dpy, gl.ctx));
    }
    EXPECT_TRUE(eglTerminate(gl.dpy));
    gl.dpy = EGL_NO_DISPLAY;
    gl.ctx = EGL_NO_CONTEXT;
}
