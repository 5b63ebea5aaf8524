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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include "check_link.h"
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

/* One shader of a program, as read and compiled for the checks. */
struct PcStage {
   std::string path;          /* as printed: DIR/file, or file for "." */
   std::string text;          /* as read */
   std::string compiled;      /* as given to glslang (pc_prepare) */
   bool ok = false;           /* read and compiled */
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

static bool pc_word_char(char c)
{
   return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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

/* Whether a source mentions a name as a whole word (comments included). */
static bool pc_mentions(const std::string &text, const char *name)
{
   size_t len = strlen(name);
   for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1))
      if ((at == 0 || !pc_word_char(text[at - 1])) && (at + len >= text.size() || !pc_word_char(text[at + len])))
         return true;
   return false;
}

/* ---- Compiling -------------------------------------------------------------- */

/* Whether a source states its own version: #version is the first thing in
 * it but for white space and comments. Only then does glslang keep the
 * profile it names; any other source gets the command line's. */
static bool pc_has_version(const std::string &text)
{
   size_t i = 0;
   while (i < text.size()) {
      char c = text[i];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
         i++;
      } else if (text.compare(i, 2, "//") == 0) {
         i = text.find_first_of("\r\n", i);
      } else if (text.compare(i, 2, "/*") == 0) {
         size_t end = text.find("*/", i + 2);
         i = end == std::string::npos ? end : end + 2;
      } else {
         break;
      }
   }
   if (i >= text.size() || text[i] != '#')
      return false;
   i = text.find_first_not_of(" \t", i + 1);
   return i != std::string::npos && text.compare(i, 7, "version") == 0 &&
          (i + 7 >= text.size() || !pc_word_char(text[i + 7]));
}

/* Compiles one shader; on failure reports why and leaves st.ok false. */
static void pc_compile(PcStage &st, glslang::TShader &shader, const PcOptions &opt, const char *program)
{
   const char *text = st.compiled.c_str();
   const int length = (int)st.compiled.size();
   const char *name = st.path.c_str();
   shader.setStringsWithLengthsAndNames(&text, &length, &name, 1);
   /* SPIR-V has no ftransform(); glslang's translation of it crashes. It
    * is this product, as GLSL defines it. */
   static const std::string ftransform =
      "#define ftransform() (gl_ModelViewProjectionMatrix * gl_Vertex)\n";
   const std::string preamble =
      shader.getStage() == EShLangVertex && pc_mentions(st.text, "ftransform") ? opt.preamble + ftransform
                                                                              : opt.preamble;
   shader.setPreamble(preamble.c_str());
   bool force = !pc_has_version(st.text);
   if (!shader.parse(GetDefaultResources(), opt.version, opt.profile, force, false, EShMsgDefault)) {
      if (pc_report_log(shader.getInfoLog(), st.path, program) == 0)
         pc_report(st.path, program, "error: the compiler gave no reason");
      return;
   }
   st.ok = true;
}

/* glslang refuses a name longer than 1024 characters, which GL drivers
 * take; such a name is compiled as an alias made from it (the same in both
 * stages), and aliases maps each back. */
static const size_t pc_longest_name = 1000;

static std::string pc_alias(const std::string &name)
{
   uint64_t h = 1469598103934665603ull;  /* FNV-1a */
   for (char c : name)
      h = (h ^ (unsigned char)c) * 1099511628211ull;
   char buf[64];
   snprintf(buf, sizeof buf, "pc_long_name_%016llx_%zu", (unsigned long long)h, name.size());
   return buf;
}

/* The text glslang compiles: lone CRs (old Mac line ends, which GL
 * compilers take as line ends) become LFs so that line numbers hold, and
 * over-long names become aliases. */
static void pc_prepare(PcStage &st, std::map<std::string, std::string> &aliases)
{
   const std::string &in = st.text;
   std::string &out = st.compiled;
   out.clear();
   out.reserve(in.size());
   for (size_t i = 0; i < in.size();) {
      char c = in[i];
      if (c == '\r' && (i + 1 >= in.size() || in[i + 1] != '\n')) {
         out += '\n';
         i++;
      } else if (pc_word_char(c) && !(c >= '0' && c <= '9')) {
         size_t end = i;
         while (end < in.size() && pc_word_char(in[end]))
            end++;
         std::string name = in.substr(i, end - i);
         if (name.size() > pc_longest_name) {
            std::string alias = pc_alias(name);
            aliases[alias] = name;
            name = alias;
         }
         out += name;
         i = end;
      } else if (c >= '0' && c <= '9') {
         /* a number, with any suffix or exponent: never a name */
         while (i < in.size() && pc_word_char(in[i]))
            out += in[i++];
      } else {
         out += c;
         i++;
      }
   }
}

/* Prepares a stage: reads its file and compiles it. */
static void pc_stage(PcStage &st, glslang::TShader &shader, const char *file, const PcOptions &opt,
                     const char *program, std::map<std::string, std::string> &aliases)
{
   st.path = opt.dir == "." ? std::string(file) : opt.dir + "/" + file;
   const char *why = pc_read(st.path, st.text);
   if (why != nullptr) {
      pc_report(st.path, program, std::string("cannot read: ") + why);
      return;
   }
   /* GL compilers refuse it too; glslang's message would show its bytes. */
   if (st.text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      pc_report(st.path + ":1", program, "error: the source starts with a UTF-8 byte-order mark, "
                                         "which GL compilers refuse");
      return;
   }
   pc_prepare(st, aliases);
   pc_compile(st, shader, opt, program);
}

/* Names as the source spells them. */
static void pc_unalias(ClStage &st, const std::map<std::string, std::string> &aliases)
{
   std::vector<ClVar> *lists[] = {&st.inputs, &st.outputs, &st.uniforms};
   for (std::vector<ClVar> *list : lists)
      for (ClVar &v : *list) {
         auto a = aliases.find(v.name);
         if (a != aliases.end())
            v.name = a->second;
      }
}

/* ---- Comparing a program with its row -------------------------------------- */

static const ClVar *pc_find(const std::vector<ClVar> &list, const std::string &name)
{
   for (const ClVar &v : list)
      if (v.name == name)
         return &v;
   return nullptr;
}

static bool pc_listed(const char *const *list, const std::string &name)
{
   for (int i = 0; i < pb_list_len(list); i++)
      if (name == list[i])
         return true;
   return false;
}

/* The link errors a GL linker gives for the interface between the stages,
 * each naming both files: a variable whose type differs between the two
 * stages, and a fragment input used but not fed by the vertex shader. What
 * feeding takes depends on the version: GLSL 1.10, 1.20 and ES 1.00 need a
 * vertex shader that writes the varying, ES 3.00 and later one that
 * declares it, desktop GLSL from 1.30 on nothing (the input is undefined);
 * a block always needs one of its block name. */
static bool pc_check_interface(const PcStage &vsrc, const ClStage &vs, const PcStage &fsrc, const ClStage &fs,
                               const char *program)
{
   bool ok = true;
   int version = std::max(vs.version, fs.version);
   bool needs_write = fs.es ? version < 300 : version <= 120;
   bool needs_output = needs_write || fs.es;
   for (const ClVar &in : fs.inputs) {
      const ClVar *out = nullptr;
      for (const ClVar &o : vs.outputs)
         if (out == nullptr && cl_matches(o, in))
            out = &o;
      std::string what = (in.block ? "block '" : "varying '") + in.name + "'";
      if (out == nullptr) {
         if (in.used && (needs_output || in.block)) {
            pc_report(fsrc.path, program, "error: " + what + " is read but " + vsrc.path + " has no such output");
            ok = false;
         }
      } else if (out->type != in.type) {
         pc_report(fsrc.path, program, "error: " + what + " is " + in.type + " here but " + out->type + " in " +
                                           vsrc.path);
         ok = false;
      } else if (in.used && needs_write && !out->used) {
         pc_report(fsrc.path, program, "error: " + what + " is read but " + vsrc.path + " never writes it");
         ok = false;
      }
   }
   for (const ClVar &u : fs.uniforms) {
      const ClVar *v = pc_find(vs.uniforms, u.name);
      if (v != nullptr && v->type != u.type) {
         pc_report(fsrc.path, program, "error: uniform '" + u.name + "' is " + u.type + " here but " + v->type +
                                           " in " + vsrc.path);
         ok = false;
      }
   }
   return ok;
}


static void pc_check_row(const Shader &row, const PcOptions &opt)
{
   PcStage vsrc, fsrc;
   glslang::TShader vsh(EShLangVertex), fsh(EShLangFragment);
   std::map<std::string, std::string> aliases;
   pc_stage(vsrc, vsh, row.vs_path, opt, row.name, aliases);
   pc_stage(fsrc, fsh, row.fs_path, opt, row.name, aliases);
   if (!vsrc.ok || !fsrc.ok)
      return;
   /* Each stage is linked alone, so that a link error names its file. */
   glslang::TProgram vprog, fprog;
   vprog.addShader(&vsh);
   fprog.addShader(&fsh);
   glslang::TProgram *programs[] = {&vprog, &fprog};
   const PcStage *sources[] = {&vsrc, &fsrc};
   bool linked = true;
   for (int s = 0; s < 2; s++)
      if (!programs[s]->link(EShMsgDefault)) {
         if (pc_report_log(programs[s]->getInfoLog(), sources[s]->path, row.name) == 0)
            pc_report(sources[s]->path, row.name, "error: the linker gave no reason");
         linked = false;
      }
   if (!linked)
      return;
   ClStage vs, fs;
   std::string why;
   if (!cl_analyse(vprog, fprog, vs, fs, why)) {
      pc_report(fsrc.path, row.name, "error: cannot tell the active variables: " + why);
      return;
   }
   pc_unalias(vs, aliases);
   pc_unalias(fs, aliases);
   if (!pc_check_interface(vsrc, vs, fsrc, fs, row.name))
      return;

   /* Attributes: the vertex shader's active inputs. */
   for (int i = 0; i < pb_list_len(row.attributes); i++) {
      const ClVar *in = pc_find(vs.inputs, row.attributes[i]);
      if (in == nullptr || !in->live)
         pc_report(vsrc.path, row.name,
                   std::string("attribute '") + row.attributes[i] + "' is in the table but not active");
   }
   for (const ClVar &in : vs.inputs)
      if (in.live && !pc_listed(row.attributes, in.name))
         pc_report(vsrc.path, row.name, "attribute '" + in.name + "' is active but not in the table");

   /* Uniforms: active in either stage. A name missing from both is put on
    * the shader that mentions it, or else on the fragment shader. GL names
    * a struct's members, never the struct, so a struct is never active. */
   for (int i = 0; i < pb_list_len(row.uniforms); i++) {
      const char *u = row.uniforms[i];
      const ClVar *in_vs = pc_find(vs.uniforms, u), *in_fs = pc_find(fs.uniforms, u);
      bool structured = (in_vs != nullptr && in_vs->structured) || (in_fs != nullptr && in_fs->structured);
      if (!structured && ((in_vs != nullptr && in_vs->live) || (in_fs != nullptr && in_fs->live)))
         continue;
      bool in_vs_only = pc_mentions(vsrc.text, u) && !pc_mentions(fsrc.text, u);
      std::string what = std::string("uniform '") + u + "' is in the table but not active";
      if (structured)
         what += " (a struct: GL gives locations to its members only)";
      pc_report(in_vs_only ? vsrc.path : fsrc.path, row.name, what);
   }
   /* An unlisted sampler keeps unit 0, which applications rely on. */
   const ClStage *stages[] = {&vs, &fs};
   for (int s = 0; s < 2; s++)
      for (const ClVar &u : stages[s]->uniforms) {
         if (!u.live || u.opaque)
            continue;
         if (s == 1) {
            const ClVar *in_vs = pc_find(vs.uniforms, u.name);
            if (in_vs != nullptr && in_vs->live)
               continue;
         }
         if (u.structured)
            pc_report(sources[s]->path, row.name,
                      "uniform '" + u.name + "' is an active struct: GL names its members ('" + u.member +
                         "' and the like), which the table cannot hold");
         else if (!pc_listed(row.uniforms, u.name))
            pc_report(sources[s]->path, row.name, "uniform '" + u.name + "' is active but not in the table");
      }
}

/* ---- Command line ------------------------------------------------------------ */

static const char pc_usage[] =
   "Usage: progbind_check [OPTION]... [DIR]\n"
   "Check the table of shader programs built into this program (the one\n"
   "progbind_emit writes its bindings from) against the GLSL sources in DIR\n"
   "(default: the current directory). Each program's vertex and fragment shaders\n"
   "are compiled and linked, and its active vertex attributes and uniforms are\n"
   "compared with the table. Active is decided for the linked program: what\n"
   "feeds only a varying the fragment shader never reads is not active.\n"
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
            /* A profile before 150 is an error; glslang takes 100 as ES. */
            opt.version = v;
            opt.profile = v == 100 ? ENoProfile : EEsProfile;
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
