#!/bin/sh
# Runs the tools' main jobs on the samples that ship with the project.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac

out=$build/demo/bindings
mkdir -p "$out"
(cd "$out" && "$build/progbind_emit")
echo "shader bindings: $out/shaders.gen.h and $out/shaders.gen.c"
