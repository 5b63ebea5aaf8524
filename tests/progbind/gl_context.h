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

// Both report through GoogleTest; open fails the test fatally.
void gl_context_open(GlContext &gl);
void gl_context_close(GlContext &gl);

#endif
