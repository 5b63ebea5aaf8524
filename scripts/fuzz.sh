#!/bin/sh
# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Builds framegrid's fuzz target with clang and runs it.
#
#   scripts/fuzz.sh [SECONDS [JOBS]]   fuzz for SECONDS (default 60) on JOBS
#                                      processes (default 1)
#   scripts/fuzz.sh --replay           the test command's stage: every
#                                      committed regression case and seed once,
#                                      then a fixed number of inputs from a
#                                      fixed seed; the same code always gets
#                                      the same verdict
#
# The open-ended corpus grows in build-fuzz/corpus; any crash, leak,
# sanitizer report, input slower than 10 s or resident memory over 4 GiB
# ends the run with a non-zero status and leaves the input in build-fuzz/
# (crash-*, leak-*, timeout-*, oom-*). Commit such an input to
# tests/framegrid/regressions/ once it is fixed.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
replay=0
if [ "${1:-}" = --replay ]; then
    replay=1
    shift
fi
seconds=${1:-60}
jobs=${2:-1}
fuzz=$root/build-fuzz
# Inputs the replay runs from its fixed seed.
replay_runs=${FUZZ_REPLAY_RUNS:-600}

# The leak suppression for the image loader's SVG reader names a function:
# without a symbolizer it matches nothing and a known leak fails the run.
# llvm-symbolizer comes with packages-test.txt (package llvm); binutils'
# addr2line, which clang needs anyway, names the frame as well.
symbolizer=$(command -v llvm-symbolizer || command -v addr2line || true)
if [ -z "$symbolizer" ]; then
    echo "fuzz.sh: no symbolizer (llvm-symbolizer or addr2line); sh scripts/install-deps.sh test installs one" >&2
    exit 1
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -DFUZZ=ON >/dev/null
cmake --build "$fuzz" -j"$(nproc)"
mkdir -p "$fuzz/seeds" "$fuzz/corpus"
"$fuzz/fuzz/make_seeds" "$fuzz/seeds"
# An SVG frame that makes the image loader leak: every run starts by proving
# that the suppression matches.
base64 -d >"$fuzz/seeds/svg-leak" <<'EOF'
PHN2ZyB4bWxujcAi3gB0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSI1IiBoZWlnaHQ9
IjMiPjxwYXRoIGQ9Ik0wIDAgTDUgMyBaIiBmaWxsPSIjZjAwIi8+PGxpbmVhckdyYWRpZW50IGlk
PSJnIj48c3RvcCBvZmZzZXQ9IjAiIHN0b3AtY29sb3I9IiNmZmYiLz48L2xpbmVhckdyYWRpZW50
PjxyZWN0IHdpZHRoPSI1IiBoaD0iNCIgaGVpZ2h0PSI0Ij48bCgjZykiLz48L3N3Zz4K
EOF
# The same frames in the other formats the image loader reads. ImageMagick 7
# calls its converter magick (convert is then deprecated), 6 convert (Debian's
# own binary convert-im6.q16).
magick=$(command -v magick || command -v convert-im6.q16 || command -v convert || true)
if [ -z "$magick" ]; then
    echo "fuzz.sh: needs ImageMagick (magick or convert); sh scripts/install-deps.sh test installs it" >&2
    exit 1
fi
for seed in seed0a seed0b seed2a; do
    for format in gif jpg tiff webp pcx ppm pgm pbm xpm bmp3; do
        "$magick" "$fuzz/seeds/$seed.png" "$format:$fuzz/seeds/$seed.$format"
    done
done
"$magick" "$fuzz/seeds/seed1a.png" -colorspace CMYK "jpg:$fuzz/seeds/seed1a-cmyk.jpg"
"$magick" "$fuzz/seeds/seed0a.png" -define tiff:alpha=unassociated "tiff:$fuzz/seeds/seed0a-alpha.tiff"

# A frame may declare any size, and the loader then asks for that much
# memory. A request the machine cannot grant fails, and framegrid reports
# "Out of memory"; the fuzzer models a machine that grants no single request
# over 4 GiB. Memory actually used past 4 GiB is still a finding.
export ASAN_OPTIONS=fast_unwind_on_malloc=0:allocator_may_return_null=1:max_allocation_size_mb=4096:external_symbolizer_path="$symbolizer"
export LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0
common="-timeout=10 -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 -artifact_prefix=$fuzz/"

if [ "$replay" -eq 1 ]; then
    # Committed cases (their licence sidecars aside) and the seeds, then new
    # inputs into a corpus that starts empty every time.
    rm -rf "$fuzz/replay"
    mkdir -p "$fuzz/replay/regressions" "$fuzz/replay/corpus"
    for case in "$root"/tests/framegrid/regressions/*; do
        case $case in *.license) ;; *) cp "$case" "$fuzz/replay/regressions/" ;; esac
    done
    "$fuzz/fuzz/framegrid_fuzz" $common -seed=1 -runs="$replay_runs" \
        "$fuzz/replay/corpus" "$fuzz/replay/regressions" "$fuzz/seeds"
    exit
fi

fork=""
[ "$jobs" -gt 1 ] && fork="-fork=$jobs"
"$fuzz/fuzz/framegrid_fuzz" $fork -max_total_time="$seconds" $common \
    "$fuzz/corpus" "$fuzz/seeds"
