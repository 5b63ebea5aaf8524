#!/bin/sh
# Builds framegrid's fuzz target with clang and fuzzes for SECONDS (default
# 60) on JOBS processes (default 1). The corpus grows in build-fuzz/corpus;
# any crash, leak, sanitizer report, input slower than 10 s or resident
# memory over 4 GiB ends the run with a non-zero status and leaves the input
# in build-fuzz/ (crash-*, leak-*, timeout-*, oom-*).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
jobs=${2:-1}
fuzz=$root/build-fuzz

CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz" -DFUZZ=ON >/dev/null
cmake --build "$fuzz" -j"$(nproc)"
mkdir -p "$fuzz/seeds" "$fuzz/corpus"
"$fuzz/fuzz/make_seeds" "$fuzz/seeds"
# The same frames in the other formats the image loader reads.
for seed in seed0a seed0b seed2a; do
    for format in gif jpg tiff webp pcx ppm pgm pbm xpm bmp3; do
        convert "$fuzz/seeds/$seed.png" "$format:$fuzz/seeds/$seed.$format"
    done
done
convert "$fuzz/seeds/seed1a.png" -colorspace CMYK "jpg:$fuzz/seeds/seed1a-cmyk.jpg"
convert "$fuzz/seeds/seed0a.png" -define tiff:alpha=unassociated "tiff:$fuzz/seeds/seed0a-alpha.tiff"

fork=""
[ "$jobs" -gt 1 ] && fork="-fork=$jobs"
# A frame may declare any size, and the loader then asks for that much
# memory. A request the machine cannot grant fails, and framegrid reports
# "Out of memory"; the fuzzer models a machine that grants no single request
# over 4 GiB. Memory actually used past 4 GiB is still a finding.
ASAN_OPTIONS=fast_unwind_on_malloc=0:allocator_may_return_null=1:max_allocation_size_mb=4096 \
LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
    "$fuzz/fuzz/framegrid_fuzz" $fork -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$fuzz/" "$fuzz/corpus" "$fuzz/seeds"
