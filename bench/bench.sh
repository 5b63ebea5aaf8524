#!/bin/bash
# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Times framegrid, ImageMagick (convert +append/-append) and libvips
# (vips arrayjoin) side by side on seven generated workloads (four of PNG
# frames, two of GIF frames and one of JPEG frames, which framegrid decodes
# with its contained image loader), checks that the three sheets hold identical pixels, and
# prints a Markdown table: median wall time over RUNS runs, peak resident
# memory, file size, and framegrid's figures as ratios to each peer;
# then progbind_check on the sample shaders.
#
#   bash bench/bench.sh [BUILD_DIR]      (RUNS=5 by default; ONLY=NAME runs
#                                         one workload, say ONLY=gif128)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
runs=${RUNS:-5}
framegrid=$build/framegrid
make_frames=$build/bench/make_frames
# ImageMagick 7 runs as magick (its convert and compare are deprecated), 6 as
# convert and compare (Debian's own binaries convert-im6.q16, compare-im6.q16).
if command -v magick >/dev/null; then
    im_convert=(magick) im_compare=(magick compare)
elif command -v convert-im6.q16 >/dev/null; then
    im_convert=(convert-im6.q16) im_compare=(compare-im6.q16)
else
    im_convert=(convert) im_compare=(compare)
fi
for tool in "$framegrid" "$make_frames" /usr/bin/time "${im_convert[0]}" "${im_compare[0]}" vips; do
    command -v "$tool" >/dev/null || { echo "bench: $tool not found (build first, or run scripts/install-deps.sh test)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs "$@" in the current directory RUNS times; prints "median_seconds peak_kib".
measure() {
    local i walls=() peaks=()
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >/dev/null
        read -r wall peak <"$work/time.txt"
        walls+=("$wall")
        peaks+=("$peak")
    done
    local mw mp
    mw=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')
    mp=$(printf '%s\n' "${peaks[@]}" | sort -g | tail -n 1)
    echo "$mw $mp"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "| workload | tool | median wall (s) | peak memory (MiB) | peak / composite | file (KiB) | framegrid time / tool | framegrid memory / tool | framegrid file / tool |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"

while read -r name count w h kind cols rows format; do
    [ -z "${ONLY:-}" ] || [ "$ONLY" = "$name" ] || continue
    dir=$work/$name
    mkdir -p "$dir"
    "$make_frames" "$dir" "$count" "$w" "$h" "$kind"
    cd "$dir"
    names=()
    for ((k = 0; k < count; k++)); do names+=("$(printf '%03d.png' "$k")"); done
    # Frames of another format keep their names: every tool tells a format
    # by its content.
    if [ "$format" != png ]; then
        for f in "${names[@]}"; do convert "$f" "$format:$f.$format" && mv "$f.$format" "$f"; done
    fi
    im_args=()
    for ((r = 0; r < rows; r++)); do
        im_args+=("(" "${names[@]:r*cols:cols}" "+append" ")")
    done
    bpp=$([ "$kind" = rgb ] && echo 3 || echo 4)
    composite_kib=$(( (w * cols) * (h * rows) * bpp / 1024 ))

    read -r fg_t fg_m < <(measure "$framegrid" "$cols" "$rows")
    cp sprite.png "$work/fg.png"
    read -r im_t im_m < <(measure "${im_convert[@]}" "${im_args[@]}" -append "$work/im.png")
    read -r vi_t vi_m < <(measure vips arrayjoin "${names[*]}" "$work/vips.png" --across "$cols")

    for peer in im vips; do
        diff=$("${im_compare[@]}" -metric AE "$work/fg.png" "$work/$peer.png" null: 2>&1 || true)
        [ "$diff" = 0 ] || { echo "bench: $name: framegrid and $peer differ in $diff pixels" >&2; exit 1; }
    done

    fg_s=$(( $(stat -c %s "$work/fg.png") / 1024 ))
    im_s=$(( $(stat -c %s "$work/im.png") / 1024 ))
    vi_s=$(( $(stat -c %s "$work/vips.png") / 1024 ))
    case $kind in
        painted) label="$count × ${w}×${h} RGBA painted on $cols × $rows" ;;
        *) label="$count × ${w}×${h} ${kind^^} on $cols × $rows" ;;
    esac
    [ "$format" = png ] || label="${label/ on / ${format^^} on }"
    echo "| $label | framegrid | $fg_t | $(mib "$fg_m") | $(ratio "$fg_m" "$composite_kib") | $fg_s | | | |"
    echo "| | ImageMagick convert | $im_t | $(mib "$im_m") | $(ratio "$im_m" "$composite_kib") | $im_s | $(ratio "$fg_t" "$im_t") | $(ratio "$fg_m" "$im_m") | $(ratio "$fg_s" "$im_s") |"
    echo "| | vips arrayjoin | $vi_t | $(mib "$vi_m") | $(ratio "$vi_m" "$composite_kib") | $vi_s | $(ratio "$fg_t" "$vi_t") | $(ratio "$fg_m" "$vi_m") | $(ratio "$fg_s" "$vi_s") |"
    cd "$root"
done <<'WORKLOADS'
rgba256 36 256 256 rgba 6 6 png
rgba64 1000 64 64 rgba 40 25 png
rgb512 64 512 512 rgb 8 8 png
painted256 48 256 256 painted 8 6 png
gif128 100 128 128 rgb 10 10 gif
gif1000 1000 64 64 rgb 40 25 gif
jpeg512 64 512 512 rgb 8 8 jpeg
WORKLOADS

# progbind_check runs in every build that uses it: the whole table against
# the sample shaders (every program compiled and linked with glslang).
if [ -x "$build/progbind_check" ]; then
    cd "$root/samples/shaders"
    read -r pc_t pc_m < <(measure "$build/progbind_check")
    cd "$root"
    echo
    echo "progbind_check on samples/shaders ($(grep -c '^   { "' "$root/src/shader_table.h") programs): median wall $pc_t s, peak memory $(mib "$pc_m") MiB"
fi
