/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* What both tools do first: make sure descriptors 0 to 2 are open, and scan
 * for the standard options --help (or -h) and --version. The options count
 * wherever they stand on the command line, and the first one given decides;
 * only exact spellings count, so every other argument keeps the meaning the
 * tool gives it. */
#ifndef TOOL_OPTIONS_H
#define TOOL_OPTIONS_H

enum { to_none = 0, to_help = 1, to_version = 2 };

/* Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
 * no file or socket opened later takes its place and receives what is meant
 * for the standard streams. Returns 0, or -1 when /dev/null cannot be opened. */
int to_standard_fds(void);

/* to_help, to_version, or to_none when neither is given. */
int to_info_option(int argc, char *argv[]);

#endif
