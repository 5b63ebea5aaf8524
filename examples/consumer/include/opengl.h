/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Stand-in for the application's GL header: the types and the three GL
 * functions the generated bindings call, which gl_stand_in.c fakes. */
#ifndef OPENGL_H
#define OPENGL_H
typedef unsigned int GLuint;
typedef int GLint;
typedef char GLchar;
#ifdef __cplusplus
extern "C" {
#endif
GLint glGetAttribLocation(GLuint program, const GLchar *name);
GLint glGetUniformLocation(GLuint program, const GLchar *name);
void glDeleteProgram(GLuint program);
#ifdef __cplusplus
}
#endif
#endif
