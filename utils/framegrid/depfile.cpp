// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "depfile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../src/safe_write.h"
#include "command_line.h"

/* Appends name to out as make reads it, the way compilers write their
 * dependency files: a space gets a backslash, and the backslashes right
 * before it are doubled (make reads 2N+1 of them and a space as N and a
 * space); '#' gets a backslash and '$' is doubled. A newline, carriage
 * return or tab cannot be written so that make, Ninja and CMake all read
 * it back: -1. out has room for 2 x strlen(name) + 1 bytes. */
static int fg_escape(const char *name, char *out, size_t *at)
{
   size_t backslashes = 0;
   for (const char *c = name; *c != '\0'; c++) {
      if (*c == '\n' || *c == '\r' || *c == '\t')
         return -1;
      if (*c == ' ') {
         for (size_t k = 0; k < backslashes; k++)
            out[(*at)++] = '\\';
         out[(*at)++] = '\\';
      } else if (*c == '#') {
         out[(*at)++] = '\\';
      } else if (*c == '$') {
         out[(*at)++] = '$';
      }
      out[(*at)++] = *c;
      backslashes = *c == '\\' ? backslashes + 1 : 0;
   }
   return 0;
}

static void fg_depfile_error(const char *depfile, const char *reason)
{
   fprintf(stderr, "ERROR %s:%d: Problem writing depfile '%s': %s\n", __FILE__, __LINE__, depfile, reason);
}

int fg_depfile_text(const char *depfile, const char *target, const char *dir, int frames, char **text,
                    size_t *len)
{
   /* "dir/" once; each frame adds its own name, which needs no escaping. */
   char *prefix = fg_join_path(dir, "");
   size_t prefix_len = prefix != NULL ? strlen(prefix) : 0;
   size_t target_len = strlen(target);
   char *out = NULL;
   if (prefix != NULL && frames >= 0 && (size_t)frames <= (SIZE_MAX / 4 - target_len) / (prefix_len + 16)) {
      /* The name "000.png" is 7 bytes; each name is led by one space. */
      out = (char *)malloc(2 * target_len + 4 + (size_t)frames * (2 * prefix_len + 9));
   }
   if (out == NULL) {
      free(prefix);
      fg_depfile_error(depfile, strerror(ENOMEM));
      return -1;
   }
   size_t at = 0;
   int bad = fg_escape(target, out, &at);
   out[at++] = ':';
   for (int k = 0; k < frames && !bad; k++) {
      out[at++] = ' ';
      bad = fg_escape(prefix, out, &at);
      unsigned u = (unsigned)k;
      at += (size_t)snprintf(out + at, 8, "%u%u%u.png", u / 100 % 10, u / 10 % 10, u % 10);
   }
   out[at++] = '\n';
   free(prefix);
   if (bad) {
      free(out);
      fg_depfile_error(depfile, "a name with a newline, carriage return or tab cannot be written in it");
      return -1;
   }
   *text = out;
   *len = at;
   return 0;
}

int fg_write_depfile(const char *depfile, const char *text, size_t len)
{
   Sw_out out;
   if (sw_begin(depfile, &out) != 0) {
      fg_depfile_error(depfile, strerror(errno));
      return -1;
   }
   int ok = sw_same(&out, text, len);
   if (!ok) {
      ok = sw_check(&out) == 0 && sw_open(&out) == 0 && fwrite(text, 1, len, out.f) == len &&
           sw_finish(&out) == 0 && sw_commit(&out) == 0;
   }
   int err = errno;
   /* Nothing is left behind before anything is printed. */
   sw_end(&out);
   if (!ok) {
      fg_depfile_error(depfile, strerror(err));
      return -1;
   }
   return 0;
}
