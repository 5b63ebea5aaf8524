/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
/* Safe replacement of an output file, shared by progbind_emit and framegrid.
 *
 * sw_begin resolves the output's name once: symbolic links are followed
 * (chains too; a dangling link gets its target created and stays a link),
 * but a link in a sticky world-writable directory only when it belongs to
 * the user or to the directory's owner, as the kernel's protected-symlink
 * rule has open() do. The directory finally holding the output stays open,
 * and every later step works relative to it, so nothing can be swapped
 * between the steps.
 *
 * sw_check refuses, before anything is created, what the tool could not
 * replace or should not write: as the kernel's protected-FIFO and
 * protected-regular rules have open(O_CREAT) refuse, a FIFO or regular file in
 * a sticky world-writable directory owned by neither the user nor the
 * directory's owner; an append-only or immutable output or directory; another
 * user's file in a sticky directory, which the rename could not replace. It
 * holds the regular file it checked (an O_PATH descriptor).
 *
 * A regular file is written to a temporary in that directory: an unnamed one
 * (O_TMPFILE) where the file system has it, else one named after the output
 * plus six random characters. A new output's temporary is created with mode
 * 0666, so that it gets exactly what open(O_CREAT, 0666) gives there (the
 * umask, or the directory's default ACL). A replacing one, once complete,
 * gets the held file's extended attributes (its ACL among them), permission
 * bits, owner and group (the owner and group as far as the process may set
 * them; never wider access than before), is flushed to disk, named and
 * renamed over the output, provided the name still holds the held file (or
 * one with the same owner, group and mode). Only the name is replaced: other
 * hard links to the old file keep the old content. An output that is not a
 * regular file (a device, a FIFO) is written into directly, as a plain open
 * would, except that a FIFO without a reader is waited for sw_wait_seconds
 * at most.
 *
 * Every function that fails sets errno and returns -1. A named temporary or
 * kept file that exists when SIGINT, SIGTERM, SIGHUP or SIGQUIT arrives is
 * removed before the process ends with that signal. */
#ifndef SAFE_WRITE_H
#define SAFE_WRITE_H

#include <cstddef>
#include <cstdio>

#include <sys/stat.h>

/* Size of every name buffer below. */
static const size_t sw_path_max = 4096;

/* The longest a run waits for a FIFO's reader or for its turn. */
#ifdef SAFE_WRITE_WAIT_SECONDS
static const int sw_wait_seconds = SAFE_WRITE_WAIT_SECONDS;
#else
static const int sw_wait_seconds = 60;
#endif

/* One output. Plain data: libpng may long-jump over a function holding one. */
typedef struct Sw_out_ {
   int dir;                  /* the directory holding the output (POSIX) */
   char name[sw_path_max];   /* the output's name in dir */
   int exists;               /* 1 when name held something when resolved */
   struct stat st;           /* what it held */
   int old;                  /* the regular file sw_check checked (O_PATH), or -1 */
   FILE *f;                  /* the stream to write, once open */
   int direct;               /* f writes into the existing file itself */
   int unnamed;              /* the temporary has no name yet */
   char tmp[sw_path_max];    /* the temporary's name in dir, once it has one */
   struct stat made;         /* the temporary renamed into place, once committed */
} Sw_out;

/* Resolves name and holds the directory that finally holds it. Creates
 * nothing. Must be followed by sw_end (or sw_discard). */
int sw_begin(const char *name, Sw_out *out);

/* 1 when the output is a regular file holding exactly these n bytes. */
int sw_same(Sw_out *out, const void *data, size_t n);

/* Fails as opening the output for writing would when the user may not
 * write it (EACCES, EROFS, EISDIR ...), and with EACCES or EPERM where the
 * rules above refuse it; creates nothing. */
int sw_check(Sw_out *out);

/* Opens the stream: a new temporary, or the output itself when it is not a
 * regular file. On failure nothing is left. */
int sw_open(Sw_out *out);

/* Gives the written temporary its owner and mode and flushes it to disk. A
 * direct output is closed here. */
int sw_finish(Sw_out *out);

/* Names the complete temporary and renames it over the output. */
int sw_commit(Sw_out *out);

/* Closes the stream and removes the temporary, if there are any. */
void sw_discard(Sw_out *out);

/* Releases the directory (and anything sw_discard would). */
void sw_end(Sw_out *out);

/* Keeps the file sw_check checked under a new name in backup (sw_path_max
 * bytes), in the same directory: a hard link, or a copy where the file system
 * or the kernel allows no link; EBUSY when the name holds another file by
 * now. backup is left empty when there is no file. sw_restore puts it back
 * (or removes the output when there was none) where the name still holds
 * the file sw_commit put there (else EBUSY); sw_drop removes it. When
 * sw_restore fails the backup stays: it then holds the only copy of the old
 * file. */
int sw_keep(Sw_out *out, char *backup);
int sw_restore(Sw_out *out, const char *backup);
void sw_drop(Sw_out *out, const char *backup);

/* Opens an input (a frame) for reading as openat(dir, name, O_RDONLY |
 * O_NONBLOCK | O_NOCTTY | O_CLOEXEC) would, following links by the rule
 * outputs follow them: one in a sticky world-writable directory is refused
 * (EACCES) unless it belongs to the user or to the directory's owner. dir is
 * a directory descriptor or AT_FDCWD (Windows: ignored). A descriptor, or -1. */
int sw_open_input(int dir, const char *name);

/* Takes a turn among runs writing into the directory dir: makes the file
 * name there, held with flock() while it exists. Returns a descriptor to
 * pass to sw_unlock, or -1: EWOULDBLOCK when another run holds it (or
 * another user's lock is there), else why the file cannot be made. A lock
 * left by a run that has ended is removed. Signals remove a held lock. */
int sw_try_lock(int dir, const char *name);
void sw_unlock(int dir, const char *name, int fd);

/* Signals that end the process wait while held (nested holds count). */
void sw_hold_signals(int hold);

/* Installs the handler of SIGINT, SIGTERM, SIGHUP and SIGQUIT where they
 * have the default action; ignored or otherwise handled signals are left
 * alone. SIGPIPE and SIGXFSZ are ignored, so that a write to a closed pipe or
 * beyond the file size limit fails with EPIPE or EFBIG instead of ending the
 * process before it has cleaned up. */
void sw_catch_signals(void);

#endif
