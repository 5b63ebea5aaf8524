# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# The tools in an application's build, one call each:
#
#   progbind_add_bindings(<target> TABLE <file> SHADERS <dir>
#                         [DEFINES <NAME[=VALUE]>...] [GLSL_VERSION <version>])
#   framegrid_add_sheet(<target> FRAMES <dir> COLUMNS <n> ROWS <m> [OUTPUT <file>])
#
# Loaded by the CMake package's config file and by the project itself, so
# that a subproject offers the same calls. Every step is a stamp file touched
# after its tool, with the tool's outputs as byproducts: the tools leave an
# identical output untouched, and with Make an output older than its inputs
# would rerun its rule at every build.
#
# Functions keep the policies in effect where they are defined: CMP0116
# (paths in depfiles relative to the build directory, as Ninja matches them).
cmake_policy(PUSH)
cmake_policy(VERSION 3.16...3.31)

# The tools' sources: under the source tree in a
# build of the project, under the install prefix for the CMake package. A
# global property, since the functions may be called from any directory.
if(NOT DEFINED _PBFG_SOURCE_DIR)
  message(FATAL_ERROR "progbind_framegridFunctions.cmake: set _PBFG_SOURCE_DIR before including it")
endif()
set_property(GLOBAL PROPERTY PBFG_TOOL_SOURCES "${_PBFG_SOURCE_DIR}")
set_property(GLOBAL PROPERTY PBFG_VERSION "${_PBFG_VERSION}")

# _progbind_add_tools(<name> <table> <caller>): the executables
# <name>progbind_emit and <name>progbind_check, compiled with the table file
# <table> (absolute); a row that breaks a rule stops the build, with the rule.
# <caller> names the call in messages.
function(_progbind_add_tools name table me)
  # The table is compiled into C++ tools.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "CXX" IN_LIST languages)
    message(FATAL_ERROR "${me}: needs the CXX language (project(... LANGUAGES C CXX))")
  endif()
  get_property(src GLOBAL PROPERTY PBFG_TOOL_SOURCES)
  get_property(version GLOBAL PROPERTY PBFG_VERSION)
  foreach(file progbind_emit.cpp progbind_check.cpp check_link.cpp check_link.h shader_table.h
               safe_write.cpp safe_write.h tool_options.cpp tool_options.h)
    if(NOT EXISTS "${src}/${file}")
      message(FATAL_ERROR "${me}: the tools' sources are not installed (${src}/${file} is missing; "
                          "they come with the Debian package progbind-dev)")
    endif()
  endforeach()
  find_package(Threads)
  if(Threads_FOUND)
    find_package(glslang CONFIG QUIET)
    find_package(SPIRV-Tools-opt CONFIG QUIET)
  endif()
  if(NOT TARGET glslang::glslang OR NOT TARGET glslang::glslang-default-resource-limits
     OR NOT TARGET SPIRV-Tools-opt)
    message(FATAL_ERROR "${me}: progbind_check needs the CMake packages of glslang and SPIRV-Tools "
                        "(Debian packages glslang-dev, glslang-tools and spirv-tools)")
  endif()

  # Safe replacement and the option scan, once for every call: the project's
  # own library where it is a subproject.
  if(NOT TARGET progbind_framegrid_common)
    add_library(progbind_framegrid_common STATIC EXCLUDE_FROM_ALL "${src}/safe_write.cpp"
                "${src}/tool_options.cpp")
    target_include_directories(progbind_framegrid_common PUBLIC "${src}")
    target_compile_features(progbind_framegrid_common PUBLIC cxx_std_17)
  endif()
  foreach(tool progbind_emit progbind_check)
    add_executable(${name}${tool} "${src}/${tool}.cpp")
    if(tool STREQUAL "progbind_check")
      target_sources(${name}${tool} PRIVATE "${src}/check_link.cpp")
    endif()
    target_compile_definitions(${name}${tool} PRIVATE PROGBIND_EMIT_TABLE="${table}"
                               PROGBIND_FRAMEGRID_VERSION="${version}")
    target_compile_features(${name}${tool} PRIVATE cxx_std_17)
    target_link_libraries(${name}${tool} PRIVATE progbind_framegrid_common)
  endforeach()
  # The SPIR-V back end: a library of its own before glslang 14, part of
  # glslang (with an empty SPIRV kept) since.
  if(TARGET glslang::SPIRV)
    target_link_libraries(${name}progbind_check PRIVATE glslang::SPIRV)
  endif()
  target_link_libraries(${name}progbind_check PRIVATE glslang::glslang glslang::glslang-default-resource-limits
                        SPIRV-Tools-opt)
endfunction()

function(progbind_add_bindings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TABLE;SHADERS;GLSL_VERSION" "DEFINES")
  set(me "progbind_add_bindings(${target})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${me}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "${me}: there is no target ${target}")
  endif()
  if(NOT arg_TABLE OR NOT arg_SHADERS)
    message(FATAL_ERROR "${me}: TABLE <file> and SHADERS <dir> are required")
  endif()
  get_filename_component(table "${arg_TABLE}" ABSOLUTE)
  get_filename_component(shaders "${arg_SHADERS}" ABSOLUTE)
  if(NOT EXISTS "${table}" OR IS_DIRECTORY "${table}")
    message(FATAL_ERROR "${me}: no table file ${table}")
  endif()
  if(NOT IS_DIRECTORY "${shaders}")
    message(FATAL_ERROR "${me}: no shader directory ${shaders}")
  endif()
  # The bindings are C.
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "C" IN_LIST languages)
    message(FATAL_ERROR "${me}: needs the C language (project(... LANGUAGES C CXX))")
  endif()
  _progbind_add_tools(${target}_ "${table}" "${me}")
  # Built only for the target's sake.
  set_target_properties(${target}_progbind_emit ${target}_progbind_check PROPERTIES EXCLUDE_FROM_ALL ON)

  set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}_bindings")
  file(MAKE_DIRECTORY "${gen}")

  # The check: rerun when a shader or the checker (so the table) changes.
  set(options "")
  foreach(define IN LISTS arg_DEFINES)
    list(APPEND options -D "${define}")
  endforeach()
  if(arg_GLSL_VERSION)
    list(APPEND options "--glsl-version=${arg_GLSL_VERSION}")
  endif()
  file(GLOB_RECURSE shader_files CONFIGURE_DEPENDS "${shaders}/*.vert" "${shaders}/*.frag")
  add_custom_command(
    OUTPUT "${gen}/check.stamp"
    COMMAND ${target}_progbind_check ${options} -- "${shaders}"
    COMMAND "${CMAKE_COMMAND}" -E touch "${gen}/check.stamp"
    DEPENDS ${target}_progbind_check ${shader_files}
    COMMENT "Checking the shader table of ${target} against ${shaders}"
    VERBATIM)
  add_custom_target(${target}_check_shaders DEPENDS "${gen}/check.stamp")

  # The bindings: rerun when the generator (so the table) changes, after the
  # check, but not because the shaders changed.
  add_custom_command(
    OUTPUT "${gen}/emit.stamp"
    BYPRODUCTS "${gen}/shaders.gen.h" "${gen}/shaders.gen.c"
    COMMAND ${target}_progbind_emit
    COMMAND "${CMAKE_COMMAND}" -E touch "${gen}/emit.stamp"
    WORKING_DIRECTORY "${gen}"
    DEPENDS ${target}_progbind_emit
    COMMENT "Generating the shader bindings of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${gen}/emit.stamp" "${gen}/shaders.gen.h" "${gen}/shaders.gen.c")
  target_include_directories(${target} PRIVATE "${gen}")
  add_dependencies(${target} ${target}_check_shaders)
endfunction()

function(framegrid_add_sheet target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FRAMES;COLUMNS;ROWS;OUTPUT" "")
  set(me "framegrid_add_sheet(${target})")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${me}: unknown arguments: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_FRAMES OR NOT arg_COLUMNS OR NOT arg_ROWS)
    message(FATAL_ERROR "${me}: FRAMES <dir>, COLUMNS <n> and ROWS <m> are required")
  endif()
  if(CMAKE_VERSION VERSION_LESS 3.20)
    message(FATAL_ERROR "${me}: needs CMake 3.20 or later (depfiles of custom commands)")
  endif()
  if(NOT TARGET progbind_framegrid::framegrid)
    message(FATAL_ERROR "${me}: no target progbind_framegrid::framegrid: find_package(progbind_framegrid "
                        "COMPONENTS framegrid) in this directory or above, or the project as a subproject")
  endif()
  get_filename_component(frames "${arg_FRAMES}" ABSOLUTE)
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT "${target}.png")
  endif()
  get_filename_component(output "${arg_OUTPUT}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  get_filename_component(output_dir "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${output_dir}")
  set(work "${CMAKE_CURRENT_BINARY_DIR}/CMakeFiles/${target}.framegrid")
  file(MAKE_DIRECTORY "${work}")
  # The rule's output is the stamp, so the depfile names it in place of the
  # sheet.
  add_custom_command(
    OUTPUT "${work}/sheet.stamp"
    BYPRODUCTS "${output}"
    COMMAND progbind_framegrid::framegrid -C "${frames}" -o "${output}" --depfile "${work}/sheet.d"
            --depfile-target "${work}/sheet.stamp" ${arg_COLUMNS} ${arg_ROWS}
    COMMAND "${CMAKE_COMMAND}" -E touch "${work}/sheet.stamp"
    DEPENDS progbind_framegrid::framegrid
    DEPFILE "${work}/sheet.d"
    COMMENT "Assembling the sprite sheet ${output}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${work}/sheet.stamp")
endfunction()

cmake_policy(POP)
