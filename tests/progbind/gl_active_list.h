// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// The driver's active attributes or uniforms of a linked program, as it
// names them, in its order: what the GL tests and the active-list helper
// hold progbind_check against.
#ifndef GL_ACTIVE_LIST_H
#define GL_ACTIVE_LIST_H

#include <string>
#include <vector>

#include "opengl.h"

struct GlActive {
    std::string name;
    GLenum type;
};

inline std::vector<GlActive> gl_active_list(GLuint prog, bool uniforms)
{
    GLint count = 0, longest = 0;
    glGetProgramiv(prog, uniforms ? GL_ACTIVE_UNIFORMS : GL_ACTIVE_ATTRIBUTES, &count);
    glGetProgramiv(prog, uniforms ? GL_ACTIVE_UNIFORM_MAX_LENGTH : GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longest);
    std::vector<char> buf((size_t)longest + 1);
    std::vector<GlActive> list;
    for (GLint i = 0; i < count; i++) {
        GLint size = 0;
        GLenum type = 0;
        if (uniforms)
            glGetActiveUniform(prog, (GLuint)i, longest + 1, nullptr, &size, &type, buf.data());
        else
            glGetActiveAttrib(prog, (GLuint)i, longest + 1, nullptr, &size, &type, buf.data());
        list.push_back({buf.data(), type});
    }
    return list;
}

#endif
