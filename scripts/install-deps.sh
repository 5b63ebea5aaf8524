#!/bin/sh
# Installs the Debian packages listed in debian-packages.txt (build, tests,
# fuzzing and benchmarks). Does nothing when all of them are present.
set -eu
list="$(dirname "$0")/debian-packages.txt"
pkgs=$(grep -v '^#' "$list" | tr '\n' ' ')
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
