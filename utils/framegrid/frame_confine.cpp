// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* A child decodes a hostile frame with a library that was never written for
 * hostile input: it must be able to do nothing but decode. Before it reads a
 * byte of the frame it
 *  - dies with the loader process (which dies with framegrid);
 *  - dumps no core, and has its processor time and its address space
 *    limited (relative to what is mapped at the fork, so that the limit
 *    also holds under AddressSanitizer, whose reservations come first);
 *  - holds the frame, the shared memory for its pixels and the result pipe,
 *    and no other descriptor: not the caller's, not the loader's;
 *  - may only make the system calls that decoding needs (reading and seeking
 *    its frame, memory that is never executable, sizing the shared memory,
 *    writing the result pipe, ending), with no_new_privs: any other call
 *    kills it. So a subverted loader can neither open, write, connect, signal
 *    nor execute anything. */
#include "frame_confine.h"
#include "frame_loader.h"

#include <SDL.h>
#include <seccomp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

long long fg_memory_of(pid_t pid, int resident)
{
   char path[64];
   long long size = -1, rss = -1;
   snprintf(path, sizeof path, "/proc/%d/statm", (int)pid);
   FILE *f = fopen(path, "re");
   if (f == NULL)
      return -1;
   int got = fscanf(f, "%lld %lld", &size, &rss);
   if (fclose(f) != 0 || got != 2)
      return -1;
   return (resident ? rss : size) * sysconf(_SC_PAGESIZE);
}

/* One rule of the filter: the call, what it does, and at most one condition
 * on its arguments. */
struct Fg_rule {
   int call;
   uint32_t action;
   int conditions;
   struct scmp_arg_cmp arg;
};

int fg_build_filter(struct sock_fprog *filter)
{
   const uint32_t allow = SCMP_ACT_ALLOW;
   /* The standard streams are closed: writing them fails, as it would
    * without the filter, rather than killing a loader that warns. */
   const uint32_t closed = SCMP_ACT_ERRNO(EBADF);
   const Fg_rule rules[] = {
      {SCMP_SYS(read), allow, 0, {}},
      {SCMP_SYS(readv), allow, 0, {}},
      {SCMP_SYS(pread64), allow, 0, {}},
      {SCMP_SYS(lseek), allow, 0, {}},
      {SCMP_SYS(fstat), allow, 0, {}},
      /* fstat itself, as the C library makes it: no path. */
      {SCMP_SYS(newfstatat), allow, 1, SCMP_A3(SCMP_CMP_EQ, AT_EMPTY_PATH)},
      {SCMP_SYS(close), allow, 0, {}},
      /* fdopen's look at the descriptor's flags, and nothing else of fcntl. */
      {SCMP_SYS(fcntl), allow, 1, SCMP_A1(SCMP_CMP_EQ, F_GETFL)},
      {SCMP_SYS(fcntl), allow, 1, SCMP_A1(SCMP_CMP_EQ, F_GETFD)},
      {SCMP_SYS(write), allow, 1, SCMP_A0(SCMP_CMP_EQ, fg_child_result_fd)},
      {SCMP_SYS(write), closed, 1, SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)},
      {SCMP_SYS(write), closed, 1, SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)},
      {SCMP_SYS(writev), closed, 1, SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO)},
      {SCMP_SYS(writev), closed, 1, SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)},
      {SCMP_SYS(ftruncate), allow, 1, SCMP_A0(SCMP_CMP_EQ, fg_child_pixels_fd)},
      {SCMP_SYS(mmap), allow, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)},
      {SCMP_SYS(mprotect), allow, 1, SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0)},
      {SCMP_SYS(munmap), allow, 0, {}},
      {SCMP_SYS(mremap), allow, 0, {}},
      {SCMP_SYS(brk), allow, 0, {}},
      {SCMP_SYS(madvise), allow, 0, {}},
      {SCMP_SYS(getpid), allow, 0, {}},
      {SCMP_SYS(gettid), allow, 0, {}},
      {SCMP_SYS(clock_gettime), allow, 0, {}},
      {SCMP_SYS(getrandom), allow, 0, {}},
      /* libtiff sizes its buffers by the machine's memory. */
      {SCMP_SYS(sysinfo), allow, 0, {}},
      {SCMP_SYS(rt_sigprocmask), allow, 0, {}},
      /* Only to ask where the stack is (AddressSanitizer does, before a call
       * that does not return). */
      {SCMP_SYS(sigaltstack), allow, 1, SCMP_A0(SCMP_CMP_EQ, 0)},
      {SCMP_SYS(rt_sigreturn), allow, 0, {}},
      {SCMP_SYS(exit), allow, 0, {}},
      {SCMP_SYS(exit_group), allow, 0, {}},
   };
   int rc = 0;
   int fd = -1;
   struct stat st;
   ssize_t got = 0;
   scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
   if (ctx == NULL) {
      SDL_SetError("cannot build the image loader's system call filter");
      return -1;
   }
   for (const Fg_rule &r : rules) {
      rc = r.conditions != 0 ? seccomp_rule_add_exact(ctx, r.action, r.call, 1, r.arg)
                             : seccomp_rule_add_exact(ctx, r.action, r.call, 0);
      if (rc != 0)
         goto fail;
   }
   fd = memfd_create("framegrid-filter", MFD_CLOEXEC);
   if (fd < 0 || (rc = seccomp_export_bpf(ctx, fd)) != 0 || fstat(fd, &st) != 0 || st.st_size <= 0 ||
       st.st_size % (off_t)sizeof(struct sock_filter) != 0 || st.st_size / (off_t)sizeof(struct sock_filter) > 0xFFFF)
      goto fail;
   filter->len = (unsigned short)(st.st_size / (off_t)sizeof(struct sock_filter));
   filter->filter = (struct sock_filter *)malloc((size_t)st.st_size);
   if (filter->filter == NULL || (got = pread(fd, filter->filter, (size_t)st.st_size, 0)) != (ssize_t)st.st_size)
      goto fail;
   seccomp_release(ctx);
   if (close(fd) != 0) {
      fd = -1;
      goto fail;
   }
   return 0;

fail:
   SDL_SetError("cannot build the image loader's system call filter: %s",
                strerror(rc < 0 ? -rc : errno != 0 ? errno : EINVAL));
   if (fd >= 0)
      close(fd);
   seccomp_release(ctx);
   return -1;
}

/* Lowers a limit of this process to at most `value`; never raises it. */
static int fg_lower_limit(int resource, rlim_t value)
{
   struct rlimit rl;
   if (getrlimit(resource, &rl) != 0)
      return -1;
   if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > value)
      rl.rlim_cur = value;
   if (rl.rlim_max != RLIM_INFINITY && rl.rlim_cur > rl.rlim_max)
      rl.rlim_cur = rl.rlim_max;
   return setrlimit(resource, &rl);
}

/* Puts frame, pixels and result at their fixed numbers and closes every
 * other descriptor, the standard streams included. */
static int fg_keep_only(int frame, int pixels, int result)
{
   const int from[3] = {frame, pixels, result};
   const int to[3] = {fg_child_frame_fd, fg_child_pixels_fd, fg_child_result_fd};
   int moved[3];
   /* Out of the way first, so that no move overwrites another source. */
   for (int i = 0; i < 3; i++)
      if ((moved[i] = fcntl(from[i], F_DUPFD, fg_child_result_fd + 1)) < 0)
         return -1;
   for (int i = 0; i < 3; i++)
      if (dup2(moved[i], to[i]) != to[i])
         return -1;
   if (close_range(0, STDERR_FILENO, 0) != 0 || close_range(fg_child_result_fd + 1, ~0U, 0) != 0)
      return -1;
   return 0;
}

int fg_confine_child(pid_t parent, int frame, int pixels, int result, const struct sock_fprog *filter)
{
   if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) {
      SDL_SetError("cannot tie the image loader to framegrid: %s", strerror(errno));
      return -1;
   }
   if (fg_keep_only(frame, pixels, result) != 0) {
      SDL_SetError("cannot close the image loader's descriptors: %s", strerror(errno));
      return -1;
   }
   long long vm = fg_memory_of(getpid(), 0);
   struct rlimit cpu;
   if (vm <= 0 || fg_lower_limit(RLIMIT_AS, (rlim_t)(vm + fg_decode_memory)) != 0 ||
       fg_lower_limit(RLIMIT_CORE, 0) != 0 || getrlimit(RLIMIT_CPU, &cpu) != 0) {
      SDL_SetError("cannot limit the image loader: %s", strerror(errno));
      return -1;
   }
   /* SIGXCPU at the limit, SIGKILL a second later. */
   if (cpu.rlim_cur == RLIM_INFINITY || cpu.rlim_cur > (rlim_t)fg_decode_cpu_seconds) {
      cpu.rlim_cur = (rlim_t)fg_decode_cpu_seconds;
      if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > cpu.rlim_cur + 1)
         cpu.rlim_max = cpu.rlim_cur + 1;
      if (setrlimit(RLIMIT_CPU, &cpu) != 0) {
         SDL_SetError("cannot limit the image loader: %s", strerror(errno));
         return -1;
      }
   }
   if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
       (filter != NULL && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, filter) != 0)) {
      SDL_SetError("cannot confine the image loader: %s", strerror(errno));
      return -1;
   }
   return 0;
}
