/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* progbind_check's view of a linked vertex/fragment program, as a GL linker
 * sees it: which interface variables and uniforms each stage declares, with
 * their types and locations, which it uses at all, and which stay active
 * once the code that feeds no live output is removed across both stages. */
#ifndef CHECK_LINK_H
#define CHECK_LINK_H

#include <string>
#include <vector>

#include <glslang/Public/ShaderLang.h>

/* One input, output or uniform of a stage. Built-in variables and blocks
 * (gl_ names) are left out. */
struct ClVar {
   std::string name;       /* a block's block name, else the variable's */
   std::string type;       /* GLSL spelling, for messages and matching */
   std::string member;     /* a struct uniform: its first member, as GL names it */
   int location = -1;      /* layout(location = N), if given */
   unsigned id = 0;        /* in its stage's module */
   bool block = false;     /* an interface block */
   bool opaque = false;    /* a sampler (or another opaque type) */
   bool structured = false;/* a struct or an array of structs */
   bool used = false;      /* mentioned in code that runs */
   bool live = false;      /* active in the linked program */
};

struct ClStage {
   int version = 0;               /* as the source states it or was given */
   bool es = false;
   std::vector<ClVar> inputs;
   std::vector<ClVar> outputs;
   std::vector<ClVar> uniforms;   /* outside uniform blocks */
};

/* Fills both stages from the vertex and the fragment shader, each linked
 * by glslang as a program of its own (glslang's cross-stage link refuses
 * some programs GL links, such as compatibility-profile ones; the
 * interface is compared by the caller). Returns false, with the reason in
 * why, where a stage cannot be analysed. */
bool cl_analyse(const glslang::TProgram &vertex, const glslang::TProgram &fragment, ClStage &vs, ClStage &fs,
                std::string &why);

/* Whether a fragment input is fed by a vertex output, as the linker pairs
 * them: by location where both give one, blocks by block name, the rest by
 * name. */
bool cl_matches(const ClVar &out, const ClVar &in);

#endif
