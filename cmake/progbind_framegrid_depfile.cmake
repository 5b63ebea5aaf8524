# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# cmake -DIN=<depfile> -DOUT=<depfile> -DTARGET=<file> -P progbind_framegrid_depfile.cmake
#
# Copies framegrid's depfile with TARGET as the file it describes: a build
# rule's depfile must name the rule's output, and framegrid_add_sheet's rule
# makes a stamp file beside the sheet. The depfile is one rule,
# "<sheet>: <frame> <frame> ...", its names escaped as below.
foreach(var IN ITEMS IN OUT TARGET)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "progbind_framegrid_depfile.cmake: -D${var}=... is required")
  endif()
endforeach()
file(READ "${IN}" rule)
# The target ends at the first colon that no backslash escapes.
string(REGEX MATCH "^([^:\\\\]|\\\\.)*:" head "${rule}")
if(head STREQUAL "")
  message(FATAL_ERROR "${IN}: not a depfile of one rule")
endif()
string(LENGTH "${head}" at)
string(SUBSTRING "${rule}" ${at} -1 prerequisites)
# As make reads it: a space gets a backslash and the backslashes right before
# it are doubled, '#' gets a backslash and '$' is doubled.
string(REGEX REPLACE "(\\\\*) " "\\1\\1\\\\ " name "${TARGET}")
string(REPLACE "#" "\\#" name "${name}")
string(REPLACE "$" "$$" name "${name}")
file(WRITE "${OUT}.new" "${name}:${prerequisites}")
file(RENAME "${OUT}.new" "${OUT}")
