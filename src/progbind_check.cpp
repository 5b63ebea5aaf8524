// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* progbind_check: holds the table of shader programs (shader_table.h, the
 * one progbind_emit writes its bindings from) against the GLSL sources the
 * application loads. Each row's vertex and fragment shaders are read from
 * DIR, compiled with glslang and linked, and the program's active vertex
 * inputs and uniforms are compared with the row.
 *
 * Silent with status 0 when every row agrees; otherwise one line per finding
 * on stderr ("FILE[:LINE]: program 'NAME': ...") and status 1. A wrong
 * command line, a directory among them that cannot be searched, gives
 * status 2. */

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include "tool_options.h"

#ifndef PROGBIND_FRAMEGRID_VERSION
#define PROGBIND_FRAMEGRID_VERSION "unknown"
#endif

#include "shader_table.h"

/* A shader source larger than this is refused rather than read: real ones
 * are a few kilobytes, and the directory may hold anything. */
static const off_t pc_max_source = 16 * 1024 * 1024;

/* What the application prepends to a source: its #defines always, and the
 * version only where the source has no #version line of its own. */
struct PcOptions {
   std::string preamble;
   int version = 110;
   EProfile profile = ENoProfile;
   std::string dir;
};

/* One shader of a program, as compiled for the checks. */
struct PcStage {
   std::string path;          /* as printed: DIR/file, or file for "." */
   std::string text;
   bool ok = false;           /* read, compiled and linked */
   std::vector<std::string> inputs;    /* active */
   std::vector<std::string> outputs;   /* written */
   std::vector<std::string> uniforms;  /* active, outside blocks */
   std::vector<bool> opaque;           /* per uniform: a sampler */
};

static int pc_findings = 0;
static bool pc_stderr_failed = false;

/* A line that cannot be written still counts: the status says so. */
static void pc_report(const std::string &where, const char *program, const std::string &what)
{
   pc_findings++;
   if (fprintf(stderr, "%s: program '%s': %s\n", where.c_str(), program, what.c_str()) < 0)
      pc_stderr_failed = true;
}

/* ---- Reading a source ----------------------------------------------------- */

/* Reads a regular file of bounded size whole; on failure returns the reason. */
static const char *pc_read(const std::string &path, std::string &text)
{
   int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
   if (fd < 0)
      return strerror(errno);
   struct stat st;
   const char *why = nullptr;
   if (fstat(fd, &st) != 0)
      why = strerror(errno);
   else if (!S_ISREG(st.st_mode))
      why = "not a regular file";
   else if (st.st_size > pc_max_source)
      why = "file is too large for a shader source";
   else {
      text.resize((size_t)st.st_size);
      size_t got = 0;
      while (got < text.size()) {
         ssize_t n = read(fd, &text[got], text.size() - got);
         if (n < 0 && errno == EINTR)
            continue;
         if (n < 0) {
            why = strerror(errno);
            break;
         }
         if (n == 0)
            break;
         got += (size_t)n;
      }
      text.resize(got);
   }
   if (close(fd) != 0 && why == nullptr)
      why = strerror(errno);
   return why;
}

/* ---- Compiler messages ------------------------------------------------------ */

/* glslang's log holds lines "ERROR: FILE:LINE: text"; each becomes
 * "FILE:LINE: program 'p': error: text", so editors can jump to it. Its
 * closing tally and warnings are not findings. Returns how many it printed. */
static int pc_report_log(const char *log, const std::string &path, const char *program)
{
   int printed = 0;
   const std::string prefix = "ERROR: ";
   std::string all = log;
   size_t at = 0;
   while (at < all.size()) {
      size_t end = all.find('\n', at);
      if (end == std::string::npos)
         end = all.size();
      std::string line = all.substr(at, end - at);
      at = end + 1;
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
         line.pop_back();
      if (line.compare(0, prefix.size(), prefix) != 0)
         continue;
      line.erase(0, prefix.size());
      if (line.find(" compilation errors.") != std::string::npos && line[0] >= '0' && line[0] <= '9')
         continue;
      std::string where = path;
      if (line.compare(0, path.size() + 1, path + ":") == 0) {
         size_t digits = path.size() + 1;
         size_t colon = line.find(':', digits);
         if (colon != std::string::npos && colon > digits &&
             line.find_first_not_of("0123456789", digits) == colon) {
            where = line.substr(0, colon);
            line.erase(0, colon + 1);
            while (!line.empty() && line[0] == ' ')
               line.erase(0, 1);
         }
      }
      pc_report(where, program, "error: " + line);
      printed++;
   }
   return printed;
}

/* ---- Compiling -------------------------------------------------------------- */

/* Names as the application looks them up: an array by its base name. */
static std::string pc_base_name(const std::string &name)
{
   size_t bracket = name.find('[');
   return bracket == std::string::npos ? name : name.substr(0, bracket);
}

/* Built-in variables, and the blocks glslang names for them. */
static bool pc_builtin(const std::string &name)
{
   return name.compare(0, 3, "gl_") == 0 || name.compare(0, 5, "anon@") == 0;
}

static bool pc_has(const std::vector<std::string> &list, const std::string &name)
{
   for (const std::string &s : list)
      if (s == name)
         return true;
   return false;
}

/* Compiles one shader and links it as a program of its own stage, then
 * records what is active in it. Each stage is linked alone so that its
 * inputs and outputs can be read; the two are matched by pc_check_varyings,
 * as a GL linker would. On failure it reports why and leaves st.ok false. */
/* The GL type codes of the sampler types, as first and last of each run:
 * glslang's reflection gives a uniform's type only as that code. */
static const int pc_sampler_types[][2] = {
   {0x8B5D, 0x8B64}, /* GL_SAMPLER_1D .. GL_SAMPLER_2D_RECT_SHADOW */
   {0x8D66, 0x8D66}, /* GL_SAMPLER_EXTERNAL_OES */
   {0x8DC0, 0x8DC5}, /* GL_SAMPLER_1D_ARRAY .. GL_SAMPLER_CUBE_SHADOW */
   {0x8DC9, 0x8DD8}, /* GL_INT_SAMPLER_1D .. GL_UNSIGNED_INT_SAMPLER_BUFFER */
   {0x900C, 0x900F}, /* GL_SAMPLER_CUBE_MAP_ARRAY .. its unsigned form */
   {0x9108, 0x910D}, /* GL_SAMPLER_2D_MULTISAMPLE .. its unsigned array form */
};

static bool pc_is_sampler(int gl_type)
{
   for (const int *run : pc_sampler_types)
      if (gl_type >= run[0] && gl_type <= run[1])
         return true;
   return false;
}

static void pc_compile(PcStage &st, EShLanguage lang, const PcOptions &opt, const char *program)
{
   const char *text = st.text.c_str();
   const int length = (int)st.text.size();
   const char *name = st.path.c_str();
   glslang::TShader shader(lang);
   shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
   shader.setPreamble(opt.preamble.c_str());
   if (!shader.parse(GetDefaultResources(), opt.version, opt.profile, false, false, EShMsgDefault)) {
      if (pc_report_log(shader.getInfoLog(), st.path, program) == 0)
         pc_report(st.path, program, "error: the compiler gave no reason");
      return;
   }
   glslang::TProgram linked;
   linked.addShader(&shader);
   if (!linked.link(EShMsgDefault)) {
      if (pc_report_log(linked.getInfoLog(), st.path, program) == 0)
         pc_report(st.path, program, "error: the linker gave no reason");
      return;
   }
   /* Inputs and outputs of a stage linked alone are reflected only with
    * IntermediateIO; they are the active ones, as GL counts them. */
   if (!linked.buildReflection(EShReflectionIntermediateIO)) {
      pc_report(st.path, program, "error: the compiler could not list the active variables");
      return;
   }
   for (int i = 0; i < linked.getNumPipeInputs(); i++) {
      std::string n = pc_base_name(linked.getPipeInput(i).name);
      if (!pc_builtin(n))
         st.inputs.push_back(n);
   }
   for (int i = 0; i < linked.getNumPipeOutputs(); i++) {
      std::string n = pc_base_name(linked.getPipeOutput(i).name);
      if (!pc_builtin(n))
         st.outputs.push_back(n);
   }
   for (int i = 0; i < linked.getNumUniformVariables(); i++) {
      const glslang::TObjectReflection &u = linked.getUniform(i);
      std::string n = pc_base_name(u.name);
      /* A member of a uniform block has no location of its own. */
      if (pc_builtin(n) || u.index >= 0)
         continue;
      st.uniforms.push_back(n);
      st.opaque.push_back(pc_is_sampler(u.glDefineType));
   }
   st.ok = true;
}

/* Prepares a stage: reads its file and compiles it. */
static void pc_stage(PcStage &st, const char *file, EShLanguage lang, const PcOptions &opt,
                     const char *program)
{
   st.path = opt.dir == "." ? std::string(file) : opt.dir + "/" + file;
   const char *why = pc_read(st.path, st.text);
   if (why != nullptr) {
      pc_report(st.path, program, std::string("cannot read: ") + why);
      return;
   }
   pc_compile(st, lang, opt, program);
}

/* ---- Comparing a program with its row -------------------------------------- */

/* A fragment input that the vertex shader never writes fails the link. */
static bool pc_check_varyings(const PcStage &vs, const PcStage &fs, const char *program)
{
   bool ok = true;
   for (const std::string &in : fs.inputs)
      if (!pc_has(vs.outputs, in)) {
         pc_report(fs.path, program, "error: varying '" + in + "' is read but the vertex shader never writes it");
         ok = false;
      }
   return ok;
}

static bool pc_word_char(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/* Whether a source mentions a name as a whole word (comments included). */
static bool pc_mentions(const std::string &text, const char *name)
{
   size_t len = strlen(name);
   for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
      if ((at == 0 || !pc_word_char(text[at - 1])) && (at + len >= text.size() || !pc_word_char(text[at + len])))
         return true;
   return false;
}

static void pc_check_row(const Shader &row, const PcOptions &opt)
{
   PcStage vs, fs;
   pc_stage(vs, row.vs_path, EShLangVertex, opt, row.name);
   pc_stage(fs, row.fs_path, EShLangFragment, opt, row.name);
   if (!vs.ok || !fs.ok || !pc_check_varyings(vs, fs, row.name))
      return;

   /* Attributes: the vertex shader's active inputs. */
   for (int i = 0; i < pb_list_len(row.attributes); i++)
      if (!pc_has(vs.inputs, row.attributes[i]))
         pc_report(vs.path, row.name,
                   std::string("attribute '") + row.attributes[i] + "' is in the table but not active");
   for (const std::string &in : vs.inputs) {
      bool listed = false;
      for (int i = 0; i < pb_list_len(row.attributes); i++)
         listed = listed || in == row.attributes[i];
      if (!listed)
         pc_report(vs.path, row.name, "attribute '" + in + "' is active but not in the table");
   }

   /* Uniforms: active in either stage. A name missing from both is put on
    * the shader that mentions it, or else on the fragment shader. */
   for (int i = 0; i < pb_list_len(row.uniforms); i++) {
      const char *u = row.uniforms[i];
      if (pc_has(vs.uniforms, u) || pc_has(fs.uniforms, u))
         continue;
      bool in_vs_only = pc_mentions(vs.text, u) && !pc_mentions(fs.text, u);
      pc_report(in_vs_only ? vs.path : fs.path, row.name,
                std::string("uniform '") + u + "' is in the table but not active");
   }
   /* An unlisted sampler keeps unit 0, which applications rely on. */
   const PcStage *stages[] = {&vs, &fs};
   for (const PcStage *st : stages)
      for (size_t k = 0; k < st->uniforms.size(); k++) {
         const std::string &u = st->uniforms[k];
         if (st->opaque[k] || (st == &fs && pc_has(vs.uniforms, u)))
            continue;
         bool listed = false;
         for (int i = 0; i < pb_list_len(row.uniforms); i++)
            listed = listed || u == row.uniforms[i];
         if (!listed)
            pc_report(st->path, row.name, "uniform '" + u + "' is active but not in the table");
      }
}

/* ---- Command line ------------------------------------------------------------ */

static const char pc_usage[] =
   "Usage: progbind_check [OPTION]... [DIR]\n"
   "Check the table of shader programs built into this program (the one\n"
   "progbind_emit writes its bindings from) against the GLSL sources in DIR\n"
   "(default: the current directory). Each program's vertex and fragment shaders\n"
   "are compiled and linked, and its active vertex attributes and uniforms are\n"
   "compared with the table.\n"
   "\n"
   "  -D NAME[=VALUE]         define NAME (as VALUE, or 1) before every source,\n"
   "                          as the application does when it loads them\n"
   "      --glsl-version=VERSION\n"
   "                          the version a source without #version gets:\n"
   "                          110 ... 460 (optionally followed by core or\n"
   "                          compatibility), 100, 300es (default: 110)\n"
   "  -h, --help              display this help and exit\n"
   "      --version           output version information and exit\n"
   "\n"
   "Each finding is one line on standard error, such as\n"
   " circle.frag: program 'circle': uniform 'radius' is in the table but not active\n"
   "An active sampler need not be in the table; built-in gl_ variables are\n"
   "ignored; an array matches its name without [].\n"
   "\n"
   "Exit status:\n"
   " 0  if every program agrees with the table,\n"
   " 1  if there is a finding,\n"
   " 2  if the command line is wrong or DIR cannot be searched.\n";

static int pc_print(const char *text)
{
   if (fputs(text, stdout) < 0 || fflush(stdout) != 0) {
      fprintf(stderr, "progbind_check: cannot write standard output: %s\n", strerror(errno));
      return 1;
   }
   return 0;
}

static int pc_usage_error(const std::string &what)
{
   fprintf(stderr, "progbind_check: %s\nTry 'progbind_check --help' for more information.\n", what.c_str());
   return 2;
}

static bool pc_identifier(const std::string &s)
{
   if (s.empty() || (s[0] >= '0' && s[0] <= '9'))
      return false;
   for (char c : s)
      if (!pc_word_char(c))
         return false;
   return true;
}

/* "NAME" or "NAME=VALUE" as one line of the preamble. */
static bool pc_define(const std::string &arg, PcOptions &opt)
{
   size_t eq = arg.find('=');
   std::string name = arg.substr(0, eq);
   std::string value = eq == std::string::npos ? "1" : arg.substr(eq + 1);
   if (!pc_identifier(name) || value.find_first_of("\r\n") != std::string::npos)
      return false;
   opt.preamble += "#define " + name + " " + value + "\n";
   return true;
}

/* "330", "330 core", "150 compatibility", "100", "300es" or "300 es". */
static bool pc_glsl_version(const std::string &arg, PcOptions &opt)
{
   static const int desktop[] = {110, 120, 130, 140, 150, 330, 400, 410, 420, 430, 440, 450, 460};
   static const int es[] = {100, 300, 310, 320};
   size_t digits = arg.find_first_not_of("0123456789");
   std::string number = arg.substr(0, digits);
   std::string rest = digits == std::string::npos ? "" : arg.substr(digits);
   if (!rest.empty() && rest[0] == ' ')
      rest.erase(0, 1);
   if (number.empty() || number.size() > 3)
      return false;
   int v = std::stoi(number);
   if (rest == "es" || (v == 100 && rest.empty())) {
      for (int e : es)
         if (e == v) {
            opt.version = v;
            opt.profile = EEsProfile;
            return true;
         }
      return false;
   }
   bool known = false;
   for (int d : desktop)
      known = known || d == v;
   if (!known)
      return false;
   if (rest.empty())
      opt.profile = v >= 150 ? ECoreProfile : ENoProfile;
   else if (v >= 150 && rest == "core")
      opt.profile = ECoreProfile;
   else if (v >= 150 && rest == "compatibility")
      opt.profile = ECompatibilityProfile;
   else
      return false;
   opt.version = v;
   return true;
}

/* Returns -1 when the options are good, else the exit status. */
static int pc_parse_args(int argc, char *argv[], PcOptions &opt)
{
   std::vector<std::string> operands;
   bool options_done = false;
   for (int i = 1; i < argc; i++) {
      std::string a = argv[i];
      if (options_done || a == "-" || a.empty() || a[0] != '-') {
         operands.push_back(a);
      } else if (a == "--") {
         options_done = true;
      } else if (a.compare(0, 2, "-D") == 0) {
         std::string def = a.substr(2);
         if (def.empty()) {
            if (i + 1 >= argc)
               return pc_usage_error("option '-D' requires an argument");
            def = argv[++i];
         }
         if (!pc_define(def, opt))
            return pc_usage_error("invalid macro definition '" + def + "'");
      } else if (a.compare(0, 15, "--glsl-version=") == 0 || a == "--glsl-version") {
         std::string v;
         if (a.size() > 15) {
            v = a.substr(15);
         } else {
            if (i + 1 >= argc)
               return pc_usage_error("option '--glsl-version' requires an argument");
            v = argv[++i];
         }
         if (!pc_glsl_version(v, opt))
            return pc_usage_error("invalid GLSL version '" + v + "'");
      } else {
         return pc_usage_error("unrecognized option '" + a + "'");
      }
   }
   if (operands.size() > 1)
      return pc_usage_error("extra operand '" + operands[1] + "'");
   opt.dir = operands.empty() ? "." : operands[0];
   return -1;
}

/* A directory that is missing, not a directory or not searchable is one
 * mistake on the command line, not a finding for every file of the table.
 * Only search permission matters: the sources are opened by name. */
static int pc_check_dir(const std::string &dir)
{
   struct stat st;
   int err = 0;
   if (stat(dir.c_str(), &st) != 0)
      err = errno;
   else if (!S_ISDIR(st.st_mode))
      err = ENOTDIR;
   else if (access(dir.c_str(), X_OK) != 0)
      err = errno;
   if (err == 0)
      return -1;
   fprintf(stderr, "progbind_check: cannot read directory '%s': %s\n", dir.c_str(), strerror(err));
   return 2;
}

int main(int argc, char *argv[])
{
   switch (to_info_option(argc, argv)) {
   case to_help:
      return pc_print(pc_usage);
   case to_version:
      return pc_print("progbind_check " PROGBIND_FRAMEGRID_VERSION "\n");
   default:
      break;
   }
   PcOptions opt;
   int status = pc_parse_args(argc, argv, opt);
   if (status < 0)
      status = pc_check_dir(opt.dir);
   if (status >= 0)
      return status;

   if (!glslang::InitializeProcess()) {
      fprintf(stderr, "progbind_check: cannot start the GLSL compiler\n");
      return 1;
   }
   for (int i = 0; i < nshaders; i++)
      pc_check_row(shaders[i], opt);
   glslang::FinalizeProcess();
   if (fflush(stderr) != 0 || pc_stderr_failed)
      return 1;
   return pc_findings == 0 ? 0 : 1;
}
