/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Safe replacement of an output file, shared by progbind_emit and framegrid.
 *
 * A file is written to a temporary beside the file its name finally refers
 * to (symbolic links are followed, chains too; a dangling link gets its
 * target created and stays a link), and the temporary is renamed over that
 * file only once it is complete. The temporary starts with the replaced
 * file's permission bits, owner and group (the owner and group as far as the
 * process may set them), or with 0666 less the umask for a new file. Only the
 * name is replaced: other hard links to the old file keep the old content.
 *
 * Every function that fails sets errno, returns -1 (or NULL) and removes the
 * temporary it was given, but for sw_restore: its backup then holds the only
 * copy of the old file. A temporary that exists when SIGINT, SIGTERM or
 * SIGHUP arrives is removed before the process ends with that signal. */
#ifndef SAFE_WRITE_H
#define SAFE_WRITE_H

#include <cstddef>
#include <cstdio>

/* Size of every path buffer the functions below fill. */
static const size_t sw_path_max = 4096;

/* Resolves name through its symbolic links into target (sw_path_max bytes).
 * A link that names a missing file resolves to that file. */
int sw_resolve(const char *name, char *target);

/* Opens a new temporary for the file name refers to. Fills target with the
 * resolved path and tmp with the temporary's path (sw_path_max bytes each);
 * mode is fdopen's ("w" for text, "wb" for binary). */
FILE *sw_open(const char *name, const char *mode, char *target, char *tmp);

/* Flushes the temporary's data to disk and closes it. */
int sw_close(FILE *f, const char *tmp);

/* Renames the complete temporary over target. */
int sw_commit(const char *tmp, const char *target);

/* Removes the temporary, if it is still there. */
void sw_discard(const char *tmp);

/* 1 when target is a regular file holding exactly the bytes of tmp. */
int sw_same(const char *tmp, const char *target);

/* Keeps the current target under a new name in backup (sw_path_max bytes):
 * a hard link, or a copy where the file system has none. backup is left
 * empty when there is no target. sw_restore puts it back (or removes target
 * when there was none); sw_discard drops it. */
int sw_keep(const char *target, char *backup);
int sw_restore(const char *backup, const char *target);

/* Signals that end the process wait while held (nested holds count). */
void sw_hold_signals(int hold);

/* Installs the handler of SIGINT, SIGTERM and SIGHUP where they have the
 * default action; ignored or otherwise handled signals are left alone. */
void sw_catch_signals(void);

#endif
