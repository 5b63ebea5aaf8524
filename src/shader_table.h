/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* The application's shader programs, one row each, and the rules every row
 * must keep, checked when this file is compiled. progbind_emit writes the
 * bindings from this table and progbind_check holds it against the shader
 * sources, so both include this one file and can never disagree.
 *
 * A build may define PROGBIND_EMIT_TABLE as the name of a file that holds
 * another table (the tests do). */
#ifndef SHADER_TABLE_H
#define SHADER_TABLE_H

#include <cstddef>
#include <utility>

typedef struct Shader_ {
   const char *name;
   const char *vs_path;
   const char *fs_path;
   const char *attributes[16];
   const char *uniforms[16];
} Shader;

/* Each list ends at its first empty (null) slot. */
#ifdef PROGBIND_EMIT_TABLE
#include PROGBIND_EMIT_TABLE
#else
static constexpr Shader shaders[] = {
   { "circle", "circle.vert", "circle.frag",
     { "vertex" },
     { "projection", "color", "radius" } },
   { "circle_filled", "circle.vert", "circle_filled.frag",
     { "vertex" },
     { "projection", "color", "radius" } },
   { "solid", "solid.vert", "solid.frag",
     { "vertex" },
     { "projection", "color" } },
   { "smooth", "smooth.vert", "smooth.frag",
     { "vertex", "vertex_color" },
     { "projection" } },
   { "texture", "texture.vert", "texture.frag",
     { "vertex" },
     { "projection", "color", "tex_mat" } },
   { "texture_interpolate", "texture.vert", "texture_interpolate.frag",
     { "vertex" },
     { "projection", "color", "tex_mat", "sampler1", "sampler2", "inter" } },
   { "nebula", "nebula.vert", "nebula.frag",
     { "vertex" },
     { "projection", "color", "center", "radius" } },
   { "stars", "stars.vert", "stars.frag",
     { "vertex", "brightness" },
     { "projection", "star_xy", "wh", "xy" } },
   { "font", "font.vert", "font.frag",
     { "vertex", "tex_coord" },
     { "projection", "color" } },
   { "beam", "beam.vert", "beam.frag",
     { "vertex" },
     { "projection", "color", "tex_mat" } },
   { "tk", "tk.vert", "tk.frag",
     { "vertex" },
     { "projection", "c", "dc", "lc", "oc", "wh", "corner_radius" } },
};
#endif

static constexpr int nshaders = static_cast<int>(sizeof(shaders) / sizeof(shaders[0]));

/* ---- Build-time checks of the table ----------------------------------
 * Every name ends up verbatim in generated C, so a bad row must not build. */

static constexpr int pb_nslots = 16;

static constexpr bool pb_streq(const char *a, const char *b)
{
   while (*a != '\0' && *a == *b) {
      a++;
      b++;
   }
   return *a == *b;
}

static constexpr const char *pb_c_keywords[] = {
   "auto", "break", "case", "char", "const", "continue", "default", "do",
   "double", "else", "enum", "extern", "float", "for", "goto", "if",
   "inline", "int", "long", "register", "restrict", "return", "short",
   "signed", "sizeof", "static", "struct", "switch", "typedef", "union",
   "unsigned", "void", "volatile", "while",
   "_Alignas", "_Alignof", "_Atomic", "_Bool", "_Complex", "_Generic",
   "_Imaginary", "_Noreturn", "_Static_assert", "_Thread_local",
   /* C23 */
   "alignas", "alignof", "bool", "constexpr", "false", "nullptr",
   "static_assert", "thread_local", "true", "typeof", "typeof_unqual",
   "_BitInt", "_Decimal32", "_Decimal64", "_Decimal128",
};

/* The generated text is often compiled as C++ too. These are the C++
 * keywords (C++20, and C++26's contract_assert) that are not C keywords. */
static constexpr const char *pb_cxx_keywords[] = {
   "and", "and_eq", "asm", "bitand", "bitor", "catch", "char8_t", "char16_t", "char32_t",
   "class", "compl", "concept", "consteval", "constinit", "const_cast", "contract_assert",
   "co_await", "co_return", "co_yield", "decltype", "delete", "dynamic_cast", "explicit",
   "export", "friend", "mutable", "namespace", "new", "noexcept", "not", "not_eq", "operator",
   "or", "or_eq", "private", "protected", "public", "reinterpret_cast", "requires",
   "static_cast", "template", "this", "throw", "try", "typeid", "typename", "using",
   "virtual", "wchar_t", "xor", "xor_eq",
};

/* Object-like macros GCC and Clang predefine in their GNU modes (x86, MIPS,
 * SPARC and m68k; Linux, the BSDs, Solaris, Cygwin, MinGW), other than the
 * reserved names that pb_is_reserved catches. */
static constexpr const char *pb_predefined_macros[] = {
   "linux", "unix", "i386", "mips", "_mips", "sparc", "sun",
   "mc68000", "mc68010", "mc68020", "mc68030", "mc68040", "mc68060",
   "_cdecl", "_fastcall", "_pascal", "_stdcall", "_thiscall",
};

/* Object-like macros in lower case that <windows.h> defines (mingw-w64's,
 * as C and as C++; "small" comes from the Windows SDK's rpcndr.h). "opengl.h"
 * pulls it in on Windows, where such a name would be replaced. */
static constexpr const char *pb_windows_macros[] = {
   "_doserrno", "_environ", "_fmode", "_huge", "_inline", "_kand_mask16", "_kandn_mask16",
   "_knot_mask16", "_kor_mask16", "_kxnor_mask16", "_kxor_mask16", "_loadds", "_mm512_undefined",
   "_mm512_undefined_si512", "_osplatform", "_osver", "_pctype", "_pgmptr", "_pwctype", "_threadid",
   "_wctype", "_wenviron", "_winmajor", "_winminor", "_winver", "_wpgmptr", "abnormal_termination",
   "cdecl", "environ", "errno", "exception_code", "exception_info", "far", "finitef", "h_addr",
   "h_errno", "hyper", "interface", "isascii", "iscsym", "iscsymf", "isnanf", "lstrcat", "lstrcmp",
   "lstrcmpi", "lstrcpy", "lstrcpyn", "lstrlen", "midl_user_allocate", "midl_user_free", "near",
   "onexit_t", "pascal", "rpc_binding_handle_t", "rpc_binding_vector_t", "s_addr", "s_host",
   "s_imp", "s_impno", "s_lh", "s_net", "small", "strcasecmp", "strncasecmp", "sys_errlist",
   "sys_nerr", "toascii", "ua_lstrcmp", "ua_lstrcmpi", "ua_lstrlen", "ua_tcscpy", "uuid_t",
   "uuid_vector_t", "wcswcs", "wsprintf", "wvsprintf",
   /* dialog control identifiers of <dlgs.h> */
   "chx1", "chx2", "chx3", "chx4", "chx5", "chx6", "chx7", "chx8", "chx9", "chx10", "chx11",
   "chx12", "chx13", "chx14", "chx15", "chx16",
   "cmb1", "cmb2", "cmb3", "cmb4", "cmb5", "cmb6", "cmb7", "cmb8", "cmb9", "cmb10", "cmb11",
   "cmb12", "cmb13", "cmb14", "cmb15", "cmb16",
   "ctl1",
   "edt1", "edt2", "edt3", "edt4", "edt5", "edt6", "edt7", "edt8", "edt9", "edt10", "edt11",
   "edt12", "edt13", "edt14", "edt15", "edt16",
   "frm1", "frm2", "frm3", "frm4",
   "grp1", "grp2", "grp3", "grp4",
   "ico1", "ico2", "ico3", "ico4",
   "lst1", "lst2", "lst3", "lst4", "lst5", "lst6", "lst7", "lst8", "lst9", "lst10", "lst11",
   "lst12", "lst13", "lst14", "lst15", "lst16",
   "psh1", "psh2", "psh3", "psh4", "psh5", "psh6", "psh7", "psh8", "psh9", "psh10", "psh11",
   "psh12", "psh13", "psh14", "psh15", "psh16",
   "rad1", "rad2", "rad3", "rad4", "rad5", "rad6", "rad7", "rad8", "rad9", "rad10", "rad11",
   "rad12", "rad13", "rad14", "rad15", "rad16",
   "rct1", "rct2", "rct3", "rct4",
   "scr1", "scr2", "scr3", "scr4", "scr5", "scr6", "scr7", "scr8",
   "stc1", "stc2", "stc3", "stc4", "stc5", "stc6", "stc7", "stc8", "stc9", "stc10", "stc11",
   "stc12", "stc13", "stc14", "stc15", "stc16", "stc17", "stc18", "stc19", "stc20", "stc21",
   "stc22", "stc23", "stc24", "stc25", "stc26", "stc27", "stc28", "stc29", "stc30", "stc31",
   "stc32",
};

static constexpr bool pb_is_identifier(const char *s)
{
   if (s == nullptr || *s == '\0' || (*s >= '0' && *s <= '9'))
      return false;
   for (; *s != '\0'; s++) {
      char c = *s;
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
            (c >= '0' && c <= '9') || c == '_'))
         return false;
   }
   return true;
}

static constexpr bool pb_is_keyword(const char *s)
{
   for (const char *k : pb_c_keywords)
      if (pb_streq(s, k))
         return true;
   return false;
}

static constexpr bool pb_is_plain_name(const char *s)
{
   return pb_is_identifier(s) && !pb_is_keyword(s);
}

static constexpr bool pb_list_terminated(const char *const *list)
{
   for (int i = 0; i < pb_nslots; i++)
      if (list[i] == nullptr)
         return true;
   return false;
}

/* Filled slots of a list, up to its first empty one. */
static constexpr int pb_list_len(const char *const *list)
{
   int n = 0;
   while (n < pb_nslots && list[n] != nullptr)
      n++;
   return n;
}

static constexpr bool pb_list_names_ok(const char *const *list)
{
   for (int i = 0; i < pb_list_len(list); i++)
      if (!pb_is_plain_name(list[i]))
         return false;
   return true;
}

static constexpr bool pb_list_has_program(const char *const *list)
{
   for (int i = 0; i < pb_list_len(list); i++)
      if (pb_streq(list[i], "program"))
         return true;
   return false;
}

/* Attributes and uniforms of one row share the row's block, so one name
 * may appear only once across both lists. */
static constexpr bool pb_row_names_distinct(const Shader &row)
{
   const char *names[2 * pb_nslots] = {};
   int n = 0;
   for (int i = 0; i < pb_list_len(row.attributes); i++)
      names[n++] = row.attributes[i];
   for (int i = 0; i < pb_list_len(row.uniforms); i++)
      names[n++] = row.uniforms[i];
   for (int i = 0; i < n; i++)
      for (int j = i + 1; j < n; j++)
         if (pb_streq(names[i], names[j]))
            return false;
   return true;
}

template <std::size_t N>
static constexpr bool pb_is_one_of(const char *s, const char *const (&words)[N])
{
   for (const char *w : words)
      if (pb_streq(s, w))
         return true;
   return false;
}

/* Kept for the compiler and its library by C and C++: two underscores
 * anywhere, or an underscore and a capital first. Every such macro a
 * compiler predefines (__linux__, __x86_64__, _WIN32 ...) is one of them. */
static constexpr bool pb_is_reserved(const char *s)
{
   if (s[0] == '_' && s[1] >= 'A' && s[1] <= 'Z')
      return true;
   for (; *s != '\0'; s++)
      if (s[0] == '_' && s[1] == '_')
         return true;
   return false;
}

/* The program, attribute and uniform names of a row; returns how many. */
static constexpr int pb_row_names(const Shader &row, const char *(&names)[2 * pb_nslots + 1])
{
   int n = 0;
   if (row.name != nullptr)
      names[n++] = row.name;
   for (int i = 0; i < pb_list_len(row.attributes); i++)
      names[n++] = row.attributes[i];
   for (int i = 0; i < pb_list_len(row.uniforms); i++)
      names[n++] = row.uniforms[i];
   return n;
}

template <std::size_t N>
static constexpr bool pb_row_uses(const Shader &row, const char *const (&words)[N])
{
   const char *names[2 * pb_nslots + 1] = {};
   int n = pb_row_names(row, names);
   for (int i = 0; i < n; i++)
      if (pb_is_one_of(names[i], words))
         return true;
   return false;
}

static constexpr bool pb_row_uses_reserved(const Shader &row)
{
   const char *names[2 * pb_nslots + 1] = {};
   int n = pb_row_names(row, names);
   for (int i = 0; i < n; i++)
      if (pb_is_reserved(names[i]))
         return true;
   return false;
}

static constexpr bool pb_ends_with(const char *s, const char *suffix)
{
   int ns = 0, nx = 0;
   while (s[ns] != '\0')
      ns++;
   while (suffix[nx] != '\0')
      nx++;
   return ns >= nx && pb_streq(s + ns - nx, suffix);
}

/* Written between double quotes with no escaping. */
static constexpr bool pb_path_ok(const char *path, const char *suffix)
{
   if (path == nullptr)
      return false;
   for (const char *p = path; *p != '\0'; p++)
      if (*p == '"' || *p == '\\' || *p == '\n' || *p == '\r')
         return false;
   return pb_ends_with(path, suffix);
}

static constexpr bool pb_name_unique(int row)
{
   for (int i = 0; i < row; i++)
      if (pb_streq(shaders[i].name, shaders[row].name))
         return false;
   return true;
}

/* One instantiation per row, so a failure names the offending row index. */
template <int R>
constexpr bool pb_check_row()
{
   static_assert(pb_is_plain_name(shaders[R].name),
                 "shader table: program name must be a plain C identifier and not a C keyword");
   static_assert(pb_name_unique(R),
                 "shader table: program name is used by an earlier row");
   static_assert(pb_list_terminated(shaders[R].attributes),
                 "shader table: attribute list holds 16 names; at most 15 are allowed");
   static_assert(pb_list_terminated(shaders[R].uniforms),
                 "shader table: uniform list holds 16 names; at most 15 are allowed");
   static_assert(pb_list_names_ok(shaders[R].attributes),
                 "shader table: attribute name must be a plain C identifier and not a C keyword");
   static_assert(pb_list_names_ok(shaders[R].uniforms),
                 "shader table: uniform name must be a plain C identifier and not a C keyword");
   static_assert(!pb_list_has_program(shaders[R].attributes) &&
                 !pb_list_has_program(shaders[R].uniforms),
                 "shader table: 'program' is reserved for the program handle and cannot be an attribute or uniform name");
   static_assert(pb_row_names_distinct(shaders[R]),
                 "shader table: attribute and uniform names within a row must be distinct");
   static_assert(pb_path_ok(shaders[R].vs_path, ".vert"),
                 "shader table: vertex shader file name must end in .vert and hold no quote, backslash or line break");
   static_assert(pb_path_ok(shaders[R].fs_path, ".frag"),
                 "shader table: fragment shader file name must end in .frag and hold no quote, backslash or line break");
   /* Valid C, but broken where the text is compiled as C++, by GCC or Clang
    * in their GNU modes, or with <windows.h> in scope. */
   static_assert(!pb_row_uses(shaders[R], pb_cxx_keywords),
                 "shader table: a name is a C++ keyword");
   static_assert(!pb_row_uses_reserved(shaders[R]),
                 "shader table: a name is reserved for the compiler (two underscores, or an underscore and a capital)");
   static_assert(!pb_row_uses(shaders[R], pb_predefined_macros),
                 "shader table: a name is a macro GCC/Clang predefine");
   static_assert(!pb_row_uses(shaders[R], pb_windows_macros),
                 "shader table: a name is a macro <windows.h> defines");
   return true;
}

template <int... R>
constexpr bool pb_check_rows(std::integer_sequence<int, R...>)
{
   return (pb_check_row<R>() && ...);
}

static_assert(pb_check_rows(std::make_integer_sequence<int, nshaders>{}),
              "shader table: invalid row");

#endif
