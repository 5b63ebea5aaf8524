// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* progbind_emit: writes shaders.gen.h and shaders.gen.c, the GL program
 * handles and attribute/uniform locations of every shader program listed in
 * the table below, plus shaders_load() and shaders_unload().
 *
 * Run it from the directory that should receive the two files. --help (-h)
 * and --version print and exit, writing no file; other arguments are
 * ignored. Exit status 0 on success; on any failure one line on stderr and
 * status 1, and the previous pair of files (if any) is left as it was. */

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "safe_write.h"
#include "tool_options.h"

#ifdef _WIN32
/* Built with SDL2 in scope on Windows: SDL_main.h renames main() to
 * SDL_main(), which SDL2main's WinMain calls. */
#include "SDL_main.h"
#endif

/* Set by the build; a build of this file on its own (a test variant of the
 * table) has no version. */
#ifndef PROGBIND_FRAMEGRID_VERSION
#define PROGBIND_FRAMEGRID_VERSION "unknown"
#endif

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

/* ---- Emitters ----------------------------------------------------------
 * The text is built in memory first, so that it can be compared with the
 * files already there before anything is created. Each returns 0, or -1
 * when memory runs out (errno tells). */

typedef struct Pb_text_ {
   char *data;
   size_t len;
   size_t cap;
} Pb_text;

static int pb_append(Pb_text *t, const char *s, size_t n)
{
   /* Windows line ends: the generated files are text files there. */
#ifdef _WIN32
   size_t need = n;
   for (size_t i = 0; i < n; i++)
      need += s[i] == '\n';
#else
   size_t need = n;
#endif
   if (need > t->cap - t->len) {
      size_t cap = t->cap != 0 ? t->cap : 4096;
      while (need > cap - t->len)
         cap *= 2;
      char *grown = (char *)realloc(t->data, cap);
      if (grown == nullptr)
         return -1;
      t->data = grown;
      t->cap = cap;
   }
   for (size_t i = 0; i < n; i++) {
#ifdef _WIN32
      if (s[i] == '\n')
         t->data[t->len++] = '\r';
#endif
      t->data[t->len++] = s[i];
   }
   return 0;
}

static int pb_puts(Pb_text *t, const char *s)
{
   return pb_append(t, s, strlen(s));
}

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static int pb_printf(Pb_text *t, const char *format, ...)
{
   va_list ap;
   va_start(ap, format);
   int n = vsnprintf(nullptr, 0, format, ap);
   va_end(ap);
   if (n < 0)
      return -1;
   char *line = (char *)malloc((size_t)n + 1);
   if (line == nullptr)
      return -1;
   va_start(ap, format);
   int written = vsnprintf(line, (size_t)n + 1, format, ap);
   va_end(ap);
   int result = written == n ? pb_append(t, line, (size_t)n) : -1;
   free(line);
   return result;
}

static int pb_put_members(Pb_text *t, const char *const *list)
{
   for (int i = 0; i < pb_list_len(list); i++)
      if (pb_printf(t, "      GLuint %s;\n", list[i]) < 0)
         return -1;
   return 0;
}

static int generate_h_file(Pb_text *t)
{
   if (pb_puts(t, "/* FILE GENERATED BY progbind_emit.c */\n\n"
                  "#ifndef SHADER_GEN_C_H\n"
                  "#define SHADER_GEN_C_H\n"
                  "#include \"opengl.h\"\n\n"
                  "typedef struct Shaders_ {\n") < 0)
      return -1;
   for (int i = 0; i < nshaders; i++) {
      const Shader *s = &shaders[i];
      if (pb_puts(t, "   struct {\n"
                     "      GLuint program;\n") < 0 ||
          pb_put_members(t, s->attributes) < 0 ||
          pb_put_members(t, s->uniforms) < 0 ||
          pb_printf(t, "   } %s;\n", s->name) < 0)
         return -1;
   }
   return pb_puts(t, "} Shaders;\n\n"
                     "extern Shaders shaders;\n\n"
                     "void shaders_load (void);\n"
                     "void shaders_unload (void);\n"
                     "#endif\n");
}

static int pb_put_lookups(Pb_text *t, const char *prog, const char *const *list, const char *fn)
{
   for (int i = 0; i < pb_list_len(list); i++)
      if (pb_printf(t, "   shaders.%s.%s = %s(shaders.%s.program, \"%s\");\n",
                    prog, list[i], fn, prog, list[i]) < 0)
         return -1;
   return 0;
}

static int generate_c_file(Pb_text *t)
{
   if (pb_puts(t, "/* FILE GENERATED BY progbind_emit.c */\n\n"
                  "#include <string.h>\n"
                  "#include \"shaders.gen.h\"\n"
                  "#include \"opengl_shader.h\"\n\n"
                  "Shaders shaders;\n\n"
                  "void shaders_load (void) {\n") < 0)
      return -1;
   for (int i = 0; i < nshaders; i++) {
      const Shader *s = &shaders[i];
      if (pb_printf(t, "   shaders.%s.program = gl_program_vert_frag(\"%s\", \"%s\");\n",
                    s->name, s->vs_path, s->fs_path) < 0 ||
          pb_put_lookups(t, s->name, s->attributes, "glGetAttribLocation") < 0 ||
          pb_put_lookups(t, s->name, s->uniforms, "glGetUniformLocation") < 0)
         return -1;
      if (i != nshaders - 1 && pb_puts(t, "\n") < 0)
         return -1;
   }
   if (pb_puts(t, "}\n\n"
                  "void shaders_unload (void) {\n") < 0)
      return -1;
   for (int i = 0; i < nshaders; i++)
      if (pb_printf(t, "   glDeleteProgram(shaders.%s.program);\n", shaders[i].name) < 0)
         return -1;
   return pb_puts(t, "   memset(&shaders, 0, sizeof(shaders));\n"
                     "}\n");
}

/* ---- Output files -------------------------------------------------------
 * When both files already hold the new text, nothing is created or written:
 * nothing built from them is rebuilt, and a read-only directory is fine.
 * Otherwise runs in one directory take turns, and each changed file is
 * written to a temporary beside the file its name refers to and renamed
 * over it only once both are complete, so a failed run never leaves a
 * truncated file nor a good pair replaced by half a new one. */

enum { pb_h = 0, pb_c = 1, pb_files = 2 };
static const char *const pb_names[pb_files] = {"shaders.gen.h", "shaders.gen.c"};

static int pb_fail(const char *what, const char *file, int err)
{
   fprintf(stderr, "progbind_emit: %s %s: %s\n", what, file, strerror(err));
   return -1;
}

/* 1 when the file name refers to holds exactly text. Looks without taking
 * turns; for a file of the current directory it needs no descriptor beyond
 * the one that reads it. */
static int pb_current(const char *name, const Pb_text *text)
{
   Sw_out out;
   if (sw_begin(name, &out) != 0)
      return 0;
   int same = sw_same(&out, text->data, text->len);
   sw_end(&out);
   return same;
}

/* Waits for the current directory's advisory lock; the descriptor, or -1. */
static int pb_take_turn(void)
{
#ifdef _WIN32
   return 0;
#else
   int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
   if (fd < 0)
      return -1;
   int r;
   while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
   }
   if (r != 0) {
      int err = errno;
      (void)close(fd); /* only held for the lock */
      errno = err;
      return -1;
   }
   return fd;
#endif
}

static int pb_commit(Sw_out *out)
{
#ifdef PROGBIND_EMIT_FAIL_REPLACE
   /* Test builds only: replacing this file fails, as a full disk would. */
   if (strcmp(out->name, PROGBIND_EMIT_FAIL_REPLACE) == 0) {
      sw_discard(out);
      errno = EIO;
      return -1;
   }
#endif
   return sw_commit(out);
}

/* Puts both new files in place, or neither. When both change, the old
 * header is kept under another name until the source is in place, and comes
 * back before anything is printed if the source cannot be; no signal ends
 * the run in between. */
static int pb_replace(Sw_out *out, const int *changed)
{
   if (!changed[pb_h] || !changed[pb_c] || out[pb_h].direct || out[pb_c].direct) {
      for (int i = 0; i < pb_files; i++)
         if (changed[i] && pb_commit(&out[i]) != 0)
            return pb_fail("cannot replace", pb_names[i], errno);
      return 0;
   }

   char backup[sw_path_max];
   int failed = -1, err = 0, restore_err = 0;
   sw_hold_signals(1);
   if (sw_keep(&out[pb_h], backup) != 0) {
      failed = pb_h;
      err = errno;
   } else if (pb_commit(&out[pb_h]) != 0) {
      failed = pb_h;
      err = errno;
      sw_drop(&out[pb_h], backup);
   } else if (pb_commit(&out[pb_c]) != 0) {
      failed = pb_c;
      err = errno;
      if (sw_restore(&out[pb_h], backup) != 0)
         restore_err = errno;
   } else {
      sw_drop(&out[pb_h], backup);
   }
   sw_hold_signals(0);
   if (failed < 0)
      return 0;
   pb_fail("cannot replace", pb_names[failed], err);
   if (restore_err != 0)
      pb_fail("cannot restore", pb_names[pb_h], restore_err);
   return -1;
}

/* Writes each changed file to its temporary (or into it, when it is a
 * device or FIFO) and puts them in place. */
static int pb_write(Sw_out *out, const Pb_text *text, const int *changed)
{
   for (int i = 0; i < pb_files; i++)
      if (changed[i] && sw_check(&out[i]) != 0)
         return pb_fail("cannot write", pb_names[i], errno);
   for (int i = 0; i < pb_files; i++) {
      if (!changed[i])
         continue;
      if (sw_open(&out[i]) != 0)
         return pb_fail("cannot create", pb_names[i], errno);
      if (fwrite(text[i].data, 1, text[i].len, out[i].f) != text[i].len || sw_finish(&out[i]) != 0)
         return pb_fail("cannot write", pb_names[i], errno);
   }
   return pb_replace(out, changed);
}

/* The whole replacement; 0 or -1 after one line (two when even the old
 * header cannot come back). */
static int pb_output(const Pb_text *text)
{
   if (pb_current(pb_names[pb_h], &text[pb_h]) && pb_current(pb_names[pb_c], &text[pb_c]))
      return 0;

   int lock = pb_take_turn();
   if (lock < 0)
      return pb_fail("cannot lock", "the current directory", errno);
   Sw_out out[pb_files];
   int begun = 0, result = 0;
   for (; begun < pb_files && result == 0; begun++)
      if (sw_begin(pb_names[begun], &out[begun]) != 0)
         result = pb_fail("cannot write", pb_names[begun], errno);
   if (result == 0) {
      /* Compared again now that this run has its turn. */
      int changed[pb_files];
      for (int i = 0; i < pb_files; i++)
         changed[i] = !sw_same(&out[i], text[i].data, text[i].len);
      result = pb_write(out, text, changed);
   }
   for (int i = 0; i < begun; i++)
      sw_end(&out[i]);
#ifndef _WIN32
   /* The lock goes with the descriptor; closing it loses nothing written. */
   (void)close(lock);
#else
   (void)lock;
#endif
   return result;
}

/* ---- Command line -------------------------------------------------------- */

static const char pb_usage[] =
   "Usage: progbind_emit [OPTION]\n"
   "Write the OpenGL shader bindings shaders.gen.h and shaders.gen.c into the\n"
   "current directory, from the table of shader programs built into this program.\n"
   "No file is read, and any argument other than the options below is ignored.\n"
   "\n"
   "  -h, --help     display this help and exit\n"
   "      --version  output version information and exit\n"
   "\n"
   "The header declares the aggregate 'Shaders shaders', which holds a GLuint\n"
   "program handle and a location for every attribute and uniform of each program,\n"
   "and the functions shaders_load() and shaders_unload(); the source defines\n"
   "them. The application supplies \"opengl.h\", \"opengl_shader.h\" and\n"
   "gl_program_vert_frag().\n"
   "\n"
   "Exit status:\n"
   " 0  if OK,\n"
   " 1  if a file could not be written; files from an earlier run are then left\n"
   "    as they were.\n";

static int pb_print(const char *text)
{
   if (fputs(text, stdout) < 0 || fflush(stdout) != 0) {
      fprintf(stderr, "progbind_emit: cannot write standard output: %s\n", strerror(errno));
      return 1;
   }
   return 0;
}

/* --help and --version answer (no file is written); returns the exit
 * status, or -1 when neither was given. */
static int pb_info_option(int argc, char *argv[])
{
   switch (to_info_option(argc, argv)) {
   case to_help:
      return pb_print(pb_usage);
   case to_version:
      return pb_print("progbind_emit " PROGBIND_FRAMEGRID_VERSION "\n");
   default:
      return -1;
   }
}

int main(int argc, char *argv[])
{
   if (to_standard_fds() != 0)
      return 1;
   int info = pb_info_option(argc, argv);
   if (info >= 0)
      return info;

   sw_catch_signals();
   Pb_text text[pb_files] = {{nullptr, 0, 0}, {nullptr, 0, 0}};
   int status = 1;
   if (generate_h_file(&text[pb_h]) != 0)
      pb_fail("cannot write", pb_names[pb_h], errno);
   else if (generate_c_file(&text[pb_c]) != 0)
      pb_fail("cannot write", pb_names[pb_c], errno);
   else
      status = pb_output(text) == 0 ? 0 : 1;
   free(text[pb_h].data);
   free(text[pb_c].data);
   return status;
}
