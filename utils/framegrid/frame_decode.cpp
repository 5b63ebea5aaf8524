// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
/* framegrid's side of the contained image loader. The image loader reads a
 * dozen formats leniently, and checks in front of it cannot foresee every
 * way a hostile file takes it down. So every frame it reads is decoded in a
 * confined child of the loader process (frame_loader.cpp): a crash, an
 * endless loop or a runaway allocation ends the child, and the run reports
 * the frame as refused.
 *
 * The loader is forked at the start of the run, while framegrid is small,
 * and prepares once what each child needs; a child costs a fork of that
 * small process instead of one of framegrid with its composite. framegrid
 * sends it each frame's open descriptor and a new shared memory descriptor
 * and takes nothing on trust from the answer: the size must be within a
 * frame's limit, the format one it asked for, and the shared memory exactly
 * as large as the pixels it claims. The pixels become the frame's surface
 * here without a second copy. */
#include "frame_decode.h"
#include "frame_checks.h"
#include "frame_loader.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>

#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* framegrid's end of the connection, and the loader; -1 when not running. */
static int fg_loader_fd = -1;
static pid_t fg_loader_pid = -1;
static char fg_loader_down[256] = "the image loader is not running";

/* The loader enforces the child's limits; this only guards against a loader
 * that stops answering. */
static const int fg_answer_ms = (FG_DECODE_WALL_SECONDS + 10) * 1000;

void fg_loader_start(void)
{
   int sv[2];
   /* An ignored SIGCHLD (inherited across exec) would have the system reap
    * the loader and its children before anything could wait for them. */
   signal(SIGCHLD, SIG_DFL);
   if (fg_loader_pid > 0)
      return;
   pid_t parent = getpid();
   if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      snprintf(fg_loader_down, sizeof fg_loader_down, "cannot start the image loader: %s", strerror(errno));
      return;
   }
   /* Nothing buffered may be written twice. */
   if (fflush(stdout) != 0 || fflush(stderr) != 0) {
      snprintf(fg_loader_down, sizeof fg_loader_down, "cannot start the image loader: %s", strerror(errno));
      close(sv[0]);
      close(sv[1]);
      return;
   }
   pid_t pid = fork();
   if (pid == 0) {
      close(sv[0]);
      fg_loader_main(sv[1], parent);
   }
   close(sv[1]);
   if (pid < 0) {
      snprintf(fg_loader_down, sizeof fg_loader_down, "cannot start the image loader: %s", strerror(errno));
      close(sv[0]);
      return;
   }
   fg_loader_fd = sv[0];
   fg_loader_pid = pid;
}

void fg_loader_stop(void)
{
   if (fg_loader_fd >= 0)
      close(fg_loader_fd);
   fg_loader_fd = -1;
   if (fg_loader_pid > 0) {
      int status;
      while (waitpid(fg_loader_pid, &status, 0) < 0 && errno == EINTR)
         ;
   }
   fg_loader_pid = -1;
   snprintf(fg_loader_down, sizeof fg_loader_down, "the image loader is not running");
}

/* A loader that fails framegrid's side of the exchange is ended: later
 * frames are refused with the reason. */
static void fg_loader_lost(const char *why)
{
   snprintf(fg_loader_down, sizeof fg_loader_down, "%s", why);
   if (fg_loader_pid > 0)
      kill(fg_loader_pid, SIGKILL);
   int keep = errno;
   fg_loader_stop();
   snprintf(fg_loader_down, sizeof fg_loader_down, "%s", why);
   errno = keep;
}

/* Sends the frame and the shared memory to the loader and receives its
 * answer. Returns 0, or -1 with SDL's error text set. */
static int fg_ask_loader(int frame, int memfd, Fg_report *r)
{
   char byte = 0;
   int fds[2] = {frame, memfd};
   union {
      struct cmsghdr align;
      char buf[CMSG_SPACE(sizeof fds)];
   } control;
   struct iovec iov = {&byte, 1};
   struct msghdr msg;
   memset(&control, 0, sizeof control);
   memset(&msg, 0, sizeof msg);
   msg.msg_iov = &iov;
   msg.msg_iovlen = 1;
   msg.msg_control = control.buf;
   msg.msg_controllen = sizeof control.buf;
   struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
   c->cmsg_level = SOL_SOCKET;
   c->cmsg_type = SCM_RIGHTS;
   c->cmsg_len = CMSG_LEN(sizeof fds);
   memcpy(CMSG_DATA(c), fds, sizeof fds);

   if (fg_loader_fd < 0) {
      SDL_SetError("%s", fg_loader_down);
      return -1;
   }
   ssize_t n;
   while ((n = sendmsg(fg_loader_fd, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR)
      ;
   if (n != 1) {
      fg_loader_lost("the image loader has ended");
      SDL_SetError("%s", fg_loader_down);
      return -1;
   }
   for (;;) {
      struct pollfd p = {fg_loader_fd, POLLIN, 0};
      int ready = poll(&p, 1, fg_answer_ms);
      if (ready < 0 && errno == EINTR)
         continue;
      if (ready == 0) {
         fg_loader_lost("the image loader stopped answering");
         SDL_SetError("%s", fg_loader_down);
         return -1;
      }
      n = ready > 0 ? recv(fg_loader_fd, r, sizeof *r, 0) : -1;
      if (n < 0 && errno == EINTR)
         continue;
      break;
   }
   if (n != (ssize_t)sizeof *r) {
      fg_loader_lost("the image loader has ended");
      SDL_SetError("%s", fg_loader_down);
      return -1;
   }
   return 0;
}

/* The child's reason, as text fit for one line on a terminal. */
static void fg_set_reason(Fg_report *r)
{
   r->why[sizeof r->why - 1] = '\0';
   for (char *p = r->why; *p != '\0'; p++)
      if ((unsigned char)*p < 0x20 || *p == 0x7f)
         *p = '?';
   SDL_SetError("%s", r->why[0] != '\0' ? r->why : "the image loader gave no reason");
}

SDL_Surface *fg_decode_contained(FILE *fp)
{
   Fg_report r;
   SDL_Surface *frame = NULL;
   struct stat st;
   memset(&st, 0, sizeof st);
   int memfd = memfd_create("framegrid-frame", MFD_CLOEXEC);
   memset(&r, 0, sizeof r);

   if (memfd < 0) {
      SDL_SetError("cannot start the image loader: %s", strerror(errno));
      return NULL;
   }
   if (fg_ask_loader(fileno(fp), memfd, &r) != 0)
      goto done;
   if (!r.ok) {
      fg_set_reason(&r);
      goto done;
   }
   {
      int bytes = r.format == SDL_PIXELFORMAT_RGB24 ? 3 : r.format == SDL_PIXELFORMAT_RGBA32 ? 4 : 0;
      if (bytes == 0) {
         SDL_SetError("the image loader answered with a format not asked for (%s)", SDL_GetPixelFormatName(r.format));
         goto done;
      }
      if (r.w < 1 || r.h < 1 || (long long)r.w * r.h > fg_max_frame_pixels) {
         SDL_SetError("the image loader answered with %d x %d pixels, outside a frame's limit of %lld", r.w, r.h,
                      fg_max_frame_pixels);
         goto done;
      }
      size_t len = (size_t)r.w * (size_t)bytes * (size_t)r.h;
      if (fstat(memfd, &st) != 0 || st.st_size < 0 || (unsigned long long)st.st_size != len) {
         SDL_SetError("the image loader's shared memory holds %lld bytes, not the %zu of %d x %d pixels",
                      (long long)st.st_size, len, r.w, r.h);
         goto done;
      }
      void *pixels = mmap(NULL, len, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
      if (pixels == MAP_FAILED) {
         SDL_SetError("%s", strerror(errno));
         goto done;
      }
      frame = SDL_CreateRGBSurfaceWithFormatFrom(pixels, r.w, r.h, bytes * 8, r.w * bytes, r.format);
      if (frame == NULL)
         munmap(pixels, len);
   }

done:
   /* The mapping keeps the memory; the descriptor is no longer needed. */
   close(memfd);
   return frame;
}

void fg_free_frame(SDL_Surface *frame)
{
   /* Only a frame from shared memory has pixels it does not own. */
   if (frame != NULL && (frame->flags & SDL_PREALLOC) != 0)
      munmap(frame->pixels, (size_t)frame->pitch * (size_t)frame->h);
   SDL_FreeSurface(frame);
}
