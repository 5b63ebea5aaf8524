/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Reads, compiles and links a vertex and a fragment shader file; returns the
 * GL program name, or 0 (after printing the info log) on failure. */
#ifndef OPENGL_SHADER_H
#define OPENGL_SHADER_H
#include "opengl.h"
#ifdef __cplusplus
extern "C" {
#endif
GLuint gl_program_vert_frag(const char *vert_file, const char *frag_file);
#ifdef __cplusplus
}
#endif
#endif
