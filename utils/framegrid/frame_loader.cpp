// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* The loader process. framegrid forks it once, while it is still small (no
 * composite, no frame), and it prepares once what every frame's child needs:
 * the image loader initialised, the system call filter built, the standard
 * streams and the caller's descriptors closed. For each frame framegrid
 * sends the frame's descriptor and a shared memory descriptor; the loader
 * forks a child, which confines itself (frame_confine.cpp), decodes the
 * frame into the shared memory and reports on a pipe. The loader watches
 * the child's clock and resident memory, reaps it, and answers framegrid
 * with the child's report or the reason it ended without one. A child
 * starts from the loader as prepared, never from another frame's child, so
 * no frame's decoding sees another's.
 *
 * The loader itself reads no frame: it only forks, watches and relays. */
#include "frame_loader.h"
#include "frame_checks.h"
#include "frame_confine.h"

#include <SDL_image.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef FG_ASAN
#include <sanitizer/common_interface_defs.h>
#endif
/* Under valgrind, which runs every system call of the process itself, no
 * filter can be built or installed; its memory checks of the loader are
 * worth more there than a confinement that cannot exist. The build says
 * whether the header is there, so that installing valgrind after a first
 * build recompiles this. */
#ifdef FG_HAVE_VALGRIND_H
#include <valgrind/valgrind.h>
#define FG_UNDER_VALGRIND() RUNNING_ON_VALGRIND
#else
#define FG_UNDER_VALGRIND() 0
#endif

/* The loader's end of the connection to framegrid, once moved here. */
static const int fg_loader_sock = 3;
/* How often the child's resident memory and the clock are looked at. */
static const int fg_poll_ms = 10;
/* How many requests the loader has served: a child knows which it serves. */
static int fg_served = 0;

#ifdef FRAMEGRID_TEST_SEAMS
#include "frame_seams.h"
#endif

/* The child's work, once confined: decode the frame into the shared memory
 * and fill in the report. */
static void fg_decode_frame(Fg_report *d)
{
   SDL_Surface *loaded = NULL;
   SDL_Surface *shared = NULL;
   Uint32 key;
   FILE *fp = fdopen(fg_child_frame_fd, "rb");
   if (fp == NULL || fseeko(fp, 0, SEEK_SET) != 0) {
      SDL_SetError("%s", strerror(errno));
      return;
   }
   {
      SDL_RWops *rw = SDL_RWFromFP(fp, SDL_FALSE);
      loaded = rw != NULL ? IMG_Load_RW(rw, 1) : NULL;
   }
   if (loaded == NULL)
      return;
   /* Before its pixels are copied: a decoder may allocate a declared size
    * without touching it. */
   if ((long long)loaded->w * loaded->h > fg_max_frame_pixels) {
      SDL_SetError("the image has %lld pixels, more than the %lld a frame may have",
                   (long long)loaded->w * loaded->h, fg_max_frame_pixels);
      return;
   }
   /* A blit would skip colour-keyed pixels: they become alpha 0 instead. */
   if (SDL_GetColorKey(loaded, &key) == 0) {
      SDL_Surface *rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
      SDL_FreeSurface(loaded);
      loaded = rgba;
      if (loaded == NULL || SDL_SetColorKey(loaded, SDL_FALSE, 0) != 0)
         return;
   }
   int rgb = loaded->format->BitsPerPixel == 24;
   long long pitch = (long long)loaded->w * (rgb ? 3 : 4);
   if (loaded->w < 1 || loaded->h < 1 || pitch > INT_MAX) {
      SDL_SetError(pitch > INT_MAX ? "the image is too wide" : "the image has no pixels");
      return;
   }
   size_t len = (size_t)pitch * (size_t)loaded->h;
   void *pixels = MAP_FAILED;
   if (ftruncate(fg_child_pixels_fd, (off_t)len) != 0 ||
       (pixels = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, fg_child_pixels_fd, 0)) == MAP_FAILED) {
      SDL_SetError("%s", strerror(errno));
      return;
   }
   d->format = rgb ? SDL_PIXELFORMAT_RGB24 : SDL_PIXELFORMAT_RGBA32;
   shared = SDL_CreateRGBSurfaceWithFormatFrom(pixels, loaded->w, loaded->h, rgb ? 24 : 32, (int)pitch, d->format);
   if (shared == NULL || SDL_SetSurfaceBlendMode(loaded, SDL_BLENDMODE_NONE) != 0 ||
       SDL_BlitSurface(loaded, NULL, shared, NULL) != 0)
      return;
   d->w = loaded->w;
   d->h = loaded->h;
   d->ok = 1;
   /* Nothing is freed: the process ends here. */
}

/* A child's whole life. Reports on its pipe and exits. */
[[noreturn]] static void fg_child(pid_t loader, int frame, int pixels, int result, const struct sock_fprog *filter)
{
   Fg_report d;
   memset(&d, 0, sizeof d);
   SDL_ClearError();
#ifdef FG_ASAN
   /* A report about the loader's own code says nothing framegrid can fix:
    * it goes to the closed standard error, like the rest of the child's
    * diagnostics. */
   __sanitizer_set_report_fd((void *)(intptr_t)STDERR_FILENO);
#endif
   if (fg_confine_child(loader, frame, pixels, result, filter) == 0) {
#ifdef FRAMEGRID_TEST_SEAMS
      if (fg_planted_fault(fg_served) == 0)
#endif
         fg_decode_frame(&d);
      result = fg_child_result_fd;
   } else if (fcntl(fg_child_result_fd, F_GETFD) >= 0) {
      result = fg_child_result_fd;
   }
   if (!d.ok) {
      const char *why = SDL_GetError();
      snprintf(d.why, sizeof d.why, "%s", why[0] != '\0' ? why : "the image loader gave no reason");
   }
   if (result < 0 || write(result, &d, sizeof d) != (ssize_t)sizeof d)
      _exit(1);
   _exit(0);
}

static double fg_now(void)
{
   struct timespec ts;
   clock_gettime(CLOCK_MONOTONIC, &ts);
   return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

/* Waits for the child's report on `in`, watching its clock and resident
 * memory, and reaps it. Fills in r: the child's report when it gave a whole
 * one, else the reason it ended without. */
static void fg_watch(pid_t pid, int in, long long rss_limit, Fg_report *r)
{
   Fg_report d;
   size_t got = 0;
   int status = 0;
   int killed_for = 0; /* 1 time, 2 memory */
   int reading = 1;
   int ended = 0;
   double deadline = fg_now() + fg_decode_wall_seconds;
   /* Readable once the child has ended; without it, the loop looks every
    * fg_poll_ms. */
   int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
   memset(&d, 0, sizeof d);

   while (!ended) {
      /* Once the report is whole the pipe is not read again: a child that
       * writes on waits for its limits like one that never reports. */
      struct pollfd p[2] = {{reading && got < sizeof d ? in : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
      int ready = poll(p, 2, fg_poll_ms);
      if (ready < 0 && errno != EINTR)
         reading = 0;
      if (ready > 0 && p[0].revents != 0) {
         ssize_t n = read(in, (char *)&d + got, sizeof d - got);
         if (n > 0)
            got += (size_t)n;
         else if (n == 0 || errno != EINTR)
            reading = 0; /* the child has closed it, or ended */
      }
      if (pidfd < 0 || (ready > 0 && p[1].revents != 0)) {
         pid_t done = waitpid(pid, &status, WNOHANG);
         if (done == pid) {
            ended = 1;
            break;
         }
         if (done < 0 && errno != EINTR) {
            snprintf(r->why, sizeof r->why, "cannot wait for the image loader: %s", strerror(errno));
            if (pidfd >= 0)
               close(pidfd);
            return;
         }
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
   if (pidfd >= 0)
      close(pidfd);
   if (killed_for != 0)
      while (waitpid(pid, &status, 0) < 0)
         if (errno != EINTR) {
            snprintf(r->why, sizeof r->why, "cannot wait for the image loader: %s", strerror(errno));
            return;
         }

   /* A whole report decides when the child ended by itself: what it does
    * after (exit under a memory checker, say) does not change the frame. */
   if (got == sizeof d && killed_for == 0) {
      *r = d;
      return;
   }
   if (killed_for == 1)
      snprintf(r->why, sizeof r->why, "the image loader took longer than %d s", fg_decode_wall_seconds);
   else if (killed_for == 2)
      snprintf(r->why, sizeof r->why, "the image loader went over its memory limit of %d MiB", FG_DECODE_MEMORY_MIB);
   else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
      snprintf(r->why, sizeof r->why, "the image loader reached its limit of %d s of processor time",
               fg_decode_cpu_seconds);
   else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS)
      snprintf(r->why, sizeof r->why, "the image loader made a system call it may not make");
   else if (WIFSIGNALED(status))
      snprintf(r->why, sizeof r->why, "the image loader was killed by signal %d (%s)", WTERMSIG(status),
               strsignal(WTERMSIG(status)));
   else
      snprintf(r->why, sizeof r->why, "the image loader failed (exit status %d)",
               WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

/* Decodes one frame in a fresh child; r receives the answer for framegrid. */
static void fg_serve_frame(pid_t self, int frame, int pixels, const struct sock_fprog *filter, Fg_report *r)
{
   int fds[2];
   long long rss = fg_memory_of(self, 1);
   if (pipe2(fds, O_CLOEXEC) != 0) {
      snprintf(r->why, sizeof r->why, "cannot start the image loader: %s", strerror(errno));
      return;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(fds[0]);
      fg_child(self, frame, pixels, fds[1], filter);
   }
   /* The child holds them now. */
   close(fds[1]);
   close(frame);
   close(pixels);
   if (pid < 0)
      snprintf(r->why, sizeof r->why, "cannot start the image loader: %s", strerror(errno));
   else
      fg_watch(pid, fds[0], rss > 0 ? rss + fg_decode_memory : -1, r);
   close(fds[0]);
}

/* Receives one request: exactly two descriptors. Returns 1 with them, 0 at
 * the end of the connection, -1 for a request of any other shape. */
static int fg_receive(int *frame, int *pixels)
{
   char byte;
   union {
      struct cmsghdr align;
      char buf[CMSG_SPACE(4 * sizeof(int))];
   } control;
   struct iovec iov = {&byte, 1};
   struct msghdr msg;
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   ssize_t n;
   while ((n = recvmsg(fg_loader_sock, &msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR)
      ;
   if (n <= 0)
      return 0;
   int got[4];
   int count = 0;
   for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c != NULL; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
         for (size_t i = 0; i < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int) && count < 4; i++)
            memcpy(&got[count++], CMSG_DATA(c) + i * sizeof(int), sizeof(int));
   if (count != 2 || (msg.msg_flags & MSG_CTRUNC) != 0) {
      for (int i = 0; i < count; i++)
         close(got[i]);
      return -1;
   }
   *frame = got[0];
   *pixels = got[1];
   return 1;
}

/* What every child starts from: the loader's formats initialised (their
 * libraries set up once, before any filter), and SDL's surface code run
 * once, so that no child does a first-time set-up that the filter would
 * refuse. */
static void fg_prepare_loader(void)
{
   IMG_Init(IMG_INIT_JPG | IMG_INIT_PNG | IMG_INIT_TIF | IMG_INIT_WEBP | IMG_INIT_JXL | IMG_INIT_AVIF);
   SDL_Surface *a = SDL_CreateRGBSurfaceWithFormat(0, 2, 2, 32, SDL_PIXELFORMAT_RGBA32);
   SDL_Surface *b = a != NULL ? SDL_ConvertSurfaceFormat(a, SDL_PIXELFORMAT_RGB24, 0) : NULL;
   if (a != NULL && b != NULL)
      SDL_BlitSurface(b, NULL, a, NULL);
   SDL_FreeSurface(b);
   SDL_FreeSurface(a);
   SDL_ClearError();
}

void fg_loader_main(int sock, pid_t framegrid)
{
   static const int defaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGXFSZ,
                                  SIGPIPE, SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD};
   struct sock_fprog filter = {0, NULL};
   char filter_error[256] = "";
   pid_t self = getpid();

   /* A crash ends a child by its signal, not in a handler inherited from
    * framegrid or a sanitizer; an interrupt ends the loader at once. */
   for (int sig : defaults)
      signal(sig, SIG_DFL);
   if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != framegrid)
      _exit(1);
   /* Nothing the loader or a child prints reaches framegrid's streams, and
    * no descriptor of framegrid's caller stays open here. */
   int quiet = open("/dev/null", O_RDWR | O_CLOEXEC);
   if (quiet < 0 || dup2(quiet, STDIN_FILENO) < 0 || dup2(quiet, STDOUT_FILENO) < 0 ||
       dup2(quiet, STDERR_FILENO) < 0 || dup2(sock, fg_loader_sock) < 0 ||
       close_range(fg_loader_sock + 1, ~0U, 0) != 0)
      _exit(1);
   struct rlimit no_core = {0, 0};
   if (setrlimit(RLIMIT_CORE, &no_core) != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
      _exit(1);
   fg_prepare_loader();
   if (fg_build_filter(&filter) != 0)
      snprintf(filter_error, sizeof filter_error, "%s", SDL_GetError());

   for (;;) {
      int frame = -1, pixels = -1;
      Fg_report r;
      memset(&r, 0, sizeof r);
      int got = fg_receive(&frame, &pixels);
      if (got == 0)
         break;
      if (got < 0) {
         snprintf(r.why, sizeof r.why, "the image loader received a malformed request");
      } else {
         if (filter.filter == NULL && !FG_UNDER_VALGRIND()) {
            /* Fails closed: no frame is decoded unconfined. */
            snprintf(r.why, sizeof r.why, "%s", filter_error);
            close(frame);
            close(pixels);
         } else {
            fg_serve_frame(self, frame, pixels, filter.filter != NULL ? &filter : NULL, &r);
         }
         fg_served++;
      }
      if (send(fg_loader_sock, &r, sizeof r, MSG_NOSIGNAL) != (ssize_t)sizeof r)
         break;
   }
   _exit(0);
}
