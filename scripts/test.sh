#!/bin/sh
# Builds everything and runs the whole test suite: the normal build, the
# same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# a bounded fuzzing run of framegrid's frame loading.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
sh "$root/scripts/install-deps.sh"
jobs=$(nproc)

echo "== normal build"
cmake -S "$root" -B "$root/build" >/dev/null
cmake --build "$root/build" -j"$jobs"
(cd "$root/build" && ctest --output-on-failure -j"$jobs")

echo "== sanitizer build (ASan + UBSan)"
cmake -S "$root" -B "$root/build-sanitize" -DSANITIZE=ON >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
# The Windows cross-build test runs wine, not the sanitized code.
(cd "$root/build-sanitize" &&
    ASAN_OPTIONS=detect_leaks=1:exitcode=99 \
    LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:exitcode=98 \
    ctest --output-on-failure -j"$jobs" -E ProgbindWindows)

echo "== fuzzing framegrid's frame loading (bounded)"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -DFUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" -j"$jobs"
fuzz=$root/build-fuzz
mkdir -p "$fuzz/seeds" "$fuzz/corpus"
"$fuzz/fuzz/make_seeds" "$fuzz/seeds"
# Any crash, leak, sanitizer report, input slower than 10 s or allocation
# over 4 GiB stops the run with a non-zero status and leaves the input in
# build-fuzz/ (crash-*, leak-*, timeout-*, oom-*).
ASAN_OPTIONS=fast_unwind_on_malloc=0 \
LSAN_OPTIONS=suppressions="$root/tests/lsan.supp":print_suppressions=0 \
    "$fuzz/fuzz/framegrid_fuzz" -max_total_time="${FUZZ_SECONDS:-60}" -timeout=10 \
    -rss_limit_mb=4096 -malloc_limit_mb=4096 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$fuzz/" "$fuzz/corpus" "$fuzz/seeds"
