# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# pbfg_tool(<target> <package>): makes <target> one of the installed tools.
# It gets the project's warnings and version, the distribution's hardening,
# source paths relative to the project (for __FILE__ and the debug info, so
# that the binaries do not depend on where the checkout or the build lies),
# the name progbind_framegrid::<target>, its own CMake package component and a
# place in the Debian package <package>. Adding a tool to a package is this one
# call; install.cmake and debian.cmake take the lists from here.

include(CheckCXXCompilerFlag)

# What dpkg-buildflags gives with hardening=+all; tried once for all tools.
set(PBFG_HARDENING_COMPILE "")
set(PBFG_HARDENING_LINK "")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT SANITIZE)
  # Fortification needs optimisation, which a Debug build lacks.
  set(PBFG_HARDENING_COMPILE
      "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>"
      -fstack-protector-strong -Wformat -Werror=format-security)
  foreach(flag -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "PBFG_HAS${flag}" var)
    check_cxx_compiler_flag(${flag} ${var})
    if(${var})
      list(APPEND PBFG_HARDENING_COMPILE ${flag})
    endif()
  endforeach()
  set(PBFG_HARDENING_LINK -Wl,-z,relro -Wl,-z,now)
  include(CheckPIESupported)
  check_pie_supported()
endif()

set(PBFG_PREFIX_MAP "")
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  # The compiler's working directory, recorded in the debug info, is the
  # build directory; the later map wins where both match (a build directory
  # inside the source).
  set(PBFG_PREFIX_MAP "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=" "-fdebug-prefix-map=${PROJECT_BINARY_DIR}=.")
endif()

# PBFG_TOOLS: every tool in order; PBFG_PACKAGES: the Debian packages;
# PBFG_PACKAGE_<tool>: a tool's package; PBFG_TOOLS_<package>: its tools.
set(PBFG_TOOLS "")
set(PBFG_PACKAGES "")

# pbfg_harden(<target>): the hardening and the relative source paths alone,
# for a library the tools link.
macro(pbfg_harden target)
  target_compile_options(${target} PRIVATE ${PBFG_HARDENING_COMPILE} ${PBFG_PREFIX_MAP})
  if(PBFG_HARDENING_LINK)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  endif()
endmacro()

macro(pbfg_tool target package)
  pbfg_harden(${target})
  target_compile_options(${target} PRIVATE ${PROJECT_WARNINGS})
  target_compile_definitions(${target} PRIVATE PROGBIND_FRAMEGRID_VERSION="${PROJECT_VERSION}")
  target_link_options(${target} PRIVATE ${PBFG_HARDENING_LINK})
  add_executable(progbind_framegrid::${target} ALIAS ${target})
  list(APPEND PBFG_TOOLS ${target})
  if(NOT "${package}" IN_LIST PBFG_PACKAGES)
    list(APPEND PBFG_PACKAGES ${package})
    set(PBFG_TOOLS_${package} "")
  endif()
  list(APPEND PBFG_TOOLS_${package} ${target})
  set(PBFG_PACKAGE_${target} ${package})
endmacro()
