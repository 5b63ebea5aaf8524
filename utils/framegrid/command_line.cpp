// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "command_line.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* Set by the build; a build of framegrid's sources on their own (the fuzz
 * target) has no version. */
#ifndef PROGBIND_FRAMEGRID_VERSION
#define PROGBIND_FRAMEGRID_VERSION "unknown"
#endif

static const char fg_usage[] =
   "Usage: framegrid [OPTION]... [COLUMNS [ROWS]]\n"
   "Read the frames 000.png, 001.png, ... of the current directory (or DIR), lay\n"
   "them on a grid of COLUMNS x ROWS and write the sheet to sprite.png there.\n"
   "\n"
   "With no count, or more than two, the grid is 6 x 6; with one, it is\n"
   "COLUMNS x COLUMNS. A grid holds 1 to 1000 frames, and exactly that many are\n"
   "read. Frame k is placed at column k mod COLUMNS, row k div COLUMNS; every\n"
   "frame must have the size of 000.png. The sheet is an 8-bit RGB or RGBA PNG;\n"
   "a sheet that already holds exactly that is left untouched.\n"
   "\n"
   "  -C, --directory=DIR  read the frames from DIR (each further -C is taken\n"
   "                         relative to the one before)\n"
   "  -o, --output=FILE    write the sheet to FILE, not to DIR/sprite.png\n"
   "      --depfile=FILE   also write FILE, a make rule of the sheet on the\n"
   "                         frames read, once the sheet is written\n"
   "  -h, --help           display this help and exit\n"
   "      --version        output version information and exit\n"
   "\n"
   "FILE is relative to the directory framegrid was started in, not to DIR.\n"
   "An argument of '-' and a digit is a count; '--' ends the options.\n"
   "\n"
   "Exit status:\n"
   " 0  if OK,\n"
   " 1  if an error or warning was printed; the sheet is then left as it was\n"
   "    (unless only the depfile could not be written),\n"
   " 2  if the command line is wrong.\n";

enum { fg_opt_directory, fg_opt_output, fg_opt_depfile, fg_opt_help, fg_opt_version, fg_opt_count };

/* The long options, in the order an ambiguous abbreviation lists them. */
static const struct {
   const char *name;
   int has_arg;
} fg_long[fg_opt_count] = {
   {"directory", 1}, {"output", 1}, {"depfile", 1}, {"help", 0}, {"version", 0},
};

/* Every argument past the name that is not an option or an option's value. */
static const int fg_max_counts = 3;

static int fg_print(const char *text)
{
   if (fputs(text, stdout) < 0 || fflush(stdout) != 0) {
      fprintf(stderr, "ERROR %s:%d: Problem writing to standard output: %s\n", __FILE__, __LINE__,
              strerror(errno));
      return 1;
   }
   return 0;
}

/* Any line already printed names the fault; this says where to look. */
static int fg_usage_error(void)
{
   fputs("Usage: framegrid [OPTION]... [COLUMNS [ROWS]]\n"
         "Try 'framegrid --help' for more information.\n",
         stderr);
   return 2;
}

/* atoi's reading of a count (leading white space, sign, digits; 0 for no
 * number), saturating instead of overflowing. */
static int fg_parse_count(const char *s)
{
   long v = strtol(s, NULL, 10);
   if (v > INT_MAX)
      return INT_MAX;
   if (v < INT_MIN)
      return INT_MIN;
   return (int)v;
}

char *fg_join_path(const char *dir, const char *name)
{
   if (dir == NULL || name[0] == '/')
      return strdup(name);
   size_t dir_len = strlen(dir);
   /* "frames/" and "frames" give the same names; "/" stays "/". */
   while (dir_len > 1 && dir[dir_len - 1] == '/')
      dir_len--;
   int slash = dir_len > 0 && dir[dir_len - 1] != '/';
   size_t name_len = strlen(name);
   char *path = (char *)malloc(dir_len + (size_t)slash + name_len + 1);
   if (path == NULL)
      return NULL;
   memcpy(path, dir, dir_len);
   if (slash)
      path[dir_len] = '/';
   memcpy(path + dir_len + slash, name, name_len + 1);
   return path;
}

/* The long option that arg's text between "--" and any "=" names: its
 * exact name, or else an abbreviation of one name only. -1 after a message. */
static int fg_find_long(const char *arg, size_t len)
{
   const char *text = arg + 2;
   int found = -1, matches = 0;
   for (int i = 0; i < fg_opt_count && len > 0; i++) {
      if (strncmp(fg_long[i].name, text, len) != 0)
         continue;
      if (fg_long[i].name[len] == '\0')
         return i;
      found = i;
      matches++;
   }
   if (matches == 1)
      return found;
   if (matches == 0) {
      fprintf(stderr, "framegrid: unrecognized option '%s'\n", arg);
      return -1;
   }
   fprintf(stderr, "framegrid: option '--%.*s' is ambiguous; possibilities:", (int)len, text);
   for (int i = 0; i < fg_opt_count; i++)
      if (strncmp(fg_long[i].name, text, len) == 0)
         fprintf(stderr, " '--%s'", fg_long[i].name);
   fputc('\n', stderr);
   return -1;
}

/* Applies one option with its value (NULL for none). Returns -1 to go on,
 * else the exit status. */
static int fg_apply(int option, const char *value, Fg_options *opt)
{
   switch (option) {
   case fg_opt_directory: {
      /* As in git: an empty DIR leaves the directory as it is. */
      if (value[0] == '\0')
         return -1;
      char *joined = fg_join_path(opt->directory, value);
      if (joined == NULL) {
         fprintf(stderr, "ERROR %s:%d: Out of RAM\n", __FILE__, __LINE__);
         return 1;
      }
      free(opt->directory);
      opt->directory = joined;
      return -1;
   }
   case fg_opt_output:
      free(opt->sheet);
      opt->sheet = strdup(value);
      if (opt->sheet == NULL) {
         fprintf(stderr, "ERROR %s:%d: Out of RAM\n", __FILE__, __LINE__);
         return 1;
      }
      return -1;
   case fg_opt_depfile:
      opt->depfile = value;
      return -1;
   case fg_opt_help:
      return fg_print(fg_usage);
   default:
      return fg_print("framegrid " PROGBIND_FRAMEGRID_VERSION "\n");
   }
}

/* An argument that starts with '-' and is neither "-" alone nor a negative
 * number: counts have always been read from any other argument. */
static int fg_is_option(const char *arg)
{
   return arg[0] == '-' && arg[1] != '\0' && !(arg[1] >= '0' && arg[1] <= '9');
}

int fg_parse_command_line(int argc, char *argv[], Fg_options *opt)
{
   const char *counts[fg_max_counts];
   int ncounts = 0;
   int ended = 0;
   int output_given = 0;

   opt->columns = opt->rows = 6;
   opt->directory = NULL;
   opt->sheet = NULL;
   opt->depfile = NULL;

   for (int i = 1; i < argc; i++) {
      const char *arg = argv[i];
      int status = -1;
      if (ended || !fg_is_option(arg)) {
         if (ncounts < fg_max_counts)
            counts[ncounts] = arg;
         ncounts++;
      } else if (strcmp(arg, "--") == 0) {
         ended = 1;
      } else if (arg[1] == '-') {
         const char *eq = strchr(arg + 2, '=');
         size_t len = eq != NULL ? (size_t)(eq - (arg + 2)) : strlen(arg + 2);
         int option = fg_find_long(arg, len);
         if (option < 0)
            return fg_usage_error();
         const char *value = eq != NULL ? eq + 1 : NULL;
         if (!fg_long[option].has_arg && value != NULL) {
            fprintf(stderr, "framegrid: option '--%s' doesn't allow an argument\n", fg_long[option].name);
            return fg_usage_error();
         }
         if (fg_long[option].has_arg && value == NULL) {
            if (i + 1 >= argc) {
               fprintf(stderr, "framegrid: option '--%s' requires an argument\n", fg_long[option].name);
               return fg_usage_error();
            }
            value = argv[++i];
         }
         output_given |= option == fg_opt_output;
         status = fg_apply(option, value, opt);
      } else {
         /* A cluster of short options: -h takes no value, and -C or -o
          * takes the rest of the argument, or else the next one. */
         for (const char *c = arg + 1; *c != '\0' && status < 0; c++) {
            int option = *c == 'C' ? fg_opt_directory : *c == 'o' ? fg_opt_output : *c == 'h' ? fg_opt_help : -1;
            if (option < 0) {
               fprintf(stderr, "framegrid: invalid option -- '%c'\n", *c);
               return fg_usage_error();
            }
            const char *value = NULL;
            if (fg_long[option].has_arg) {
               if (c[1] != '\0') {
                  value = c + 1;
               } else if (i + 1 < argc) {
                  value = argv[++i];
               } else {
                  fprintf(stderr, "framegrid: option requires an argument -- '%c'\n", *c);
                  return fg_usage_error();
               }
            }
            output_given |= option == fg_opt_output;
            status = fg_apply(option, value, opt);
            if (value != NULL)
               break;
         }
      }
      if (status >= 0)
         return status;
   }

   if (ncounts == 1) {
      opt->columns = opt->rows = fg_parse_count(counts[0]);
   } else if (ncounts == 2) {
      opt->columns = fg_parse_count(counts[0]);
      opt->rows = fg_parse_count(counts[1]);
   }
   if (!output_given) {
      opt->sheet = fg_join_path(opt->directory, "sprite.png");
      if (opt->sheet == NULL) {
         fprintf(stderr, "ERROR %s:%d: Out of RAM\n", __FILE__, __LINE__);
         return 1;
      }
   }
   return -1;
}

void fg_free_options(Fg_options *opt)
{
   free(opt->directory);
   free(opt->sheet);
   opt->directory = NULL;
   opt->sheet = NULL;
}
