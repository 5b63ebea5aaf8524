# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# cpack -G DEB: one Debian package per package named in pbfg_tool(), each
# with its tools, man pages and CMake targets files (install.cmake), its
# copyright and changelog; and progbind-dev, the sources progbind_add_bindings()
# builds the generator and the checker from. The binaries are stripped, the directories 0755
# whatever the umask, and every timestamp is SOURCE_DATE_EPOCH, by default
# the date of the changelog's latest entry, as dpkg-buildpackage takes it.
set(CPACK_PACKAGE_NAME progbind-framegrid)
set(CPACK_PACKAGE_VENDOR "progbind_framegrid")
set(CPACK_PACKAGE_CONTACT "progbind_framegrid maintainers <maintainers@progbind-framegrid.invalid>"
    CACHE STRING "Maintainer named in the packages")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
# Listed even when there is only one, so that cpack installs them one at a
# time and each gets its documentation.
set(CPACK_COMPONENTS_ALL ${PBFG_PACKAGES} ${PBFG_DEV_COMPONENT})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${CPACK_PACKAGE_NAME})

# The synopsis of each package; the long description lists its tools with
# the line from their man pages' NAME sections.
set(PBFG_SUMMARY_progbind "generator of C bindings for OpenGL shader programs")
set(PBFG_SUMMARY_framegrid "sprite sheet assembler for numbered animation frames")

set(PBFG_CHANGELOG ${PROJECT_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${PBFG_CHANGELOG} pbfg_changelog_head LIMIT_COUNT 1)
if(NOT pbfg_changelog_head MATCHES "^${CPACK_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with an entry for ${PROJECT_VERSION}: ${pbfg_changelog_head}")
endif()
configure_file(${PBFG_CHANGELOG} ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog COPYONLY)
pbfg_gzipped(${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog pbfg_changelog_gz)

# A machine-readable copyright file (Debian's copyright format 1.0) around
# the licence text; Debian names the MIT licence "Expat".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSES/MIT.txt pbfg_licence)
set(pbfg_holders "")
set(pbfg_text "")
foreach(line IN LISTS pbfg_licence)
  if(line MATCHES "^Copyright \\(c\\) (.*)$")
    set(pbfg_holders "${CMAKE_MATCH_1}")
  elseif(pbfg_holders AND (pbfg_text OR line))
    if(line)
      string(APPEND pbfg_text " ${line}\n")
    else()
      string(APPEND pbfg_text " .\n")
    endif()
  endif()
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: ${pbfg_holders}
License: Expat

License: Expat
${pbfg_text}")

foreach(package IN LISTS PBFG_PACKAGES)
  string(TOUPPER ${package} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  # A tool package serves any architecture's builds. CPack sets Multi-Arch
  # from 3.31 on; before, the line rides on the Section field.
  if(CMAKE_VERSION VERSION_LESS 3.31)
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION "devel\nMulti-Arch: foreign")
  else()
    set(CPACK_DEBIAN_${upper}_PACKAGE_SECTION devel)
    set(CPACK_DEBIAN_${upper}_PACKAGE_MULTIARCH foreign)
  endif()
  # Plain lines, one paragraph each, which CPack indents as Debian wants.
  set(description "${PBFG_SUMMARY_${package}}")
  foreach(tool IN LISTS PBFG_TOOLS_${package})
    file(STRINGS ${PROJECT_SOURCE_DIR}/man/${tool}.1.in name_line REGEX "^${tool} \\\\- ")
    string(REPLACE "\\-" "-" name_line "${name_line}")
    string(APPEND description "\n${name_line}.\n")
  endforeach()
  list(JOIN PBFG_TOOLS_${package} " " components)
  string(APPEND description "\nCMake finds them with\nfind_package(progbind_framegrid COMPONENTS ${components}).")
  set(CPACK_DEBIAN_${upper}_DESCRIPTION "${description}")
  if(NOT package STREQUAL PBFG_CONFIG_PACKAGE)
    # The CMake package's config file comes with the first package.
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${PBFG_CONFIG_PACKAGE} (= ${PROJECT_VERSION})")
  endif()
  # Only in a package: a plain install has no use for them.
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright ${pbfg_changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${package} EXCLUDE_FROM_ALL)
endforeach()

# progbind-dev: sources, the same for every architecture. The functions that
# build them come with the CMake package's config files, of the same release;
# what compiles them is needed wherever they are used.
set(CPACK_DEBIAN_PROGBIND_DEV_PACKAGE_NAME progbind-dev)
set(CPACK_DEBIAN_PROGBIND_DEV_PACKAGE_ARCHITECTURE all)
if(CMAKE_VERSION VERSION_LESS 3.31)
  set(CPACK_DEBIAN_PROGBIND_DEV_PACKAGE_SECTION "devel\nMulti-Arch: foreign")
else()
  set(CPACK_DEBIAN_PROGBIND_DEV_PACKAGE_SECTION devel)
  set(CPACK_DEBIAN_PROGBIND_DEV_PACKAGE_MULTIARCH foreign)
endif()
set(CPACK_DEBIAN_PROGBIND_DEV_PACKAGE_DEPENDS
    "${PBFG_CONFIG_PACKAGE} (>= ${PROJECT_VERSION}), ${PBFG_CONFIG_PACKAGE} (<< ${PROJECT_VERSION}.1~), cmake (>= 3.20), g++, glslang-dev, glslang-tools, spirv-tools")
set(CPACK_DEBIAN_PROGBIND_DEV_DESCRIPTION "sources of progbind_emit and progbind_check, for an application's own table
The generator and the checker hold the table of shader programs they are
compiled with. These are their sources, which the CMake function
progbind_add_bindings() builds with an application's own table file, checks
the application's shaders with and generates its bindings from.

CMake offers the function after
find_package(progbind_framegrid), which comes with the package progbind.")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/packaging/copyright ${pbfg_changelog_gz}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/progbind-dev COMPONENT ${PBFG_DEV_COMPONENT} EXCLUDE_FROM_ALL)

# The source package: the checkout without any build directory in it
# (cmake/cpack_project.cmake.in finds them when cpack runs).
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
set(PBFG_RELEASE_EPOCH "")
file(STRINGS ${PBFG_CHANGELOG} pbfg_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(pbfg_trailer MATCHES ">  (.*)$")
  execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s OUTPUT_VARIABLE PBFG_RELEASE_EPOCH
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
configure_file(cmake/cpack_project.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake @ONLY)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_member_modes.cmake)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake)
include(CPack)
