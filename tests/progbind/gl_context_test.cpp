// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The context for GoogleTest: failures are test failures.
#include "gl_context.h"

#include <gtest/gtest.h>

#include <EGL/eglext.h>

void gl_context_open(GlContext &gl)
{
    const char *why = gl_context_start(gl);
    ASSERT_EQ(why, nullptr) << why << " (EGL error 0x" << std::hex << eglGetError() << ")";
}

void gl_context_close(GlContext &gl) { EXPECT_TRUE(gl_context_stop(gl)); }
