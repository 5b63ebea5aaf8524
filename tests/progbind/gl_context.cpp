// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "gl_context.h"

#include <EGL/eglext.h>
#include <cstdlib>
#include <string>

// Starts and stops a desktop GL context that needs no window, for callers that link and query
// programs. Starting stores each handle in the caller's struct as it is obtained and returns a
// message at the first step that fails, so a stop after a partial start still finds what there is
// to release. Stopping resets the struct, which makes a second stop do nothing and return true.
const char *gl_context_start(GlContext &gl)
{
    // The same renderer on every machine, whatever GPU it has.
    if (setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1) != 0)
        return "cannot set LIBGL_ALWAYS_SOFTWARE";
    const char *client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (client == nullptr)
        return "EGL has no client extensions";
    if (std::string(client).find("EGL_MESA_platform_surfaceless") == std::string::npos)
        return "Mesa's surfaceless EGL platform is missing";
    gl.dpy = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (gl.dpy == EGL_NO_DISPLAY)
        return "eglGetPlatformDisplay failed";
    if (!eglInitialize(gl.dpy, nullptr, nullptr))
        return "eglInitialize failed";
    if (!eglBindAPI(EGL_OPENGL_API))
        return "eglBindAPI failed";
    gl.ctx = eglCreateContext(gl.dpy, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    if (gl.ctx == EGL_NO_CONTEXT)
        return "eglCreateContext failed";
    if (!eglMakeCurrent(gl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, gl.ctx))
        return "eglMakeCurrent failed";
    return nullptr;
}

bool gl_context_stop(GlContext &gl)
{
    if (gl.dpy == EGL_NO_DISPLAY)
        return true;
    bool ok = eglMakeCurrent(gl.dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    // The call stands left of && so that it runs even when an earlier step failed; ok, once false,
    // stays false.
    if (gl.ctx != EGL_NO_CONTEXT)
        ok = eglDestroyContext(gl.dpy, gl.ctx) && ok;
    ok = eglTerminate(gl.dpy) && ok;
    gl.dpy = EGL_NO_DISPLAY;
    gl.ctx = EGL_NO_CONTEXT;
    return ok;
}
