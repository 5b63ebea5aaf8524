// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "safe_write.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/file.h>
#include <sys/random.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

/* ---- Named files that a signal must remove ---------------------------------
 * Kept in static buffers so the handler needs nothing but unlinkat(); a
 * slot's directory and name are complete before its flag is set. */

static const int sw_slots = 8;
static char sw_names[sw_slots][sw_path_max];
static int sw_dirs[sw_slots];
static volatile sig_atomic_t sw_live[sw_slots];

static int sw_register(int dir, const char *name)
{
   for (int i = 0; i < sw_slots; i++) {
      if (!sw_live[i]) {
         memcpy(sw_names[i], name, strlen(name) + 1);
         sw_dirs[i] = dir;
         sw_live[i] = 1;
         return 0;
      }
   }
   errno = EMFILE;
   return -1;
}

/* 1 when name was registered in dir; it no longer is. */
static int sw_forget(int dir, const char *name)
{
   for (int i = 0; i < sw_slots; i++) {
      if (sw_live[i] && sw_dirs[i] == dir && strcmp(sw_names[i], name) == 0) {
         sw_live[i] = 0;
         return 1;
      }
   }
   return 0;
}

#ifndef _WIN32
/* ---- Test seams ------------------------------------------------------------
 * Test builds only: a pause before every step, so that a test can change the
 * file system between two of them; and restoring a kept file failing. */

static void sw_step(void)
{
#ifdef SAFE_WRITE_TEST_STEP_DELAY_MS
   struct timespec delay = {0, SAFE_WRITE_TEST_STEP_DELAY_MS * 1000000L};
   int err = errno;
   (void)nanosleep(&delay, NULL); /* a signal cutting it short changes nothing */
   errno = err;
#endif
}

static const int sw_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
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
         unlinkat(sw_dirs[i], sw_names[i], 0);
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
         continue; /* the default action then ends the run; no unnamed temporary outlives it */
   }
   /* Setting a disposition fails only for an invalid signal. */
   (void)signal(SIGPIPE, SIG_IGN);
   (void)signal(SIGXFSZ, SIG_IGN);
#endif
}

/* ---- Names ------------------------------------------------------------------ */

/* name plus a dot and six random characters, into tmp. */
static int sw_random_name(const char *name, char *tmp)
{
   static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
   static unsigned sw_counter;
   size_t len = strlen(name);
   if (len + 8 > sw_path_max) {
      errno = ENAMETOOLONG;
      return -1;
   }
   unsigned char r[6];
#if defined(SAFE_WRITE_TEST_PREDICTABLE_NAMES)
   /* Test builds only: every process makes the same names in the same order. */
   {
      unsigned long v = 2654435761u + ++sw_counter * 40503u;
#else
#ifndef _WIN32
   if (getrandom(r, sizeof r, GRND_NONBLOCK) != (ssize_t)sizeof r)
#endif
   {
      /* No randomness to be had: a name that is at least new in this run. */
      unsigned long v = (unsigned long)time(NULL) * 2654435761u + ++sw_counter * 40503u;
#endif
      for (unsigned char &c : r) {
         c = (unsigned char)v;
         v = v >> 8 | v << 24;
         v += sw_counter;
      }
   }
   memcpy(tmp, name, len);
   tmp[len] = '.';
   for (int i = 0; i < 6; i++)
      tmp[len + 1 + i] = chars[r[i] % (sizeof chars - 1)];
   tmp[len + 7] = '\0';
   return 0;
}

#ifndef _WIN32

/* ---- Resolving the output's name --------------------------------------------- */

static void sw_close_dir(Sw_out *out)
{
   if (out->dir != AT_FDCWD) {
      /* A directory opened only to look things up: closing it loses nothing. */
      (void)close(out->dir);
      out->dir = AT_FDCWD;
   }
}

/* The kernel's protected-symlink, -FIFO and -regular rules: in a sticky
 * world-writable directory a link is followed, and a FIFO or regular file
 * opened for writing, only when it belongs to the user or to the directory's
 * owner. */
static int sw_protected(int dir, const struct stat *st)
{
   struct stat d;
   if (fstatat(dir, ".", &d, 0) != 0)
      return -1;
   if ((d.st_mode & S_ISVTX) != 0 && (d.st_mode & S_IWOTH) != 0 && st->st_uid != geteuid() &&
       st->st_uid != d.st_uid) {
      errno = EACCES;
      return -1;
   }
   return 0;
}

/* sw_begin with a relative name resolved from the directory start (or
 * AT_FDCWD), which stays the caller's. */
static int sw_begin_at(int start, const char *name, Sw_out *out)
{
   memset(out, 0, sizeof *out);
   out->dir = AT_FDCWD;
   out->old = -1;
   if (start != AT_FDCWD && (out->dir = fcntl(start, F_DUPFD_CLOEXEC, 0)) < 0) {
      out->dir = AT_FDCWD;
      return -1;
   }
   char path[sw_path_max];
   if (snprintf(path, sizeof path, "%s", name) >= (int)sizeof path) {
      errno = ENAMETOOLONG;
      return -1;
   }
   /* As many links as the kernel follows in one path. */
   for (int hops = 0;; hops++) {
      char *slash = strrchr(path, '/');
      const char *last = slash != NULL ? slash + 1 : path;
      if (slash != NULL) {
         /* Links among the directories are followed as open() follows them. */
         *slash = '\0';
         int fd = openat(out->dir, path[0] != '\0' ? path : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
         if (fd < 0)
            goto fail;
         sw_close_dir(out);
         out->dir = fd;
      }
      if (last[0] == '\0' || strcmp(last, ".") == 0 || strcmp(last, "..") == 0) {
         errno = EISDIR;
         goto fail;
      }
      memmove(out->name, last, strlen(last) + 1);
      if (fstatat(out->dir, out->name, &out->st, AT_SYMLINK_NOFOLLOW) != 0) {
         if (errno != ENOENT)
            goto fail;
         return 0; /* a new file */
      }
      if (!S_ISLNK(out->st.st_mode)) {
         out->exists = 1;
         return 0;
      }
      if (hops == 40) {
         errno = ELOOP;
         goto fail;
      }
      sw_step();
      if (sw_protected(out->dir, &out->st) != 0)
         goto fail;
      /* A relative link is read from the directory holding it. */
      ssize_t n = readlinkat(out->dir, out->name, path, sizeof path);
      if (n < 0)
         goto fail;
      if ((size_t)n >= sizeof path) {
         errno = ENAMETOOLONG;
         goto fail;
      }
      path[n] = '\0';
   }
fail:
   int err = errno;
   sw_close_dir(out);
   errno = err;
   return -1;
}

int sw_begin(const char *name, Sw_out *out)
{
   return sw_begin_at(AT_FDCWD, name, out);
}

int sw_same(Sw_out *out, const void *data, size_t n)
{
   if (!out->exists || !S_ISREG(out->st.st_mode))
      return 0;
   int fd = openat(out->dir, out->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
   if (fd < 0)
      return 0;
   struct stat st;
   int same = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == (off_t)n;
   const char *want = (const char *)data;
   size_t at = 0;
   while (same) {
      char buf[65536];
      ssize_t got = read(fd, buf, sizeof buf);
      if (got <= 0) {
         same = got == 0 && at == n;
         break;
      }
      same = (size_t)got <= n - at && memcmp(buf, want + at, (size_t)got) == 0;
      at += (size_t)got;
   }
   /* Opened for reading only: a failed close loses nothing. */
   (void)close(fd);
   return same;
}

/* Fails with EPERM when name in dir is append-only or immutable, as far as
 * the file system tells: nothing in such a directory could be removed or
 * renamed, nor such a file replaced. */
static int sw_unchangeable(int dir, const char *name)
{
   struct statx sx;
   if (statx(dir, name, AT_SYMLINK_NOFOLLOW, 0, &sx) != 0)
      return -1;
   if ((sx.stx_attributes & sx.stx_attributes_mask & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) {
      errno = EPERM;
      return -1;
   }
   return 0;
}

static void sw_release_old(Sw_out *out)
{
   if (out->old >= 0) {
      (void)close(out->old); /* O_PATH: nothing to lose */
      out->old = -1;
   }
}

/* Holds the regular file the output's name held when it was resolved, or
 * fails with EBUSY when it holds another one now. */
static int sw_hold_old(Sw_out *out)
{
   if (out->old >= 0)
      return 0;
   int fd = openat(out->dir, out->name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
   if (fd < 0)
      return -1;
   struct stat st;
   int err = fstat(fd, &st) != 0 ? errno : st.st_dev != out->st.st_dev || st.st_ino != out->st.st_ino ? EBUSY : 0;
   if (err != 0) {
      (void)close(fd); /* O_PATH */
      errno = err;
      return -1;
   }
   out->old = fd;
   return 0;
}

/* 1 when dir's name holds the file fd holds. */
static int sw_holds(int dir, const char *name, int fd)
{
   struct stat a, b;
   return fstat(fd, &a) == 0 && fstatat(dir, name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
          a.st_ino == b.st_ino;
}

int sw_check(Sw_out *out)
{
   sw_release_old(out);
   if (out->exists && S_ISDIR(out->st.st_mode)) {
      errno = EISDIR;
      return -1;
   }
   if (out->exists && (S_ISREG(out->st.st_mode) || S_ISFIFO(out->st.st_mode)) &&
       sw_protected(out->dir, &out->st) != 0)
      return -1;
   if (out->exists && !S_ISREG(out->st.st_mode)) /* sw_open opens it as it is */
      return faccessat(out->dir, out->name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW);
   /* Tested before anything is created that could then not be removed. */
   if (sw_unchangeable(out->dir, ".") != 0)
      return -1;
   if (!out->exists)
      return 0;
   struct stat st, d;
   if (sw_hold_old(out) != 0 || fstat(out->old, &st) != 0)
      return -1;
   if (faccessat(out->dir, out->name, W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 ||
       sw_unchangeable(out->dir, out->name) != 0 || fstatat(out->dir, ".", &d, 0) != 0)
      return -1;
   /* In a sticky directory the rename replaces only the user's own file or
    * one of a directory of the user's. */
   if ((d.st_mode & S_ISVTX) != 0 && geteuid() != 0 && st.st_uid != geteuid() && d.st_uid != geteuid()) {
      errno = EPERM;
      return -1;
   }
   return 0;
}

/* ---- Temporaries ----------------------------------------------------------- */

/* The extended-attribute calls on a descriptor that may be O_PATH, which
 * older kernels take only through its /proc name. */
static ssize_t sw_list_xattrs(int fd, char *list, size_t size)
{
   ssize_t n = flistxattr(fd, list, size);
   if (n >= 0 || errno != EBADF)
      return n;
   char self[64];
   snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
   return listxattr(self, list, size);
}

static ssize_t sw_get_xattr(int fd, const char *name, char *value, size_t size)
{
   ssize_t n = fgetxattr(fd, name, value, size);
   if (n >= 0 || errno != EBADF)
      return n;
   char self[64];
   snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
   return getxattr(self, name, value, size);
}

/* An access control list: where it cannot be copied the mode bits alone
 * could grant more than it did. */
static int sw_is_acl(const char *name)
{
   return strncmp(name, "system.", 7) == 0 && strstr(name, "acl") != NULL;
}

/* Copies every extended attribute of from to fd, the POSIX ACL
 * (system.posix_acl_access) among them, byte for byte as the kernel keeps
 * them. Others the process may not set (security.*, trusted.* of another)
 * are left out, as a copy keeping attributes leaves them. */
static int sw_copy_xattrs(int from, int fd)
{
   static const size_t max = 65536; /* the kernel's XATTR_LIST_MAX and XATTR_SIZE_MAX */
   char *list = (char *)malloc(max);
   char *value = (char *)malloc(max);
   int ok = list != NULL && value != NULL;
   ssize_t n = ok ? sw_list_xattrs(from, list, max) : -1;
   if (n < 0) {
      /* A file system without extended attributes has none to copy. */
      ok = ok && (errno == ENOTSUP || errno == EOPNOTSUPP);
      n = 0;
   }
   for (ssize_t at = 0; ok && at < n; at += (ssize_t)strlen(list + at) + 1) {
      const char *name = list + at;
      ssize_t len = sw_get_xattr(from, name, value, max);
      if (len < 0) {
         ok = errno == ENODATA; /* removed since it was listed */
         continue;
      }
      if (fsetxattr(fd, name, value, (size_t)len, 0) != 0)
         ok = !sw_is_acl(name) && (errno == EPERM || errno == EACCES || errno == ENOTSUP || errno == EOPNOTSUPP);
   }
   int err = errno;
   free(list);
   free(value);
   errno = err;
   return ok ? 0 : -1;
}

/* Gives the temporary fd the extended attributes (the ACL among them),
 * owner, group and permission bits of the file held by from. Only a
 * privileged process may give a file away: for any other the file becomes
 * the writer's, setuid/setgid/sticky bits are dropped, and it keeps the group
 * where the writer belongs to it; else it gets the writer's group with no
 * more than the others had. The ACL goes before the mode: setting the mode
 * then sets its mask. */
static int sw_take_attributes(int from, int fd)
{
   struct stat st;
   if (fstat(from, &st) != 0)
      return -1;
   int owned = fchown(fd, st.st_uid, st.st_gid) == 0;
   int grouped = owned || fchown(fd, (uid_t)-1, st.st_gid) == 0;
   if (sw_copy_xattrs(from, fd) != 0)
      return -1;
   mode_t mode = st.st_mode & (owned ? 07777 : 0777);
   if (!grouped)
      mode = (mode & ~(mode_t)070) | (mode & 070 & (mode & 07) << 3);
   return fchmod(fd, mode);
}

/* A new file named after the output, registered for the signal handler. */
static int sw_create_named(const Sw_out *out, char *tmp, mode_t mode)
{
   for (int tries = 0; tries < 100; tries++) {
      if (sw_random_name(out->name, tmp) != 0)
         break;
      /* No signal between creating the file and recording it. */
      sw_hold_signals(1);
      int fd = openat(out->dir, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd >= 0 && sw_register(out->dir, tmp) != 0) {
         int err = errno;
         (void)close(fd); /* empty and about to go */
         (void)unlinkat(out->dir, tmp, 0);
         errno = err;
         fd = -1;
      }
      sw_hold_signals(0);
      if (fd >= 0)
         return fd;
      if (errno != EEXIST)
         break;
   }
   tmp[0] = '\0';
   return -1;
}

/* An unnamed file in the output's directory, or -1 with errno EOPNOTSUPP
 * where there can be none (or none that could be named later). */
static int sw_create_unnamed(const Sw_out *out, mode_t mode)
{
#if defined(O_TMPFILE) && !defined(SAFE_WRITE_TEST_NO_TMPFILE)
   int fd = openat(out->dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
   if (fd < 0) {
      /* Kernels and file systems without it say so in one of these ways. */
      if (errno == EISDIR || errno == EINVAL || errno == ENOENT)
         errno = EOPNOTSUPP;
      return -1;
   }
   /* Naming it needs /proc, or the privilege to link by descriptor. */
   char self[64];
   struct stat a, b;
   snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
   if (geteuid() == 0 || (fstat(fd, &a) == 0 && stat(self, &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev))
      return fd;
   (void)close(fd); /* empty and unnamed */
#else
   (void)out;
   (void)mode;
#endif
   errno = EOPNOTSUPP;
   return -1;
}

/* Gives the complete unnamed temporary a name, registered for the handler. */
static int sw_name_unnamed(Sw_out *out)
{
   int fd = fileno(out->f);
   char self[64];
   snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
   for (int tries = 0; tries < 100; tries++) {
      if (sw_random_name(out->name, out->tmp) != 0)
         break;
      sw_hold_signals(1);
      int r = linkat(fd, "", out->dir, out->tmp, AT_EMPTY_PATH);
      if (r != 0 && errno != EEXIST)
         r = linkat(AT_FDCWD, self, out->dir, out->tmp, AT_SYMLINK_FOLLOW);
      if (r == 0 && sw_register(out->dir, out->tmp) != 0) {
         int err = errno;
         (void)unlinkat(out->dir, out->tmp, 0);
         errno = err;
         r = -1;
      }
      sw_hold_signals(0);
      if (r == 0) {
         out->unnamed = 0;
         return 0;
      }
      if (errno != EEXIST)
         break;
   }
   out->tmp[0] = '\0';
   return -1;
}

static double sw_seconds_since(const struct timespec *start)
{
   struct timespec now;
   if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
      return 1e9; /* cannot happen; waits no longer */
   return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* The existing output, not a regular file, opened as a plain open would,
 * except that a FIFO's reader is waited for sw_wait_seconds at most
 * (ENXIO). */
static int sw_open_direct(Sw_out *out)
{
   struct timespec start;
   if (clock_gettime(CLOCK_MONOTONIC, &start) != 0)
      return -1;
   int fd;
   while ((fd = openat(out->dir, out->name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC)) < 0 &&
          errno == ENXIO && S_ISFIFO(out->st.st_mode) && sw_seconds_since(&start) < sw_wait_seconds) {
      struct timespec pause = {0, 20000000};
      (void)nanosleep(&pause, NULL); /* cut short by a signal, it only looks sooner */
   }
   if (fd < 0)
      return -1;
   struct stat st;
   int err = 0, flags;
   if (fstat(fd, &st) != 0)
      err = errno;
   else if (S_ISREG(st.st_mode))
      err = EBUSY; /* swapped for a regular file since it was looked at */
   else if (S_ISFIFO(st.st_mode) && sw_protected(out->dir, &st) != 0)
      err = errno;
   else if ((flags = fcntl(fd, F_GETFL)) == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      err = errno;
   else if ((out->f = fdopen(fd, "wb")) == NULL)
      err = errno;
   if (err != 0) {
      (void)close(fd); /* nothing written */
      errno = err;
      return -1;
   }
   out->direct = 1;
   return 0;
}

int sw_open(Sw_out *out)
{
   if (out->exists && !S_ISREG(out->st.st_mode) && !S_ISDIR(out->st.st_mode))
      return sw_open_direct(out);
   /* The file replaced gives its attributes: it must be the one checked. */
   if (out->exists && out->old < 0 && sw_check(out) != 0)
      return -1;
   sw_step();
   /* A new output gets what open(O_CREAT, 0666) gives in its directory: the
    * umask, or the directory's default ACL, whose mask a later fchmod would
    * change. A replacing one is the writer's alone until it is complete. */
   mode_t mode = out->old >= 0 ? 0600 : 0666;
   int fd = sw_create_unnamed(out, mode);
   if (fd >= 0)
      out->unnamed = 1;
   else if (errno != EOPNOTSUPP || (fd = sw_create_named(out, out->tmp, mode)) < 0)
      return -1;
   sw_step();
   if ((out->f = fdopen(fd, "wb")) == NULL) {
      int err = errno;
      (void)close(fd); /* nothing written yet */
      sw_discard(out);
      errno = err;
      return -1;
   }
   return 0;
}

int sw_finish(Sw_out *out)
{
   int ok = fflush(out->f) == 0;
   if (out->direct) {
      /* A device or FIFO: there is nothing to sync, and nothing to rename. */
      int err = errno;
      if (fclose(out->f) != 0 && ok) {
         ok = 0;
         err = errno;
      }
      out->f = NULL;
      errno = err;
      return ok ? 0 : -1;
   }
   /* Owner and mode once the data is written: a write by an unprivileged
    * process would clear setuid and setgid bits set before it. */
   if (ok && (out->old < 0 || sw_take_attributes(out->old, fileno(out->f)) == 0) && fsync(fileno(out->f)) == 0)
      return 0;
   int err = errno;
   sw_discard(out);
   errno = err;
   return -1;
}

/* 0 when the output's name holds the file checked (or one with its owner,
 * group and mode, as another run of the tool leaves it), nothing, or for a
 * new output anything; else -1 with EBUSY: the temporary carries the
 * attributes of a file that is no longer there. */
static int sw_unchanged(const Sw_out *out)
{
   struct stat now, held;
   if (fstatat(out->dir, out->name, &now, AT_SYMLINK_NOFOLLOW) != 0)
      return errno == ENOENT ? 0 : -1;
   if (out->old < 0)
      return 0;
   if (fstat(out->old, &held) != 0)
      return -1;
   if ((now.st_dev == held.st_dev && now.st_ino == held.st_ino) ||
       (S_ISREG(now.st_mode) && now.st_uid == held.st_uid && now.st_gid == held.st_gid &&
        (now.st_mode & 07777) == (held.st_mode & 07777)))
      return 0;
   errno = EBUSY;
   return -1;
}

int sw_commit(Sw_out *out)
{
   if (out->direct)
      return 0;
   sw_step();
   sw_hold_signals(1);
   int ok = (!out->unnamed || sw_name_unnamed(out) == 0) && fstat(fileno(out->f), &out->made) == 0;
   int err = errno;
   if (ok) {
      FILE *f = out->f;
      out->f = NULL;
      if (fclose(f) != 0) {
         ok = 0;
         err = errno;
      }
   }
   sw_step();
   if (ok && (sw_unchanged(out) != 0 || renameat(out->dir, out->tmp, out->dir, out->name) != 0)) {
      ok = 0;
      err = errno;
   }
   if (ok) {
      sw_forget(out->dir, out->tmp);
      out->tmp[0] = '\0';
   } else {
      sw_discard(out);
   }
   sw_hold_signals(0);
   errno = err;
   return ok ? 0 : -1;
}

void sw_discard(Sw_out *out)
{
   int err = errno;
   sw_hold_signals(1);
   if (out->f != NULL) {
      /* Being thrown away: a failed close loses nothing. */
      (void)fclose(out->f);
      out->f = NULL;
   }
   /* Nothing more can be done when removing fails. */
   if (out->tmp[0] != '\0' && sw_forget(out->dir, out->tmp))
      (void)unlinkat(out->dir, out->tmp, 0);
   out->tmp[0] = '\0';
   out->unnamed = 0;
   sw_hold_signals(0);
   errno = err;
}

void sw_end(Sw_out *out)
{
   int err = errno;
   sw_discard(out);
   sw_release_old(out);
   sw_close_dir(out);
   errno = err;
}

int sw_open_input(int dir, const char *name)
{
   Sw_out out;
   if (sw_begin_at(dir, name, &out) != 0)
      return -1;
   int fd = openat(out.dir, out.name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
   sw_end(&out);
   return fd;
}

/* ---- Taking turns -----------------------------------------------------------
 * The lock is a file that exists only while a run holds it, made by that run
 * and held with flock() from before it has its name: only a user who may
 * write the directory can make it, and being 0600 no other user can open it,
 * let alone hold it. Once its maker has ended (SIGKILL) its flock is free, and
 * the next run removes it. */

int sw_try_lock(int dir, const char *name)
{
   char tmp[sw_path_max];
   /* Nothing that could not be removed again. */
   if (sw_unchangeable(dir, ".") != 0)
      return -1;
   for (int tries = 0; tries < 100; tries++) {
      if (sw_random_name(name, tmp) != 0)
         return -1;
      sw_hold_signals(1);
      int fd = openat(dir, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0 && sw_register(dir, tmp) != 0) {
         int err = errno;
         (void)close(fd); /* empty */
         (void)unlinkat(dir, tmp, 0);
         errno = err;
         fd = -1;
      }
      sw_hold_signals(0);
      if (fd < 0) {
         if (errno == EEXIST)
            continue;
         return -1;
      }
      int ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
      sw_hold_signals(1);
      ok = ok && linkat(dir, tmp, dir, name, 0) == 0;
      int err = errno;
      if (ok && sw_register(dir, name) != 0) {
         err = errno;
         (void)unlinkat(dir, name, 0);
         ok = 0;
      }
      if (sw_forget(dir, tmp))
         (void)unlinkat(dir, tmp, 0); /* the lock, if any, has its name */
      sw_hold_signals(0);
      if (ok)
         return fd;
      (void)close(fd); /* only ever a lock */
      if (err != EEXIST) {
         errno = err;
         return -1;
      }
      /* Held, or left by a run that has ended. */
      int held = openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (held < 0) {
         if (errno == ENOENT)
            continue; /* released meanwhile */
         if (errno == EACCES)
            errno = EWOULDBLOCK; /* another user's: theirs to remove */
         return -1;
      }
      struct stat a, b;
      int stale = flock(held, LOCK_EX | LOCK_NB) == 0;
      err = errno;
      if (stale && fstat(held, &a) == 0 && fstatat(dir, name, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
          a.st_dev == b.st_dev && a.st_ino == b.st_ino)
         (void)unlinkat(dir, name, 0); /* no run holds it, and while this one does none can make another */
      (void)close(held);
      if (!stale) {
         errno = err == EWOULDBLOCK || err == EAGAIN ? EWOULDBLOCK : err;
         return -1;
      }
   }
   errno = EEXIST;
   return -1;
}

void sw_unlock(int dir, const char *name, int fd)
{
   if (fd < 0)
      return;
   sw_hold_signals(1);
   /* Removed before it is released: a run waiting for it makes a new one. */
   if (sw_forget(dir, name))
      (void)unlinkat(dir, name, 0);
   sw_hold_signals(0);
   (void)close(fd); /* only ever a lock */
}

/* ---- Keeping the old file ------------------------------------------------ */

static int sw_copy(Sw_out *out, char *backup)
{
   int in = openat(out->dir, out->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
   if (in < 0)
      return -1;
   if (!sw_holds(out->dir, out->name, in) || !sw_holds(out->dir, out->name, out->old)) {
      (void)close(in); /* read only */
      errno = EBUSY;
      return -1;
   }
   int fd = sw_create_named(out, backup, 0600);
   int ok = fd >= 0;
   while (ok) {
      char buf[65536];
      ssize_t n = read(in, buf, sizeof buf);
      if (n <= 0) {
         ok = n == 0;
         break;
      }
      for (ssize_t done = 0, w = 0; ok && done < n; done += w)
         ok = (w = write(fd, buf + done, (size_t)(n - done))) > 0;
   }
   ok = ok && sw_take_attributes(in, fd) == 0 && fsync(fd) == 0;
   int err = errno;
   (void)close(in); /* read only */
   if (fd >= 0 && close(fd) != 0 && ok) {
      ok = 0;
      err = errno;
   }
   if (!ok && backup[0] != '\0') {
      sw_drop(out, backup);
      backup[0] = '\0';
   }
   errno = err;
   return ok ? 0 : -1;
}

int sw_keep(Sw_out *out, char *backup)
{
   struct stat st;
   backup[0] = '\0';
   if (!out->exists || !S_ISREG(out->st.st_mode)) {
      if (fstatat(out->dir, out->name, &st, AT_SYMLINK_NOFOLLOW) != 0)
         return errno == ENOENT ? 0 : -1;
      errno = EBUSY; /* made since it was looked up */
      return -1;
   }
   /* The very file checked is kept, whatever the name holds meanwhile. */
   if (sw_hold_old(out) != 0)
      return -1;
   char self[64];
   snprintf(self, sizeof self, "/proc/self/fd/%d", out->old);
   /* A hard link keeps the very file: its inode, times, owner and mode. */
   for (int tries = 0; tries < 100; tries++) {
      if (sw_random_name(out->name, backup) != 0)
         return -1;
      sw_hold_signals(1);
      int linked = linkat(out->old, "", out->dir, backup, AT_EMPTY_PATH) == 0;
      if (!linked && errno != EEXIST)
         linked = linkat(AT_FDCWD, self, out->dir, backup, AT_SYMLINK_FOLLOW) == 0;
      int err = errno;
      if (linked && sw_register(out->dir, backup) != 0) {
         err = errno;
         (void)unlinkat(out->dir, backup, 0);
         linked = 0;
      }
      sw_hold_signals(0);
      if (linked) {
         if (sw_holds(out->dir, out->name, out->old))
            return 0;
         sw_drop(out, backup); /* the name holds another file now */
         backup[0] = '\0';
         errno = EBUSY;
         return -1;
      }
      if (err != EEXIST)
         break;
   }
   backup[0] = '\0';
   return sw_copy(out, backup);
}

/* 0 when the output's name holds the file sw_commit put there; else -1,
 * with EBUSY when it holds another: that is not this run's to replace. */
static int sw_still_made(const Sw_out *out)
{
   struct stat st;
   if (fstatat(out->dir, out->name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      return -1;
   if (st.st_dev == out->made.st_dev && st.st_ino == out->made.st_ino)
      return 0;
   errno = EBUSY;
   return -1;
}

int sw_restore(Sw_out *out, const char *backup)
{
   if (backup[0] == '\0')
      return sw_still_made(out) == 0 ? unlinkat(out->dir, out->name, 0) : -1;
   sw_hold_signals(1);
#ifdef SAFE_WRITE_TEST_FAIL_RESTORE
   errno = EIO;
   int result = -1;
#else
   int result = sw_still_made(out) == 0 ? renameat(out->dir, backup, out->dir, out->name) : -1;
#endif
   /* Where the name held the kept file itself, the rename did nothing and
    * left both names. */
   struct stat a, b;
   if (result == 0 && fstatat(out->dir, backup, &a, AT_SYMLINK_NOFOLLOW) == 0 &&
       fstatat(out->dir, out->name, &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      (void)unlinkat(out->dir, backup, 0); /* a second name of the file in place */
   /* On failure the backup holds the only copy of the old file: it stays. */
   sw_forget(out->dir, backup);
   sw_hold_signals(0);
   return result;
}

void sw_drop(Sw_out *out, const char *backup)
{
   int err = errno;
   sw_hold_signals(1);
   if (backup[0] != '\0' && sw_forget(out->dir, backup))
      (void)unlinkat(out->dir, backup, 0); /* nothing more can be done */
   sw_hold_signals(0);
   errno = err;
}

#else /* _WIN32: no links to follow; a named temporary moved over the file. */

int sw_begin(const char *name, Sw_out *out)
{
   memset(out, 0, sizeof *out);
   out->old = -1;
   if (snprintf(out->name, sizeof out->name, "%s", name) >= (int)sizeof out->name) {
      errno = ENAMETOOLONG;
      return -1;
   }
   out->exists = stat(out->name, &out->st) == 0;
   return 0;
}

int sw_same(Sw_out *out, const void *data, size_t n)
{
   if (!out->exists || !S_ISREG(out->st.st_mode) || (size_t)out->st.st_size != n)
      return 0;
   FILE *f = fopen(out->name, "rb");
   if (f == NULL)
      return 0;
   const char *want = (const char *)data;
   size_t at = 0;
   int same = 1;
   while (same) {
      char buf[65536];
      size_t got = fread(buf, 1, sizeof buf, f);
      same = got <= n - at && memcmp(buf, want + at, got) == 0 && !ferror(f);
      at += got;
      if (got < sizeof buf)
         break;
   }
   (void)fclose(f); /* read only */
   return same && at == n;
}

int sw_check(Sw_out *out)
{
   return out->exists ? _access(out->name, 2) : 0;
}

static int sw_create_named(const Sw_out *out, char *tmp)
{
   for (int tries = 0; tries < 100; tries++) {
      if (sw_random_name(out->name, tmp) != 0)
         break;
      int fd = _open(tmp, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
      if (fd >= 0 && sw_register(0, tmp) != 0) {
         int err = errno;
         _close(fd);
         remove(tmp);
         errno = err;
         fd = -1;
      }
      if (fd >= 0)
         return fd;
      if (errno != EEXIST)
         break;
   }
   tmp[0] = '\0';
   return -1;
}

int sw_open(Sw_out *out)
{
   int fd = sw_create_named(out, out->tmp);
   if (fd < 0)
      return -1;
   if ((out->f = _fdopen(fd, "wb")) == NULL) {
      int err = errno;
      _close(fd);
      sw_discard(out);
      errno = err;
      return -1;
   }
   return 0;
}

int sw_finish(Sw_out *out)
{
   int ok = fflush(out->f) == 0 && _commit(_fileno(out->f)) == 0;
   int err = errno;
   if (fclose(out->f) != 0 && ok) {
      ok = 0;
      err = errno;
   }
   out->f = NULL;
   if (!ok)
      sw_discard(out);
   errno = err;
   return ok ? 0 : -1;
}

static int sw_move(const char *from, const char *to)
{
   if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return 0;
   errno = EACCES;
   return -1;
}

int sw_commit(Sw_out *out)
{
   if (sw_move(out->tmp, out->name) != 0) {
      int err = errno;
      sw_discard(out);
      errno = err;
      return -1;
   }
   sw_forget(0, out->tmp);
   out->tmp[0] = '\0';
   return 0;
}

void sw_discard(Sw_out *out)
{
   int err = errno;
   if (out->f != NULL) {
      (void)fclose(out->f);
      out->f = NULL;
   }
   if (out->tmp[0] != '\0' && sw_forget(0, out->tmp))
      (void)remove(out->tmp);
   out->tmp[0] = '\0';
   errno = err;
}

void sw_end(Sw_out *out)
{
   sw_discard(out);
}

int sw_keep(Sw_out *out, char *backup)
{
   backup[0] = '\0';
   FILE *in = fopen(out->name, "rb");
   if (in == NULL)
      return errno == ENOENT ? 0 : -1;
   int fd = sw_create_named(out, backup);
   FILE *copy = fd >= 0 ? _fdopen(fd, "wb") : NULL;
   int ok = copy != NULL;
   while (ok) {
      char buf[65536];
      size_t n = fread(buf, 1, sizeof buf, in);
      ok = !ferror(in) && fwrite(buf, 1, n, copy) == n;
      if (n < sizeof buf)
         break;
   }
   int err = errno;
   (void)fclose(in);
   if (copy == NULL && fd >= 0)
      _close(fd);
   if (copy != NULL && fclose(copy) != 0 && ok) {
      ok = 0;
      err = errno;
   }
   if (!ok)
      sw_drop(out, backup);
   errno = err;
   return ok ? 0 : -1;
}

int sw_open_input(int dir, const char *name)
{
   (void)dir;
   return _open(name, _O_RDONLY | _O_BINARY);
}

int sw_try_lock(int dir, const char *name)
{
   (void)dir;
   (void)name;
   return 0;
}

void sw_unlock(int dir, const char *name, int fd)
{
   (void)dir;
   (void)name;
   (void)fd;
}

int sw_restore(Sw_out *out, const char *backup)
{
   if (backup[0] == '\0')
      return remove(out->name);
   int result = sw_move(backup, out->name);
   sw_forget(0, backup);
   return result;
}

void sw_drop(Sw_out *out, const char *backup)
{
   (void)out;
   if (backup[0] != '\0' && sw_forget(0, backup))
      (void)remove(backup);
}

#endif
