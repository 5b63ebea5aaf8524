#!/bin/sh
# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Installs Debian packages: "build" (the default) installs what building and
# running the tools needs (packages-build.txt); "test" adds what the tests,
# fuzzing and the benchmark need (packages-test.txt). Does nothing when all
# of them are present.
set -eu
dir=$(dirname "$0")
case ${1:-build} in
    build) lists="$dir/packages-build.txt" ;;
    test) lists="$dir/packages-build.txt $dir/packages-test.txt" ;;
    *) echo "usage: install-deps.sh [build|test]" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086
pkgs=$(cat $lists | grep -v '^#' | tr '\n' ' ')
missing=""
for p in $pkgs; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
