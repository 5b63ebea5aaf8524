// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* The image loader reads a dozen formats leniently, and checks in front of
 * it cannot foresee every way a hostile file takes it down. So it runs in a
 * child process, one per frame: a crash, an endless loop or a runaway
 * allocation ends the child, and the run reports the frame as refused.
 *
 * Limits of the child, chosen so that no real frame meets them (a 16384 x
 * 16384 frame of any format needs well under 3 GiB and a few seconds):
 *  - memory: 4 GiB more than framegrid held when the child started, both
 *    as an address-space limit and as resident memory watched from here
 *    (AddressSanitizer serves small allocations from space it reserved at
 *    start, which the first does not see);
 *  - processor time: 60 s (the kernel's limit, SIGXCPU);
 *  - wall-clock time: 130 s, for a child that waits without computing;
 *  - size: a decoded frame of more than 4096 x 4096 pixels is refused
 *    before its pixels are copied (run-length BMP can declare any size in
 *    a few bytes, and no bound on its codes exists).
 * The child's standard output and error lead to /dev/null, it dumps no
 * core, and it dies with framegrid. Its pixels come back in shared memory
 * that becomes the frame's surface here, without a second copy. */
#include "frame_decode.h"
#include "frame_checks.h"

#include <SDL_image.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef FG_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

/* Test and fuzz builds shorten the limits. */
#ifndef FG_DECODE_CPU_SECONDS
#define FG_DECODE_CPU_SECONDS 60
#endif
#ifndef FG_DECODE_MEMORY_MIB
#define FG_DECODE_MEMORY_MIB 4096
#endif

static const int fg_decode_cpu_seconds = FG_DECODE_CPU_SECONDS;
static const int fg_decode_wall_seconds = 2 * FG_DECODE_CPU_SECONDS + 10;
static const long long fg_decode_memory = (long long)FG_DECODE_MEMORY_MIB << 20;
/* How often the resident memory and the clock are looked at. */
static const int fg_decode_poll_ms = 10;

/* What the child reports through its pipe. */
struct Fg_decoded {
   int ok;
   int w, h;
   Uint32 format;
   char why[256];
};

/* Resident and total size of a process's memory, in bytes; -1 when unknown. */
static long long fg_memory_of(pid_t pid, int resident)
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

/* Lowers a limit of this process to at most `value`; never raises it. */
static void fg_lower_limit(int resource, rlim_t value)
{
   struct rlimit rl;
   if (getrlimit(resource, &rl) != 0)
      return;
   if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur > value)
      rl.rlim_cur = value;
   if (rl.rlim_max != RLIM_INFINITY && rl.rlim_cur > rl.rlim_max)
      rl.rlim_cur = rl.rlim_max;
   setrlimit(resource, &rl);
}

/* The child's confinement, set before it reads a byte of the frame. A
 * limit the system refuses leaves the watch from the parent in place. */
static void fg_confine(pid_t parent)
{
   static const int defaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU,
                                  SIGXFSZ, SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP};
   /* The crash ends the child by its signal, not in a handler inherited
    * from framegrid or a sanitizer. */
   for (int sig : defaults)
      signal(sig, SIG_DFL);
   if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
      _exit(1);
   int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
   if (quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0 || dup2(quiet, STDERR_FILENO) < 0)
      _exit(1);
#ifdef FG_ASAN
   /* A report about the loader's own code says nothing framegrid can fix:
    * it is discarded with the rest of the child's diagnostics. */
   __sanitizer_set_report_fd((void *)(intptr_t)quiet);
#endif
   /* Relative to what is mapped now, so that it also holds under
    * AddressSanitizer, whose reservations are made at start. */
   long long vm = fg_memory_of(getpid(), 0);
   if (vm > 0)
      fg_lower_limit(RLIMIT_AS, (rlim_t)(vm + fg_decode_memory));
   fg_lower_limit(RLIMIT_CORE, 0);
   struct rlimit cpu;
   if (getrlimit(RLIMIT_CPU, &cpu) == 0 &&
       (cpu.rlim_cur == RLIM_INFINITY || cpu.rlim_cur > (rlim_t)fg_decode_cpu_seconds)) {
      cpu.rlim_cur = (rlim_t)fg_decode_cpu_seconds;
      if (cpu.rlim_max == RLIM_INFINITY || cpu.rlim_max > cpu.rlim_cur + 1)
         cpu.rlim_max = cpu.rlim_cur + 1;
      setrlimit(RLIMIT_CPU, &cpu);
   }
}

#ifdef FRAMEGRID_TEST_SEAMS
/* Test builds only: FRAMEGRID_TEST_DECODE plants a fault in the decoding
 * step. Returns -1 when the planted fault ends the decoding with an error. */
static int fg_planted_fault(void)
{
   const char *what = getenv("FRAMEGRID_TEST_DECODE");
   if (what == NULL)
      return 0;
   if (strcmp(what, "crash") == 0)
      raise(SIGSEGV);
   if (strcmp(what, "loop") == 0)
      for (volatile unsigned long spin = 0;; spin++)
         ;
   if (strcmp(what, "hog") == 0) {
      const size_t chunk = (size_t)16 << 20;
      for (char *p; (p = (char *)malloc(chunk)) != NULL;)
         memset(p, 1, chunk);
      SDL_OutOfMemory();
      return -1;
   }
   return 0;
}
#endif

/* The child's work: decode fp with the image loader into shared memory
 * (memfd) and report the result on `out`. */
static void fg_decode_child(FILE *fp, int memfd, int out)
{
   Fg_decoded d;
   SDL_Surface *loaded = NULL;
   SDL_Surface *shared = NULL;
   Uint32 key;
   memset(&d, 0, sizeof d);

#ifdef FRAMEGRID_TEST_SEAMS
   if (fg_planted_fault() != 0)
      goto done;
#endif
   rewind(fp);
   {
      SDL_RWops *rw = SDL_RWFromFP(fp, SDL_FALSE);
      loaded = rw != NULL ? IMG_Load_RW(rw, 1) : NULL;
   }
   if (loaded == NULL)
      goto done;
   /* Before its pixels are copied: run-length codes can declare any size in
    * a few bytes, and the loader allocates it without touching it. */
   if ((long long)loaded->w * loaded->h > fg_max_frame_pixels) {
      SDL_SetError("the image has %lld pixels, more than the %lld a frame may have",
                   (long long)loaded->w * loaded->h, fg_max_frame_pixels);
      goto done;
   }
   /* A blit would skip colour-keyed pixels: they become alpha 0 instead. */
   if (SDL_GetColorKey(loaded, &key) == 0) {
      SDL_Surface *rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
      SDL_FreeSurface(loaded);
      loaded = rgba;
      if (loaded == NULL || SDL_SetColorKey(loaded, SDL_FALSE, 0) != 0)
         goto done;
   }
   {
      int rgb = loaded->format->BitsPerPixel == 24;
      long long pitch = (long long)loaded->w * (rgb ? 3 : 4);
      if (loaded->w < 1 || loaded->h < 1 || pitch > INT_MAX) {
         SDL_SetError(pitch > INT_MAX ? "the image is too wide" : "the image has no pixels");
         goto done;
      }
      size_t len = (size_t)pitch * (size_t)loaded->h;
      void *pixels = MAP_FAILED;
      if (ftruncate(memfd, (off_t)len) != 0 ||
          (pixels = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0)) == MAP_FAILED) {
         SDL_SetError("%s", strerror(errno));
         goto done;
      }
      d.format = rgb ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32;
      shared = SDL_CreateRGBSurfaceWithFormatFrom(pixels, loaded->w, loaded->h, rgb ? 24 : 32, (int)pitch,
                                                  d.format);
      if (shared == NULL || SDL_SetSurfaceBlendMode(loaded, SDL_BLENDMODE_NONE) != 0 ||
          SDL_BlitSurface(loaded, NULL, shared, NULL) != 0)
         goto done;
      d.w = loaded->w;
      d.h = loaded->h;
      d.ok = 1;
   }

done:
   if (!d.ok) {
      const char *why = SDL_GetError();
      snprintf(d.why, sizeof d.why, "%s", why[0] != '\0' ? why : "the image loader gave no reason");
   }
   /* Exits without freeing: the process ends here. */
   if (write(out, &d, sizeof d) != (ssize_t)sizeof d)
      _exit(1);
}

static double fg_now(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Waits for the child's report on `in`, watching its clock and memory.
 * Returns 0 with d filled in, or -1 with SDL's error text set. */
static int fg_await(pid_t pid, int in, long long rss_limit, Fg_decoded *d)
{
   size_t got = 0;
   int status = 0;
   int killed_for = 0; /* 1 time, 2 memory */
   double deadline = fg_now() + fg_decode_wall_seconds;

   for (;;) {
      struct pollfd p = {in, POLLIN, 0};
      int ready = poll(&p, 1, fg_decode_poll_ms);
      if (ready < 0 && errno != EINTR)
         break;
      if (ready > 0) {
         ssize_t n = read(in, (char *)d + got, sizeof *d - got);
         if (n < 0 && errno == EINTR)
            continue;
         if (n <= 0)
            break; /* the child has ended */
         got += (size_t)n;
         continue;
      }
      if (fg_now() > deadline)
         killed_for = 1;
      else if (rss_limit > 0 && fg_memory_of(pid, 1) > rss_limit)
         killed_for = 2;
      if (killed_for != 0) {
         kill(pid, SIGKILL);
         break;
      }
   }
   while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) {
         SDL_SetError("cannot wait for the image loader: %s", strerror(errno));
         return -1;
      }

   /* A complete report decides: what the child does after it (exit under
    * a memory checker, say) does not change the frame. */
   if (got == sizeof *d && d->ok)
      return 0;
   if (got == sizeof *d) {
      d->why[sizeof d->why - 1] = '\0';
      SDL_SetError("%s", d->why);
   } else if (killed_for == 1)
      SDL_SetError("the image loader took longer than %d s", fg_decode_wall_seconds);
   else if (killed_for == 2)
      SDL_SetError("the image loader went over its memory limit of %d MiB", FG_DECODE_MEMORY_MIB);
   else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
      SDL_SetError("the image loader reached its limit of %d s of processor time", fg_decode_cpu_seconds);
   else if (WIFSIGNALED(status))
      SDL_SetError("the image loader was killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
   else
      SDL_SetError("the image loader failed (exit status %d)", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
   return -1;
}

SDL_Surface *fg_decode_contained(FILE *fp)
{
   Fg_decoded d;
   SDL_Surface *frame = NULL;
   int pipe_fds[2] = {-1, -1};
   int memfd = memfd_create("framegrid-frame", MFD_CLOEXEC);
   pid_t parent = getpid();
   long long rss = fg_memory_of(parent, 1);
   memset(&d, 0, sizeof d);

   if (memfd < 0 || pipe2(pipe_fds, O_CLOEXEC) != 0) {
      SDL_SetError("cannot start the image loader: %s", strerror(errno));
      goto done;
   }
   {
      /* Nothing buffered may be written twice. */
      if (fflush(stdout) != 0 || fflush(stderr) != 0) {
         SDL_SetError("cannot start the image loader: %s", strerror(errno));
         goto done;
      }
      pid_t pid = fork();
      if (pid < 0) {
         SDL_SetError("cannot start the image loader: %s", strerror(errno));
         goto done;
      }
      if (pid == 0) {
         close(pipe_fds[0]);
         fg_confine(parent);
         fg_decode_child(fp, memfd, pipe_fds[1]);
         _exit(0);
      }
      close(pipe_fds[1]);
      pipe_fds[1] = -1;
      if (fg_await(pid, pipe_fds[0], rss > 0 ? rss + fg_decode_memory : -1, &d) != 0)
         goto done;
   }
   {
      int bytes = d.format == SDL_PIXELFORMAT_RGB24 ? 3 : 4;
      size_t len = (size_t)d.w * (size_t)bytes * (size_t)d.h;
      void *pixels = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
      if (pixels == MAP_FAILED) {
         SDL_SetError("%s", strerror(errno));
         goto done;
      }
      frame = SDL_CreateRGBSurfaceWithFormatFrom(pixels, d.w, d.h, bytes * 8, d.w * bytes, d.format);
      if (frame == NULL)
         munmap(pixels, len);
   }

done:
   if (pipe_fds[0] >= 0)
      close(pipe_fds[0]);
   if (pipe_fds[1] >= 0)
      close(pipe_fds[1]);
   /* The mapping keeps the memory; the descriptor is no longer needed. */
   if (memfd >= 0)
      close(memfd);
   return frame;
}

void fg_keep_from_loader(SDL_Surface *surface)
{
   long page = sysconf(_SC_PAGESIZE);
   uintptr_t start = (uintptr_t)surface->pixels, end = start + (size_t)surface->pitch * (size_t)surface->h;
   start = (start + (uintptr_t)page - 1) / (uintptr_t)page * (uintptr_t)page;
   end = end / (uintptr_t)page * (uintptr_t)page;
   /* Only a saving: a system that refuses leaves the surface shared. */
   if (page > 0 && end > start)
      madvise((void *)start, end - start, MADV_DONTFORK);
}

void fg_free_frame(SDL_Surface *frame)
{
   /* Only a frame from shared memory has pixels it does not own. */
   if (frame != NULL && (frame->flags & SDL_PREALLOC) != 0)
      munmap(frame->pixels, (size_t)frame->pitch * (size_t)frame->h);
   SDL_FreeSurface(frame);
}
