#!/bin/sh
# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Builds everything and runs the whole test suite: the normal build, the
# same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# a fuzzing run of framegrid's frame loading that always gives the same
# verdict on the same code (scripts/fuzz.sh --replay). The last line is the
# verdict, "test.sh: N passed, N failed", counting these four stages; a
# failure ends the run at that stage, names it and exits non-zero.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
shared=
stage="installing the test dependencies"
passed=0

verdict()
{
    status=$?
    [ -z "$shared" ] || rm -rf "$shared"
    if [ "$status" -eq 0 ]; then
        echo "test.sh: $passed passed, 0 failed"
    else
        echo "test.sh: $stage failed (status $status)"
        echo "test.sh: $passed passed, 1 failed"
    fi
    exit "$status"
}
trap verdict EXIT
# An interrupt ends the run as a failure of the stage it stopped.
trap 'exit 130' INT
trap 'exit 143' TERM

begin()
{
    stage=$1
    echo "== $1"
}

sh "$root/scripts/install-deps.sh" test
jobs=$(nproc)

begin "licence information (reuse lint)"
reuse --root "$root" lint
passed=$((passed + 1))

begin "normal build and test suite"
# The README's first command configures build/ without tests; a cached
# BUILD_TESTING=OFF would leave ctest with nothing to run.
cmake -S "$root" -B "$root/build" -DBUILD_TESTING=ON >/dev/null
cmake --build "$root/build" -j"$jobs"
(cd "$root/build" && ctest --output-on-failure --no-tests=error -j"$jobs")
passed=$((passed + 1))

begin "sanitizer build and test suite (ASan + UBSan)"
cmake -S "$root" -B "$root/build-sanitize" -DSANITIZE=ON -DBUILD_TESTING=ON >/dev/null
cmake --build "$root/build-sanitize" -j"$jobs"
# The Windows cross-build test runs wine, not the sanitized code, and the
# packaging tests (fresh builds, install trees, the .deb) gain nothing from
# the sanitizers. Reports go to files as well as failing the run: framegrid
# quiets its standard error stream while a frame is decoded, and a report
# must not vanish with it.
# An allocation the system cannot grant fails as it would without ASan.
# Some tests run the tools as uid 65534, who may not be able to enter the
# checkout: the suppressions and the report directory live outside it.
shared=$(mktemp -d)
chmod 0755 "$shared"
cp "$root/tests/lsan.supp" "$shared/lsan.supp"
chmod 0644 "$shared/lsan.supp"
mkdir -m 1777 "$shared/reports"
reports=$root/build-sanitize/reports
rm -rf "$reports"
status=0
(cd "$root/build-sanitize" &&
    ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:exitcode=99:log_path="$shared/reports/asan" \
    LSAN_OPTIONS=suppressions="$shared/lsan.supp":print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:exitcode=98:log_path="$shared/reports/ubsan" \
    ctest --output-on-failure --no-tests=error -j"$jobs" -E 'ProgbindWindows|Packaging') || status=$?
if [ -n "$(ls -A "$shared/reports")" ]; then
    cp -r "$shared/reports" "$reports"
    echo "sanitizer reports (kept in $reports):"
    cat "$reports"/*
    status=1
fi
[ "$status" -eq 0 ] || exit "$status"
passed=$((passed + 1))

begin "fuzzing framegrid's frame loading (regression cases, then a fixed seed)"
sh "$root/scripts/fuzz.sh" --replay
passed=$((passed + 1))
