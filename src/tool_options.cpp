// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
// SPDX-License-Identifier: MIT
#include "tool_options.h"

#include <cstring>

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
