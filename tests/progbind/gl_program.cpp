// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The application's gl_program_vert_frag, as the generated shaders_load()
// calls it: shader files are read from the test's GLSL directory.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "opengl_shader.h"

// Turns a vertex and a fragment shader file into a linked GL program, or prints the reason to
// stderr and returns 0. compile() reads one file below GLSL_DIR and hands back a shader object,
// and gl_program_vert_frag() links two of them. A GL context must be current, and the caller has
// to delete the returned program.
static GLuint compile(GLenum type, const char *file)
{
    std::ifstream in(std::string(GLSL_DIR) + "/" + file, std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot read\n", file);
        return 0;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    const char *src = text.c_str();
    GLuint sh = glCreateShader(type);
    glShaderSource(sh, 1, &src, nullptr);
    glCompileShader(sh);
    GLint ok = GL_FALSE;
    glGetShaderiv(sh, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint len = 0;
        glGetShaderiv(sh, GL_INFO_LOG_LENGTH, &len);
        // The extra zero byte keeps the buffer a valid string even when the log length is 0.
        std::vector<char> log((size_t)len + 1);
        glGetShaderInfoLog(sh, len, nullptr, log.data());
        fprintf(stderr, "%s: %s\n", file, log.data());
        glDeleteShader(sh);
        return 0;
    }
    return sh;
}

extern "C" GLuint gl_program_vert_frag(const char *vert_file, const char *frag_file)
{
    GLuint vs = compile(GL_VERTEX_SHADER, vert_file);
    GLuint fs = compile(GL_FRAGMENT_SHADER, frag_file);
    // Both files are compiled before this test, so one call reports errors in both. glDeleteShader
    // ignores 0.
    if (vs == 0 || fs == 0) {
        glDeleteShader(vs);
        glDeleteShader(fs);
        return 0;
    }
    GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    glLinkProgram(prog);
    // Deleting an attached shader only marks it: it goes away with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = GL_FALSE;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        GLint len = 0;
        glGetProgramiv(prog, GL_INFO_LOG_LENGTH, &len);
        std::vector<char> log((size_t)len + 1);
        glGetProgramInfoLog(prog, len, nullptr, log.data());
        fprintf(stderr, "%s + %s: %s\n", vert_file, frag_file, log.data());
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}
