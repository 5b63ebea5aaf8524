/* SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
 * SPDX-License-Identifier: MIT */
// The programs the tests run, as the build's configuration found them on
// PATH (cmake/TestDependencies.cmake): PBFG_MAGICK, PBFG_VALGRIND, ... hold a
// path, or "" when the program is missing.
#pragma once

#include <string>

#include "test_programs.h"

// Skips the running test, naming the program and its Debian package, when
// the program was not found.
#define NEED_PROGRAM(program)                                                                        \
    do {                                                                                             \
        if (std::string(program).empty())                                                            \
            GTEST_SKIP() << "needs " program##_NEED ", not found on PATH when the build was configured"; \
    } while (0)
