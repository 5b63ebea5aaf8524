/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* The standard options both tools answer: --help (or -h) and --version.
 * They count wherever they stand on the command line, and the first one
 * given decides; only exact spellings count, so every other argument keeps
 * the meaning the tool gives it. */
#ifndef TOOL_OPTIONS_H
#define TOOL_OPTIONS_H

enum { to_none = 0, to_help = 1, to_version = 2 };

/* to_help, to_version, or to_none when neither is given. */
int to_info_option(int argc, char *argv[]);

#endif
