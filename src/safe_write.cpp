// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "safe_write.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

/* ---- Temporaries that a signal must remove --------------------------------
 * Kept in static buffers so the handler needs nothing but unlink(); a slot's
 * path is complete before its flag is set. */

static const int sw_slots = 8;
static char sw_temps[sw_slots][sw_path_max];
static volatile sig_atomic_t sw_live[sw_slots];

static int sw_register(const char *tmp)
{
   for (int i = 0; i < sw_slots; i++) {
      if (!sw_live[i]) {
         memcpy(sw_temps[i], tmp, strlen(tmp) + 1);
         sw_live[i] = 1;
         return 0;
      }
   }
   errno = EMFILE;
   return -1;
}

/* 1 when tmp was registered; it no longer is. */
static int sw_forget(const char *tmp)
{
   for (int i = 0; i < sw_slots; i++) {
      if (sw_live[i] && strcmp(sw_temps[i], tmp) == 0) {
         sw_live[i] = 0;
         return 1;
      }
   }
   return 0;
}

#ifndef _WIN32
static const int sw_signals[] = {SIGINT, SIGTERM, SIGHUP};
static int sw_hold_depth;
static sigset_t sw_saved_mask;

static void sw_signal_set(sigset_t *set)
{
   sigemptyset(set);
   for (int sig : sw_signals)
      sigaddset(set, sig);
}

static void sw_on_signal(int sig)
{
   for (int i = 0; i < sw_slots; i++)
      if (sw_live[i])
         unlink(sw_temps[i]);
   /* End as the signal's default action would, so the parent sees it. */
   struct sigaction dfl;
   memset(&dfl, 0, sizeof dfl);
   dfl.sa_handler = SIG_DFL;
   sigemptyset(&dfl.sa_mask);
   sigset_t self;
   sigemptyset(&self);
   sigaddset(&self, sig);
   if (sigaction(sig, &dfl, NULL) == 0 && sigprocmask(SIG_UNBLOCK, &self, NULL) == 0)
      raise(sig);
   _exit(128 + sig);
}
#endif

void sw_hold_signals(int hold)
{
#ifndef _WIN32
   int err = errno;
   sigset_t set;
   sw_signal_set(&set);
   /* sigprocmask fails only for an invalid "how". */
   if (hold) {
      if (sw_hold_depth++ == 0)
         (void)sigprocmask(SIG_BLOCK, &set, &sw_saved_mask);
   } else if (sw_hold_depth > 0 && --sw_hold_depth == 0) {
      (void)sigprocmask(SIG_SETMASK, &sw_saved_mask, NULL);
   }
   errno = err;
#else
   (void)hold;
#endif
}

void sw_catch_signals(void)
{
#ifndef _WIN32
   for (int sig : sw_signals) {
      struct sigaction old;
      if (sigaction(sig, NULL, &old) != 0 || (old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL)
         continue;
      struct sigaction sa;
      memset(&sa, 0, sizeof sa);
      sa.sa_handler = sw_on_signal;
      sw_signal_set(&sa.sa_mask);
      if (sigaction(sig, &sa, NULL) != 0)
         continue; /* the default action then ends the run, leaving a temporary */
   }
#endif
}

/* ---- Paths --------------------------------------------------------------- */

int sw_resolve(const char *name, char *target)
{
   if (snprintf(target, sw_path_max, "%s", name) >= (int)sw_path_max) {
      errno = ENAMETOOLONG;
      return -1;
   }
#ifndef _WIN32
   /* As many links as the kernel follows in one path. */
   for (int hops = 0; hops < 40; hops++) {
      char link[sw_path_max];
      ssize_t n = readlink(target, link, sizeof link);
      if (n < 0)
         return 0; /* not a link, or nothing there: the file itself */
      const char *slash = strrchr(target, '/');
      size_t dir_len = link[0] == '/' || slash == NULL ? 0 : (size_t)(slash - target) + 1;
      if ((size_t)n >= sizeof link || dir_len + (size_t)n >= sw_path_max) {
         errno = ENAMETOOLONG;
         return -1;
      }
      /* A relative link is relative to the directory holding it. */
      memcpy(target + dir_len, link, (size_t)n);
      target[dir_len + (size_t)n] = '\0';
   }
   errno = ELOOP;
   return -1;
#else
   return 0;
#endif
}

/* ---- Temporaries --------------------------------------------------------- */

/* Gives the temporary the replaced file's permission bits, owner and group,
 * or a new file's mode. Only a privileged process may give a file away: for
 * any other the file becomes the writer's, keeping the group where the
 * writer belongs to it, and setuid/setgid/sticky bits are dropped. */
static int sw_set_mode(int fd, const char *target, const char *mode)
{
#ifdef _WIN32
   (void)target;
   return _setmode(fd, strchr(mode, 'b') != NULL ? _O_BINARY : _O_TEXT) != -1;
#else
   (void)mode;
   struct stat st;
   if (stat(target, &st) == 0 && S_ISREG(st.st_mode)) {
      int owned = fchown(fd, st.st_uid, st.st_gid) == 0;
      if (!owned && fchown(fd, (uid_t)-1, st.st_gid) != 0) {
         /* not in the file's group either: the writer's group it is */
      }
      return fchmod(fd, st.st_mode & (owned ? 07777 : 0777)) == 0;
   }
   mode_t mask = umask(0);
   umask(mask);
   return fchmod(fd, 0666 & ~mask) == 0;
#endif
}

FILE *sw_open(const char *name, const char *mode, char *target, char *tmp)
{
   tmp[0] = '\0';
   if (sw_resolve(name, target) != 0)
      return NULL;
   if (snprintf(tmp, sw_path_max, "%s.XXXXXX", target) >= (int)sw_path_max) {
      tmp[0] = '\0';
      errno = ENAMETOOLONG;
      return NULL;
   }
   /* No signal between creating the temporary and recording it. */
   sw_hold_signals(1);
   int fd = mkstemp(tmp);
   if (fd >= 0 && sw_register(tmp) != 0) {
      int err = errno;
      close(fd);
      remove(tmp);
      errno = err;
      fd = -1;
   }
   sw_hold_signals(0);
   if (fd < 0) {
      tmp[0] = '\0';
      return NULL;
   }
   FILE *f = sw_set_mode(fd, target, mode) ? fdopen(fd, mode) : NULL;
   if (f == NULL) {
      int err = errno;
      close(fd);
      sw_discard(tmp);
      errno = err;
   }
   return f;
}

int sw_close(FILE *f, const char *tmp)
{
   int ok = fflush(f) == 0;
#ifndef _WIN32
   ok = ok && fsync(fileno(f)) == 0;
#endif
   int err = errno;
   if (fclose(f) != 0 && ok) {
      ok = 0;
      err = errno;
   }
   if (ok)
      return 0;
   sw_discard(tmp);
   errno = err;
   return -1;
}

static int sw_rename(const char *from, const char *to)
{
#ifdef _WIN32
   if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING))
      return 0;
   errno = EACCES;
   return -1;
#else
   return rename(from, to);
#endif
}

int sw_commit(const char *tmp, const char *target)
{
   sw_hold_signals(1);
   int result = sw_rename(tmp, target);
   int err = errno;
   if (result == 0)
      sw_forget(tmp);
   else
      sw_discard(tmp);
   sw_hold_signals(0);
   errno = err;
   return result;
}

void sw_discard(const char *tmp)
{
   int err = errno;
   sw_hold_signals(1);
   for (int i = 0; i < sw_slots; i++) {
      if (sw_live[i] && strcmp(sw_temps[i], tmp) == 0) {
         /* Nothing more can be done when this fails. */
         (void)remove(tmp);
         sw_live[i] = 0;
      }
   }
   sw_hold_signals(0);
   errno = err;
}

int sw_same(const char *tmp, const char *target)
{
   struct stat a, b;
   if (stat(tmp, &a) != 0 || stat(target, &b) != 0 || !S_ISREG(b.st_mode) || a.st_size != b.st_size)
      return 0;
   FILE *fa = fopen(tmp, "rb");
   FILE *fb = fopen(target, "rb");
   int same = fa != NULL && fb != NULL;
   while (same) {
      char ba[4096], bb[4096];
      size_t na = fread(ba, 1, sizeof ba, fa);
      size_t nb = fread(bb, 1, sizeof bb, fb);
      same = na == nb && memcmp(ba, bb, na) == 0 && !ferror(fa) && !ferror(fb);
      if (na < sizeof ba)
         break;
   }
   /* Opened for reading only: a failed close loses nothing. */
   if (fa != NULL)
      (void)fclose(fa);
   if (fb != NULL)
      (void)fclose(fb);
   return same;
}

/* ---- Keeping the old file ------------------------------------------------ */

static int sw_copy(const char *target, char *backup)
{
   char resolved[sw_path_max];
   FILE *in = fopen(target, "rb");
   if (in == NULL)
      return -1;
   FILE *out = sw_open(target, "wb", resolved, backup);
   int ok = out != NULL;
   while (ok) {
      char buf[65536];
      size_t n = fread(buf, 1, sizeof buf, in);
      ok = !ferror(in) && fwrite(buf, 1, n, out) == n;
      if (n < sizeof buf)
         break;
   }
   int err = errno;
   (void)fclose(in);
   if (out != NULL && !ok) {
      (void)fclose(out);
      sw_discard(backup);
   } else if (out != NULL && sw_close(out, backup) != 0) {
      ok = 0;
      err = errno;
   }
   errno = err;
   return ok ? 0 : -1;
}

int sw_keep(const char *target, char *backup)
{
   struct stat st;
   backup[0] = '\0';
   if (stat(target, &st) != 0)
      return errno == ENOENT ? 0 : -1;
#ifndef _WIN32
   /* A hard link keeps the very file: its inode, times, owner and mode. A
    * fresh name is made by mkstemp and freed for the link; another process
    * may take it in between, hence the retries. */
   for (int tries = 0; tries < 16; tries++) {
      if (snprintf(backup, sw_path_max, "%s.XXXXXX", target) >= (int)sw_path_max) {
         backup[0] = '\0';
         errno = ENAMETOOLONG;
         return -1;
      }
      int fd = mkstemp(backup);
      if (fd < 0 || close(fd) != 0 || unlink(backup) != 0)
         break;
      sw_hold_signals(1);
      int linked = link(target, backup) == 0;
      int err = errno;
      if (linked && sw_register(backup) != 0) {
         err = errno;
         (void)unlink(backup);
         linked = 0;
      }
      sw_hold_signals(0);
      if (linked)
         return 0;
      if (err != EEXIST)
         break;
   }
   backup[0] = '\0';
#endif
   return sw_copy(target, backup);
}

int sw_restore(const char *backup, const char *target)
{
   if (backup[0] == '\0')
      return remove(target);
   sw_hold_signals(1);
   int result = sw_rename(backup, target);
   /* On failure the backup holds the only copy of the old file: it stays. */
   sw_forget(backup);
   sw_hold_signals(0);
   return result;
}
