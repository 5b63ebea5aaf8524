# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Installs every tool of pbfg_tool() with its man page and its own CMake
# targets file, all in the install component named after the tool's Debian
# package, so that each package carries its tools whole. The package's config
# files and functions go with the first package (the generator's), which the
# others depend on; the generator's and the checker's sources, which
# progbind_add_bindings() builds with an application's table, go in a
# component of their own (PBFG_DEV_COMPONENT).
include(CMakePackageConfigHelpers)
set(PBFG_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/progbind_framegrid)
list(GET PBFG_PACKAGES 0 PBFG_CONFIG_PACKAGE)
set(PBFG_DEV_COMPONENT progbind_dev)
set(PBFG_SOURCE_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/progbind_framegrid/src)

# Compressed with no name or time inside, so that the bytes depend on the
# text alone; where gzip is missing the page is installed as it is.
find_program(PBFG_GZIP gzip)
function(pbfg_gzipped file out_var)
  if(NOT PBFG_GZIP)
    set(${out_var} ${file} PARENT_SCOPE)
    return()
  endif()
  execute_process(COMMAND ${PBFG_GZIP} -9nc INPUT_FILE ${file} OUTPUT_FILE ${file}.gz RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip could not compress ${file}")
  endif()
  set(${out_var} ${file}.gz PARENT_SCOPE)
endfunction()

set(PBFG_CONFIG_TOOLS "")
foreach(tool IN LISTS PBFG_TOOLS)
  set(package ${PBFG_PACKAGE_${tool}})
  install(TARGETS ${tool} EXPORT ${tool}_targets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${package})
  install(EXPORT ${tool}_targets NAMESPACE progbind_framegrid:: FILE ${tool}Targets.cmake
          DESTINATION ${PBFG_CMAKE_DIR} COMPONENT ${package})
  if(CMAKE_STRIP AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
    # A stripped install (cpack strips) also drops the compiler's notes, as
    # Debian's own packages do.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${tool}>\")
  execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note \"\${file}\"
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"${CMAKE_STRIP} could not strip \${file}\")
  endif()
endif()" COMPONENT ${package})
  endif()
  configure_file(man/${tool}.1.in ${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.1 @ONLY)
  pbfg_gzipped(${CMAKE_CURRENT_BINARY_DIR}/man/${tool}.1 page)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${package})
  string(APPEND PBFG_CONFIG_TOOLS "set(_pbfg_package_${tool} ${package})\n")
endforeach()

list(JOIN PBFG_TOOLS ", " PBFG_TOOLS_TEXT)
# The config file knows every tool this project can build, so that it can
# name the package of one that is not installed.
configure_package_config_file(cmake/progbind_framegridConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/progbind_framegridConfig.cmake INSTALL_DESTINATION ${PBFG_CMAKE_DIR}
  PATH_VARS PBFG_SOURCE_INSTALL_DIR)
# The package holds programs to run, not libraries to link: any architecture
# of consuming build can use them.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/progbind_framegridConfigVersion.cmake
  COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/progbind_framegridConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/progbind_framegridConfigVersion.cmake
              cmake/progbind_framegridFunctions.cmake
        DESTINATION ${PBFG_CMAKE_DIR} COMPONENT ${PBFG_CONFIG_PACKAGE})
install(FILES src/progbind_emit.cpp src/progbind_check.cpp src/check_link.cpp src/check_link.h
              src/shader_table.h src/safe_write.cpp src/safe_write.h src/tool_options.cpp src/tool_options.h
        DESTINATION ${PBFG_SOURCE_INSTALL_DIR} COMPONENT ${PBFG_DEV_COMPONENT})
install(FILES cmake/tools/CMakeLists.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/progbind_framegrid/tools
        COMPONENT ${PBFG_DEV_COMPONENT})
