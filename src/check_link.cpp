// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* Activity as a GL linker decides it. Each stage of the program glslang
 * linked is translated to SPIR-V and run through SPIRV-Tools' optimizer
 * (inlining, constant folding, dead branches, dead stores and code): what
 * the optimized fragment stage still reads decides which vertex outputs are
 * live, the vertex outputs nothing reads become private variables, and the
 * optimizer then removes whatever fed only them. A variable is active when
 * the optimized code still loads, stores or passes it.
 * Built-in outputs (gl_Position, gl_TexCoord, gl_FrontColor...) stay live
 * whatever the fragment shader reads, as they do for Mesa.
 *
 * The module is not valid SPIR-V for any client (the sources are OpenGL
 * GLSL of any version, with plain uniforms and built-ins that SPIR-V has no
 * place for), so the validator is not run: only the optimizer's passes,
 * which do not depend on those rules. */

#include "check_link.h"

#include <cstdint>
#include <map>
#include <set>

#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/optimizer.hpp>

namespace {

/* The opcodes, decorations and storage classes read here. */
enum : uint32_t {
   op_source = 3, op_name = 5, op_member_name = 6, op_ext_inst = 12, op_type_bool = 20, op_type_int = 21,
   op_type_float = 22, op_type_vector = 23, op_type_matrix = 24, op_type_image = 25,
   op_type_sampler = 26, op_type_sampled_image = 27, op_type_array = 28, op_type_runtime_array = 29,
   op_type_struct = 30, op_type_pointer = 32, op_constant = 43, op_function = 54,
   op_function_call = 57, op_variable = 59, op_image_texel_pointer = 60, op_load = 61,
   op_store = 62, op_copy_memory = 63, op_access_chain = 65, op_in_bounds_access_chain = 66,
   op_ptr_access_chain = 67, op_array_length = 68, op_decorate = 71, op_copy_object = 83,
   op_atomic_first = 227, op_atomic_store = 228, op_atomic_last = 242,
   dec_block = 2, dec_buffer_block = 3, dec_location = 30,
   sc_uniform_constant = 0, sc_input = 1, sc_uniform = 2, sc_output = 3, sc_private = 6,
};

const uint32_t spirv_1_0 = 0x00010000;

/* What one module declares, as read from its words. */
struct Module {
   std::map<uint32_t, std::string> names;
   std::map<uint32_t, std::map<uint32_t, std::string>> member_names;
   std::map<uint32_t, std::vector<uint32_t>> types;   /* id: the type instruction's words */
   std::map<uint32_t, uint32_t> constants;            /* id: first value word */
   std::map<uint32_t, int> locations;
   std::set<uint32_t> blocks;                         /* structs decorated Block or BufferBlock */
   std::vector<std::vector<uint32_t>> variables;      /* module-scope OpVariable words */
   std::set<uint32_t> referenced;                     /* pointers the code uses */
   uint32_t language = 0, version = 0;                /* OpSource: 1 ESSL, 2 GLSL */
};

bool cl_builtin(const std::string &name) { return name.compare(0, 3, "gl_") == 0; }

/* The operands of an instruction in a function body that can be a
 * variable (a pointer): literals are never taken for ids. */
void cl_pointer_operands(const uint32_t *w, uint32_t n, std::set<uint32_t> &out)
{
   uint32_t op = w[0] & 0xffff;
   switch (op) {
   case op_load: case op_image_texel_pointer: case op_access_chain: case op_in_bounds_access_chain:
   case op_ptr_access_chain: case op_array_length: case op_copy_object:
      if (n > 3)
         out.insert(w[3]);
      return;
   case op_store:
      if (n > 1)
         out.insert(w[1]);
      return;
   case op_copy_memory:
      if (n > 2) {
         out.insert(w[1]);
         out.insert(w[2]);
      }
      return;
   case op_function_call:
      for (uint32_t k = 4; k < n; k++)
         out.insert(w[k]);
      return;
   case op_ext_inst: /* interpolateAt*() take their input as a pointer */
      for (uint32_t k = 5; k < n; k++)
         out.insert(w[k]);
      return;
   default:
      if (op >= op_atomic_first && op <= op_atomic_last && n > 3)
         out.insert(op == op_atomic_store ? w[1] : w[3]);
      return;
   }
}

std::string cl_string(const uint32_t *w, uint32_t n)
{
   std::string s;
   for (uint32_t k = 0; k < n; k++)
      for (int b = 0; b < 4; b++) {
         char c = (char)((w[k] >> (8 * b)) & 0xff);
         if (c == '\0')
            return s;
         s += c;
      }
   return s;
}

bool cl_read(const std::vector<uint32_t> &m, Module &mod)
{
   if (m.size() < 5)
      return false;
   bool in_function = false;
   for (size_t i = 5; i < m.size();) {
      uint32_t n = m[i] >> 16, op = m[i] & 0xffff;
      if (n == 0 || i + n > m.size())
         return false;
      const uint32_t *w = &m[i];
      if (op == op_function)
         in_function = true;
      if (in_function) {
         cl_pointer_operands(w, n, mod.referenced);
      } else if (op == op_source && n >= 3) {
         mod.language = w[1];
         mod.version = w[2];
      } else if (op == op_name && n >= 3) {
         mod.names[w[1]] = cl_string(w + 2, n - 2);
      } else if (op == op_member_name && n >= 4) {
         mod.member_names[w[1]][w[2]] = cl_string(w + 3, n - 3);
      } else if (op >= op_type_bool && op <= op_type_pointer && n >= 2) {
         mod.types[w[1]] = std::vector<uint32_t>(w, w + n);
      } else if (op == op_constant && n >= 4) {
         mod.constants[w[2]] = w[3];
      } else if (op == op_decorate && n >= 3) {
         if (w[2] == dec_block || w[2] == dec_buffer_block)
            mod.blocks.insert(w[1]);
         else if (w[2] == dec_location && n >= 4)
            mod.locations[w[1]] = (int)w[3];
      } else if (op == op_variable && n >= 4) {
         mod.variables.push_back(std::vector<uint32_t>(w, w + n));
      }
      i += n;
   }
   return true;
}

const std::vector<uint32_t> *cl_type(const Module &mod, uint32_t id)
{
   auto t = mod.types.find(id);
   return t == mod.types.end() ? nullptr : &t->second;
}

/* A type in GLSL's spelling; a struct with its members, so that two
 * declarations compare equal only where GL's rules call them the same. */
std::string cl_type_name(const Module &mod, uint32_t id, int depth = 0)
{
   const std::vector<uint32_t> *t = cl_type(mod, id);
   if (t == nullptr || depth > 32)
      return "?";
   const std::vector<uint32_t> &w = *t;
   uint32_t op = w[0] & 0xffff;
   switch (op) {
   case op_type_bool:
      return "bool";
   case op_type_int:
      return w.size() > 3 && w[3] ? "int" : "uint";
   case op_type_float:
      return w.size() > 2 && w[2] == 64 ? "double" : "float";
   case op_type_vector: {
      if (w.size() < 4)
         return "?";
      std::string comp = cl_type_name(mod, w[2], depth + 1);
      std::string prefix = comp == "float" ? "" : comp == "double" ? "d" : comp == "int" ? "i"
                         : comp == "uint" ? "u" : "b";
      return prefix + "vec" + std::to_string(w[3]);
   }
   case op_type_matrix: {
      if (w.size() < 4)
         return "?";
      std::string col = cl_type_name(mod, w[2], depth + 1);
      std::string rows = col.substr(col.size() - 1);
      std::string cols = std::to_string(w[3]);
      return (col[0] == 'd' ? "dmat" : "mat") + (rows == cols ? cols : cols + "x" + rows);
   }
   case op_type_array: {
      if (w.size() < 4)
         return "?";
      auto len = mod.constants.find(w[3]);
      return cl_type_name(mod, w[2], depth + 1) + "[" +
             (len == mod.constants.end() ? std::string("?") : std::to_string(len->second)) + "]";
   }
   case op_type_runtime_array:
      return w.size() < 3 ? "?" : cl_type_name(mod, w[2], depth + 1) + "[]";
   case op_type_struct: {
      auto nm = mod.names.find(w[1]);
      std::string s = "struct " + (nm == mod.names.end() ? std::string() : nm->second) + " {";
      auto members = mod.member_names.find(w[1]);
      for (size_t k = 2; k < w.size(); k++) {
         s += " " + cl_type_name(mod, w[k], depth + 1);
         if (members != mod.member_names.end()) {
            auto mn = members->second.find((uint32_t)(k - 2));
            if (mn != members->second.end())
               s += " " + mn->second;
         }
         s += ";";
      }
      return s + " }";
   }
   case op_type_image: case op_type_sampler: case op_type_sampled_image:
      return "opaque" + std::to_string(w[1]);
   default:
      return "?";
   }
}

/* The type under any arrays. */
uint32_t cl_element(const Module &mod, uint32_t id, std::string &subscripts)
{
   for (int depth = 0; depth < 32; depth++) {
      const std::vector<uint32_t> *t = cl_type(mod, id);
      if (t == nullptr || t->size() < 3)
         return id;
      uint32_t op = (*t)[0] & 0xffff;
      if (op != op_type_array && op != op_type_runtime_array)
         return id;
      subscripts += "[0]";
      id = (*t)[2];
   }
   return id;
}

/* The module's inputs, outputs and loose uniforms; `live` from whether the
 * code references them. */
void cl_collect(const Module &mod, ClStage &st, bool code_is_optimized)
{
   st.version = (int)mod.version;
   st.es = mod.language == 1;
   for (const std::vector<uint32_t> &v : mod.variables) {
      uint32_t id = v[2], storage = v[3];
      const std::vector<uint32_t> *ptr = cl_type(mod, v[1]);
      if (ptr == nullptr || ptr->size() < 4)
         continue;
      uint32_t pointee = (*ptr)[3];
      std::string subscripts;
      uint32_t elem = cl_element(mod, pointee, subscripts);
      const std::vector<uint32_t> *et = cl_type(mod, elem);
      uint32_t elem_op = et == nullptr ? 0 : (*et)[0] & 0xffff;
      ClVar var;
      auto nm = mod.names.find(id);
      var.name = nm == mod.names.end() ? std::string() : nm->second;
      if (elem_op == op_type_struct && mod.blocks.count(elem)) {
         auto bn = mod.names.find(elem);
         var.name = bn == mod.names.end() ? std::string() : bn->second;
         var.block = true;
      }
      if (var.name.empty() || cl_builtin(var.name))
         continue;
      var.id = id;
      var.type = cl_type_name(mod, pointee);
      auto loc = mod.locations.find(id);
      var.location = loc == mod.locations.end() ? -1 : loc->second;
      bool referenced = mod.referenced.count(id) != 0;
      if (code_is_optimized)
         var.live = referenced;
      else
         var.used = referenced;
      std::vector<ClVar> *list = nullptr;
      if (storage == sc_input)
         list = &st.inputs;
      else if (storage == sc_output)
         list = &st.outputs;
      /* An atomic counter has no location (a driver gives -1), so it is
       * left out: never active for the table. */
      else if ((storage == sc_uniform_constant || storage == sc_uniform) && !var.block)
         list = &st.uniforms;
      if (list == nullptr)
         continue;
      if (list == &st.uniforms) {
         var.opaque = elem_op == op_type_sampled_image || elem_op == op_type_sampler;
         if (elem_op == op_type_struct) {
            var.structured = true;
            auto members = mod.member_names.find(elem);
            std::string first = members == mod.member_names.end() || members->second.empty()
                                   ? std::string("member")
                                   : members->second.begin()->second;
            var.member = var.name + subscripts + "." + first;
         }
      }
      list->push_back(var);
   }
}

/* Marks the optimized module's activity on the lists read before. */
void cl_mark_live(const ClStage &optimized, ClStage &st)
{
   const std::vector<ClVar> *from[] = {&optimized.inputs, &optimized.outputs, &optimized.uniforms};
   std::vector<ClVar> *to[] = {&st.inputs, &st.outputs, &st.uniforms};
   for (int l = 0; l < 3; l++)
      for (ClVar &v : *to[l])
         for (const ClVar &o : *from[l])
            if (o.name == v.name && o.live)
               v.live = true;
}

bool cl_optimize(std::vector<uint32_t> &m, std::string &why)
{
   /* glslang writes version 0 when no SPIR-V target was asked for. */
   m[1] = spirv_1_0;
   spvtools::Optimizer opt(SPV_ENV_UNIVERSAL_1_0);
   std::string messages;
   opt.SetMessageConsumer([&messages](spv_message_level_t level, const char *, const spv_position_t &,
                                      const char *text) {
      if (level <= SPV_MSG_ERROR && messages.empty())
         messages = text;
   });
   opt.RegisterPerformancePasses();
   spvtools::OptimizerOptions options;
   options.set_run_validator(false);
   std::vector<uint32_t> out;
   if (!opt.Run(m.data(), m.size(), &out, options)) {
      why = "the optimizer failed" + (messages.empty() ? std::string() : ": " + messages);
      return false;
   }
   m.swap(out);
   return true;
}

/* Turns the vertex outputs that no live fragment input reads into private
 * variables, whose stores the optimizer may then remove. */
void cl_drop_outputs(std::vector<uint32_t> &m, const Module &mod, const ClStage &vs)
{
   std::set<uint32_t> dead;
   for (const ClVar &out : vs.outputs)
      if (!out.live)
         dead.insert(out.id);
   if (dead.empty())
      return;
   std::vector<uint32_t> out(m.begin(), m.begin() + 5);
   uint32_t bound = m[3];
   for (size_t i = 5; i < m.size();) {
      uint32_t n = m[i] >> 16, op = m[i] & 0xffff;
      const uint32_t *w = &m[i];
      if (op == op_variable && n >= 4 && dead.count(w[2])) {
         const std::vector<uint32_t> *ptr = cl_type(mod, w[1]);
         if (ptr == nullptr || ptr->size() < 4) {
            out.insert(out.end(), w, w + n);
            i += n;
            continue;
         }
         uint32_t private_ptr = bound++;
         out.push_back((4u << 16) | op_type_pointer);
         out.push_back(private_ptr);
         out.push_back(sc_private);
         out.push_back(ptr->at(3));
         out.push_back(w[0]);
         out.push_back(private_ptr);
         out.push_back(w[2]);
         out.push_back(sc_private);
         out.insert(out.end(), w + 4, w + n);
      } else {
         out.insert(out.end(), w, w + n);
      }
      i += n;
   }
   out[3] = bound;
   m.swap(out);
}

bool cl_translate(const glslang::TProgram &program, EShLanguage lang, std::vector<uint32_t> &m,
                  std::string &why)
{
   const glslang::TIntermediate *ir = program.getIntermediate(lang);
   if (ir == nullptr) {
      why = "the linker gave no code";
      return false;
   }
   spv::SpvBuildLogger logger;
   glslang::SpvOptions options;
   options.disableOptimizer = true;
   glslang::GlslangToSpv(*ir, m, &logger, &options);
   std::string messages = logger.getAllMessages();
   if (m.size() < 5 || messages.find("Missing functionality") != std::string::npos ||
       messages.find("TBD functionality") != std::string::npos) {
      why = "the compiler cannot translate this program";
      return false;
   }
   return true;
}

}  // namespace

bool cl_matches(const ClVar &out, const ClVar &in)
{
   if (out.location >= 0 && in.location >= 0)
      return out.location == in.location;
   return out.block == in.block && out.name == in.name;
}

bool cl_analyse(const glslang::TProgram &vertex, const glslang::TProgram &fragment, ClStage &vs, ClStage &fs,
                std::string &why)
{
   std::vector<uint32_t> vm, fm;
   if (!cl_translate(vertex, EShLangVertex, vm, why) || !cl_translate(fragment, EShLangFragment, fm, why))
      return false;
   Module vmod, fmod;
   if (!cl_read(vm, vmod) || !cl_read(fm, fmod)) {
      why = "the compiler wrote a malformed module";
      return false;
   }
   cl_collect(vmod, vs, false);
   cl_collect(fmod, fs, false);

   if (!cl_optimize(fm, why))
      return false;
   Module fopt;
   ClStage flive;
   if (!cl_read(fm, fopt)) {
      why = "the optimizer wrote a malformed module";
      return false;
   }
   cl_collect(fopt, flive, true);
   cl_mark_live(flive, fs);

   for (ClVar &out : vs.outputs)
      for (const ClVar &in : fs.inputs)
         if (in.live && cl_matches(out, in))
            out.live = true;
   cl_drop_outputs(vm, vmod, vs);
   if (!cl_optimize(vm, why))
      return false;
   Module vopt;
   ClStage vlive;
   if (!cl_read(vm, vopt)) {
      why = "the optimizer wrote a malformed module";
      return false;
   }
   cl_collect(vopt, vlive, true);
   for (ClVar &out : vs.outputs)
      out.live = false;
   cl_mark_live(vlive, vs);
   return true;
}
