// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// A desktop GL context on Mesa's surfaceless EGL platform, current without a
// surface: the GL tests only link and query programs, never draw.
#ifndef GL_CONTEXT_H
#define GL_CONTEXT_H

#include <EGL/egl.h>

struct GlContext {
    EGLDisplay dpy = EGL_NO_DISPLAY;
    EGLContext ctx = EGL_NO_CONTEXT;
};

// Without GoogleTest: start returns why it failed, or null; stop whether
// every step succeeded.
const char *gl_context_start(GlContext &gl);
bool gl_context_stop(GlContext &gl);

// Both report through GoogleTest (gl_context_test.cpp); open fails the test
// fatally.
void gl_context_open(GlContext &gl);
void gl_context_close(GlContext &gl);

#endif
