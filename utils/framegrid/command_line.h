/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* framegrid's command line: the options, the counts, and the names of the
 * files a run reads and writes. */
#pragma once

typedef struct Fg_options_ {
   int columns;
   int rows;
   /* The frames directory as -C options give it, joined in order; NULL for
    * the current directory. */
   char *directory;
   /* The sheet: -o as given, else sprite.png in the frames directory. */
   char *sheet;
   /* --depfile as given, or NULL. */
   const char *depfile;
} Fg_options;

/* Reads the command line into opt. Returns -1 when the run should go on;
 * otherwise the exit status of a run that ends here: 0 after --help or
 * --version, 1 when that output or memory failed, 2 after a usage message
 * on stderr. opt is to be released with fg_free_options in every case. */
int fg_parse_command_line(int argc, char *argv[], Fg_options *opt);

void fg_free_options(Fg_options *opt);

/* dir and name joined by one slash (name alone when dir is NULL or name is
 * absolute), in new memory; NULL when out of memory. */
char *fg_join_path(const char *dir, const char *name);
