#!/bin/sh
# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Runs the tools' main jobs on the samples that ship with the project.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac

# progbind_check is built where glslang is found (scripts/packages-build.txt
# installs it); it prints nothing when the table and the shaders agree.
if [ -x "$build/progbind_check" ]; then
    "$build/progbind_check" "$root/samples/shaders"
    echo "shader table: agrees with the shaders in $root/samples/shaders"
else
    echo "shader table: not checked, progbind_check was not built (glslang not found)"
fi

out=$build/demo/bindings
mkdir -p "$out"
(cd "$out" && "$build/progbind_emit")
echo "shader bindings: $out/shaders.gen.h and $out/shaders.gen.c"

sheet=$build/demo/sheet
rm -rf "$sheet"
mkdir -p "$sheet"
cp "$root"/samples/frames/*.png "$sheet"/
(cd "$sheet" && "$build/framegrid" 4 2)
echo "sprite sheet: $sheet/sprite.png (8 frames of samples/frames on 4 x 2)"
