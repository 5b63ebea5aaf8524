/* progbind_emit: writes shaders.gen.h and shaders.gen.c, the GL program
 * handles and attribute/uniform locations of every shader program listed in
 * the table below, plus shaders_load() and shaders_unload().
 *
 * Run it from the directory that should receive the two files. Arguments are
 * ignored. Exit status 0 on success; on any failure one line on stderr and
 * status 1, and the previous pair of files (if any) is left as it was. */

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "safe_write.h"

#ifdef _WIN32
/* Built with SDL2 in scope on Windows: SDL_main.h renames main() to
 * SDL_main(), which SDL2main's WinMain calls. */
#include "SDL_main.h"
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
 * Each returns 0, or -1 as soon as a write fails (errno tells why). */

static int pb_puts(FILE *f, const char *s)
{
   return fputs(s, f) < 0 ? -1 : 0;
}

static int pb_put_members(FILE *f, const char *const *list)
{
   for (int i = 0; i < pb_list_len(list); i++)
      if (fprintf(f, "      GLuint %s;\n", list[i]) < 0)
         return -1;
   return 0;
}

static int generate_h_file(FILE *f)
{
   if (pb_puts(f, "/* FILE GENERATED BY progbind_emit.c */\n\n"
                  "#ifndef SHADER_GEN_C_H\n"
                  "#define SHADER_GEN_C_H\n"
                  "#include \"opengl.h\"\n\n"
                  "typedef struct Shaders_ {\n") < 0)
      return -1;
   for (int i = 0; i < nshaders; i++) {
      const Shader *s = &shaders[i];
      if (pb_puts(f, "   struct {\n"
                     "      GLuint program;\n") < 0 ||
          pb_put_members(f, s->attributes) < 0 ||
          pb_put_members(f, s->uniforms) < 0 ||
          fprintf(f, "   } %s;\n", s->name) < 0)
         return -1;
   }
   return pb_puts(f, "} Shaders;\n\n"
                     "extern Shaders shaders;\n\n"
                     "void shaders_load (void);\n"
                     "void shaders_unload (void);\n"
                     "#endif\n");
}

static int pb_put_lookups(FILE *f, const char *prog, const char *const *list, const char *fn)
{
   for (int i = 0; i < pb_list_len(list); i++)
      if (fprintf(f, "   shaders.%s.%s = %s(shaders.%s.program, \"%s\");\n",
                  prog, list[i], fn, prog, list[i]) < 0)
         return -1;
   return 0;
}

static int generate_c_file(FILE *f)
{
   if (pb_puts(f, "/* FILE GENERATED BY progbind_emit.c */\n\n"
                  "#include <string.h>\n"
                  "#include \"shaders.gen.h\"\n"
                  "#include \"opengl_shader.h\"\n\n"
                  "Shaders shaders;\n\n"
                  "void shaders_load (void) {\n") < 0)
      return -1;
   for (int i = 0; i < nshaders; i++) {
      const Shader *s = &shaders[i];
      if (fprintf(f, "   shaders.%s.program = gl_program_vert_frag(\"%s\", \"%s\");\n",
                  s->name, s->vs_path, s->fs_path) < 0 ||
          pb_put_lookups(f, s->name, s->attributes, "glGetAttribLocation") < 0 ||
          pb_put_lookups(f, s->name, s->uniforms, "glGetUniformLocation") < 0)
         return -1;
      if (i != nshaders - 1 && pb_puts(f, "\n") < 0)
         return -1;
   }
   if (pb_puts(f, "}\n\n"
                  "void shaders_unload (void) {\n") < 0)
      return -1;
   for (int i = 0; i < nshaders; i++)
      if (fprintf(f, "   glDeleteProgram(shaders.%s.program);\n", shaders[i].name) < 0)
         return -1;
   return pb_puts(f, "   memset(&shaders, 0, sizeof(shaders));\n"
                     "}\n");
}

/* ---- Output files -------------------------------------------------------
 * Each file is written to a fresh temporary beside the file its name refers
 * to (links are followed) and renamed over it only after both are complete,
 * so a failed run never leaves a truncated file nor replaces a good pair with
 * half a new one. A file that already holds the new bytes is left as it is,
 * so that nothing built from it is rebuilt. */

static int pb_fail(const char *what, const char *file)
{
   fprintf(stderr, "progbind_emit: %s %s: %s\n", what, file, strerror(errno));
   return -1;
}

/* Opens a new temporary for name in text mode. */
static FILE *pb_open_temp(const char *name, char *target, char *tmp)
{
   return sw_open(name, "w", target, tmp);
}

/* Flushes and closes a temporary that generated() wrote; on any failure
 * reports it against the real name, removes the temporary and returns -1. */
static int pb_finish(FILE *f, int generated, const char *name, const char *tmp)
{
   if (generated != 0) {
      int err = errno;
      /* The write already failed: the close adds nothing to report. */
      (void)fclose(f);
      sw_discard(tmp);
      errno = err;
      return pb_fail("cannot write", name);
   }
   if (sw_close(f, tmp) != 0)
      return pb_fail("cannot write", name);
   return 0;
}

static int pb_commit(const char *name, const char *tmp, const char *target)
{
#ifdef PROGBIND_EMIT_FAIL_REPLACE
   /* Test builds only: replacing this file fails, as a full disk would. */
   if (strcmp(name, PROGBIND_EMIT_FAIL_REPLACE) == 0) {
      sw_discard(tmp);
      errno = EIO;
      return -1;
   }
#else
   (void)name;
#endif
   return sw_commit(tmp, target);
}

/* Puts the new files in place, both or neither. When both change, the old
 * header is kept under another name until the source is in place, and comes
 * back if it cannot be; no signal ends the run in between. */
static int pb_replace(const char *h_name, const char *h_tmp, const char *h_target,
                      const char *c_name, const char *c_tmp, const char *c_target)
{
   int h_new = !sw_same(h_tmp, h_target);
   int c_new = !sw_same(c_tmp, c_target);
   if (!h_new)
      sw_discard(h_tmp);
   if (!c_new)
      sw_discard(c_tmp);
   if (!h_new || !c_new) {
      if (h_new && pb_commit(h_name, h_tmp, h_target) != 0)
         return pb_fail("cannot replace", h_name);
      if (c_new && pb_commit(c_name, c_tmp, c_target) != 0)
         return pb_fail("cannot replace", c_name);
      return 0;
   }

   char backup[sw_path_max];
   int result = -1;
   sw_hold_signals(1);
   if (sw_keep(h_target, backup) != 0) {
      pb_fail("cannot replace", h_name);
      sw_discard(h_tmp);
      sw_discard(c_tmp);
   } else if (pb_commit(h_name, h_tmp, h_target) != 0) {
      pb_fail("cannot replace", h_name);
      sw_discard(c_tmp);
      sw_discard(backup);
   } else if (pb_commit(c_name, c_tmp, c_target) != 0) {
      pb_fail("cannot replace", c_name);
      if (sw_restore(backup, h_target) != 0)
         pb_fail("cannot restore", h_name);
   } else {
      sw_discard(backup);
      result = 0;
   }
   sw_hold_signals(0);
   return result;
}

int main(int argc, char *argv[])
{
   (void)argc;
   (void)argv;
   static const char h_name[] = "shaders.gen.h";
   static const char c_name[] = "shaders.gen.c";
   char h_target[sw_path_max], h_tmp[sw_path_max];
   char c_target[sw_path_max], c_tmp[sw_path_max];

   sw_catch_signals();
   FILE *f = pb_open_temp(h_name, h_target, h_tmp);
   if (f == nullptr) {
      pb_fail("cannot create", h_name);
      return 1;
   }
   if (pb_finish(f, generate_h_file(f), h_name, h_tmp) != 0)
      return 1;

   f = pb_open_temp(c_name, c_target, c_tmp);
   if (f == nullptr) {
      pb_fail("cannot create", c_name);
      sw_discard(h_tmp);
      return 1;
   }
   if (pb_finish(f, generate_c_file(f), c_name, c_tmp) != 0) {
      sw_discard(h_tmp);
      return 1;
   }
   return pb_replace(h_name, h_tmp, h_target, c_name, c_tmp, c_target) == 0 ? 0 : 1;
}
