# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# A stand-in for SDL2's CMake package on Windows, providing only what the
# generator uses: the headers that rename main() and SDL2main's WinMain.
if(NOT TARGET SDL2::SDL2main)
  add_library(SDL2::SDL2 INTERFACE IMPORTED)
  set_target_properties(SDL2::SDL2 PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/include")
  add_library(sdl2_main_stand_in OBJECT "${CMAKE_CURRENT_LIST_DIR}/sdl2_main_stand_in.c")
  # An object library, so its WinMain is linked whatever the link order.
  target_include_directories(sdl2_main_stand_in PRIVATE "${CMAKE_CURRENT_LIST_DIR}/include")
  add_library(SDL2::SDL2main ALIAS sdl2_main_stand_in)
endif()
set(SDL2_FOUND TRUE)
