// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// progbind_gl_active VERT FRAG [VERT FRAG]...: links each pair of shader
// files (paths relative to the working directory) on Mesa's software
// renderer and prints, under a line "program VERT FRAG linked" (or
// "refused", with the driver's log on stderr, when the pair does not compile
// or link), the program's active attributes and uniforms as the driver names
// them, one "attribute NAME" or "uniform NAME sampler|block|other" line each
// (block: a member of a uniform block), in the driver's order. Exit status
// 1 when a pair is refused, 2 on a wrong command line or no context.
// The real-shader check and the GL tests take the driver's answer from it.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "opengl_shader.h"

#include "gl_active_list.h"
#include "gl_context.h"
#include "gl_sampler.h"

static int print_pair(const char *vert, const char *frag)
{
    GLuint prog = gl_program_vert_frag(vert, frag);
    if (printf("program %s %s %s\n", vert, frag, prog == 0 ? "refused" : "linked") < 0)
        return 2;
    if (prog == 0)
        return 1;
    for (int uniforms = 0; uniforms < 2; uniforms++) {
        std::vector<GlActive> list = gl_active_list(prog, uniforms != 0);
        for (size_t i = 0; i < list.size(); i++) {
            GLuint index = (GLuint)i;
            GLint block = -1;
            if (uniforms) {
                glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_BLOCK_INDEX, &block);
                printf("uniform %s %s\n", list[i].name.c_str(),
                       block >= 0 ? "block" : gl_is_sampler(list[i].type) ? "sampler" : "other");
            } else {
                printf("attribute %s\n", list[i].name.c_str());
            }
        }
    }
    glDeleteProgram(prog);
    return glGetError() == GL_NO_ERROR ? 0 : 2;
}

int main(int argc, char *argv[])
{
    if (argc < 3 || argc % 2 != 1) {
        fprintf(stderr, "usage: progbind_gl_active VERT FRAG [VERT FRAG]...\n");
        return 2;
    }
    GlContext gl;
    const char *why = gl_context_start(gl);
    if (why != nullptr) {
        fprintf(stderr, "progbind_gl_active: %s\n", why);
        return 2;
    }
    int status = 0;
    for (int a = 1; a + 1 < argc; a += 2)
        status = std::max(status, print_pair(argv[a], argv[a + 1]));
    if (fflush(stdout) != 0)
        status = 2;
    if (!gl_context_stop(gl))
        status = 2;
    return status;
}
