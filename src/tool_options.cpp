// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "tool_options.h"

#include <cerrno>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

int to_standard_fds(void)
{
#ifndef _WIN32
   /* In order: the lower ones are open by the time a higher one is opened, so
    * open() returns the very descriptor that is missing. */
   for (int fd = 0; fd <= 2; fd++) {
      if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
         continue;
      int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd != fd) {
         if (null_fd >= 0)
            (void)close(null_fd); /* cannot happen; opened for nothing */
         return -1;
      }
   }
#endif
   return 0;
}

int to_info_option(int argc, char *argv[])
{
   for (int i = 1; i < argc; i++) {
      if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
         return to_help;
      if (strcmp(argv[i], "--version") == 0)
         return to_version;
   }
   return to_none;
}
