// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
// Loads and unloads the generated bindings on the GL stand-in and prints
// what they asked of GL.
#include <cstdio>

#include "opengl.h"
// The generated text has no linkage guard of its own.
extern "C" {
#include "shaders.gen.h"
extern unsigned gl_programs_made, gl_programs_deleted, gl_attributes_found, gl_uniforms_found;
}

int main()
{
    shaders_load();
    shaders_unload();
    if (printf("%u programs loaded, %u attribute and %u uniform locations, %u programs deleted\n",
               gl_programs_made, gl_attributes_found, gl_uniforms_found, gl_programs_deleted) < 0 ||
        fflush(stdout) != 0)
        return 1;
    return 0;
}
