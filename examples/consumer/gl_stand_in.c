/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Counts what the bindings ask of GL instead of talking to a driver: every
 * program gets the next name, every location the next number. */
#include "opengl_shader.h"

unsigned gl_programs_made, gl_programs_deleted, gl_attributes_found, gl_uniforms_found;

GLuint gl_program_vert_frag(const char *vert_file, const char *frag_file)
{
    (void)vert_file;
    (void)frag_file;
    return ++gl_programs_made;
}

GLint glGetAttribLocation(GLuint program, const GLchar *name)
{
    (void)program;
    (void)name;
    return (GLint)gl_attributes_found++;
}

GLint glGetUniformLocation(GLuint program, const GLchar *name)
{
    (void)program;
    (void)name;
    return (GLint)gl_uniforms_found++;
}

void glDeleteProgram(GLuint program)
{
    if (program != 0)
        gl_programs_deleted++;
}
