#!/bin/bash
# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Holds progbind_check against the GL driver on real shaders: downloads
# Debian packages that ship GLSL (apt-get download; nothing is installed),
# unpacks them into a scratch directory, pairs their vertex and fragment
# shaders (files of one stem in one directory, and every vertex shader of a
# directory with every fragment shader there), asks Mesa's software renderer
# (the test helper progbind_gl_active) which attributes and uniforms each
# pair that links has active, writes those lists as a table, builds
# progbind_check with it, and counts the programs on which progbind_check
# agrees with the driver: silent, or saying only that an active struct
# uniform is one the table cannot hold. Prints the counts and the lines of
# the programs on which it disagrees; exits 1 if there is one. The shaders
# stay in the scratch directory: their licences are not this project's.
#
# usage: bash scripts/real-shaders-check.sh [--max-pairs N] BUILD_DIR [DIR]
#
# BUILD_DIR is a build of this checkout with tests (it holds
# tests/progbind_gl_active). DIR (default /var/tmp/real-shaders-check) keeps
# the downloaded packages between runs; the rest of it is made anew. N
# (default 40) bounds the pairs taken from one directory's cross product.
# Needs the package mirror; not part of the test command.
set -u

rs_usage() { echo "usage: real-shaders-check.sh [--max-pairs N] BUILD_DIR [DIR]" >&2; exit 2; }
max_pairs=40
args=()
while [ $# -gt 0 ]; do
    case $1 in
        --max-pairs) [ $# -ge 2 ] || rs_usage; max_pairs=$2; shift ;;
        --max-pairs=*) max_pairs=${1#--max-pairs=} ;;
        -*) rs_usage ;;
        *) args+=("$1") ;;
    esac
    shift
done
[ ${#args[@]} -ge 1 ] && [ ${#args[@]} -le 2 ] || rs_usage
case $max_pairs in '' | *[!0-9]*) rs_usage ;; esac
build=$(cd "${args[0]}" && pwd) || exit 2
dir=${args[1]:-/var/tmp/real-shaders-check}
mkdir -p "$dir" && dir=$(cd "$dir" && pwd) || exit 2
repo=$(cd "$(dirname "$0")/.." && pwd) || exit 2
active=$build/tests/progbind_gl_active
[ -x "$active" ] || { echo "real-shaders-check.sh: $active is missing (build with tests)" >&2; exit 2; }

# Games, a benchmark, a planetarium, a mesh viewer and a media centre:
# GLSL 1.10 to 4.x and ES, with and without #version.
packages="glmark2-data minetest-data supertuxkart-data stellarium-data meshlab
          widelands-data supertux-data kodi-data performous"

debs=$dir/debs
mkdir -p "$debs"
for p in $packages; do
    if ! ls "$debs/${p}_"*.deb >/dev/null 2>&1; then
        (cd "$debs" && apt-get download "$p" >/dev/null 2>&1) ||
            echo "real-shaders-check.sh: cannot download $p (left out)" >&2
    fi
done

root=$dir/root
src=$dir/src
rm -rf "$root" "$src" "$dir/build" "$dir"/*.driver && mkdir -p "$root" "$src" || exit 2
# Only the shader files are unpacked (some packages are large).
patterns=('*.vert' '*.frag' '*.vs' '*.fs' '*.vsh' '*.fsh' '*.vp' '*.fp' '*.glsl')
for deb in "$debs"/*.deb; do
    [ -e "$deb" ] || continue
    out=$root/$(basename "$deb" .deb)
    mkdir -p "$out" || exit 2
    # tar's status is left alone: a package without one of the kinds is fine.
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$out" --wildcards "${patterns[@]}" 2>/dev/null
    [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "real-shaders-check.sh: cannot unpack $deb" >&2; exit 2; }
done

# ---- pairs: one program per pair, copied in as pN.vert and pN.frag --------
# Each file's stage and stem from its name; then, per directory, every pair
# of one stem and up to N pairs of the cross product.
pairs=$dir/pairs.txt
find "$root" -type f \( -name '*.vert' -o -name '*.frag' -o -name '*.vs' -o -name '*.fs' -o -name '*.vsh' \
    -o -name '*.fsh' -o -name '*.vp' -o -name '*.fp' -o -name '*.glsl' \) -size -256k -printf '%h\t%f\n' |
    LC_ALL=C sort |
    awk -F'\t' -v max="$max_pairs" -v root="$root" '
        function stage(f) {
            if (f ~ /(\.vert|\.vs|\.vsh|\.vp|vert[^\/]*\.glsl|_vs\.glsl)$/) return "v"
            if (f ~ /(\.frag|\.fs|\.fsh|\.fp|frag[^\/]*\.glsl|_fs\.glsl)$/) return "f"
            return ""
        }
        function stem(f) {
            sub(/\.glsl$/, "", f)
            sub(/(\.vert|\.frag|\.vs|\.fs|\.vsh|\.fsh|\.vp|\.fp|_?vertex|_?fragment|_vs|_fs)$/, "", f)
            return f
        }
        function flush(   i, j, taken, same) {
            taken = 0
            for (i = 0; i < nv; i++)
                for (j = 0; j < nf; j++) {
                    same = stem(v[i]) == stem(f[j])
                    if (!same && taken >= max) continue
                    if (!same) taken++
                    printf "p%d\t%s/%s\t%s/%s\n", n++, d, v[i], d, f[j]
                }
            nv = nf = 0
        }
        $1 != d { flush(); d = $1 }
        { s = stage($2); if (s == "v") v[nv++] = $2; else if (s == "f") f[nf++] = $2 }
        END { flush() }' >"$pairs"
n=0
while IFS=$'\t' read -r p v f; do
    cp "$v" "$src/$p.vert" && cp "$f" "$src/$p.frag" || exit 2
    n=$((n + 1))
done <"$pairs"

# ---- the driver's answer, and the table written from it --------------------
# Names a table row cannot hold (C and C++ keywords, macros) are those
# shader_table.h lists; a program with such a name, or more than 15 of a
# kind, is left out as one the table cannot describe.
grep -o '"[A-Za-z_0-9]*"' "$repo/src/shader_table.h" | tr -d '"' | sort -u >"$dir/forbidden.txt"
echo program >>"$dir/forbidden.txt"
table=$dir/table.inc
{
    echo "// SPDX-FileCopyrightText: 2026 the progbind_framegrid authors"
    echo "// SPDX-License-Identifier: MIT"
    echo "static constexpr Shader shaders[] = {"
} >"$table"
linked=0 refused=0 unfit=0
: >"$dir/structs.txt"
# One driver run for all pairs; its answer for pN goes to DIR/pN.driver.
(cd "$src" && cut -f1 "$pairs" | sed 's/.*/&.vert &.frag/' | xargs "$active") 2>/dev/null |
    awk -v dir="$dir" '$1 == "program" { sub(/\.vert$/, "", $2); out = dir "/" $2 ".driver";
                                          printf "" > out; ok = $4 == "linked"; if (!ok) print "refused" > out; next }
                       { print > out }'
while IFS=$'\t' read -r p v f; do
    if [ ! -e "$dir/$p.driver" ] || grep -qx refused "$dir/$p.driver"; then
        refused=$((refused + 1))
        continue
    fi
    attrs=$(awk '$1 == "attribute" { sub(/\[.*/, "", $2); if ($2 !~ /^gl_/) print $2 }' "$dir/$p.driver" | sort -u)
    unis=$(awk '$1 == "uniform" && $3 == "other" { n = $2; sub(/\[.*/, "", n);
                 if (n !~ /^gl_/ && $2 !~ /\./) print n }' "$dir/$p.driver" | sort -u)
    structs=$(awk '$1 == "uniform" && $3 != "block" && $2 ~ /\./ { n = $2; sub(/[.[].*/, "", n);
                   if (n !~ /^gl_/) print n }' "$dir/$p.driver" | sort -u)
    bad=0
    for name in $attrs $unis; do
        if ! [[ $name =~ ^[A-Za-z][A-Za-z0-9_]*$ ]] || [[ $name == *__* ]] ||
            grep -qx -- "$name" "$dir/forbidden.txt"; then
            bad=1
        fi
    done
    [ "$(echo "$attrs" | grep -c .)" -le 15 ] && [ "$(echo "$unis" | grep -c .)" -le 15 ] || bad=1
    if [ $bad -eq 1 ]; then
        unfit=$((unfit + 1))
        continue
    fi
    linked=$((linked + 1))
    for s in $structs; do printf '%s %s\n' "$p" "$s" >>"$dir/structs.txt"; done
    list() { local sep=""; printf '{ '; for x in $1; do printf '%s"%s"' "$sep" "$x"; sep=", "; done; printf ' }'; }
    printf '   { "%s", "%s.vert", "%s.frag",\n     %s,\n     %s },\n' "$p" "$p" "$p" \
        "$(list "$attrs")" "$(list "$unis")" >>"$table"
done <"$pairs"
echo "};" >>"$table"
if [ $linked -eq 0 ]; then
    echo "real-shaders-check.sh: the driver links none of the $n pairs" >&2
    exit 2
fi

# ---- progbind_check built with that table ----------------------------------
cmake -S "$repo" -B "$dir/build" -DBUILD_TESTING=OFF -DBUILD_FRAMEGRID=OFF \
    -DCMAKE_CXX_FLAGS="-DPROGBIND_EMIT_TABLE='\"$table\"'" >"$dir/build.log" 2>&1 &&
    cmake --build "$dir/build" --target progbind_check -j3 >>"$dir/build.log" 2>&1 ||
    { echo "real-shaders-check.sh: cannot build progbind_check (see $dir/build.log)" >&2; exit 2; }
start=$(date +%s%N)
(cd "$src" && "$dir/build/progbind_check") 2>"$dir/findings.txt"
status=$?
end=$(date +%s%N)
if [ $status -gt 1 ]; then
    echo "real-shaders-check.sh: progbind_check ended with status $status" >&2
    exit 1
fi

# A program agrees when its only lines are about struct uniforms the driver
# has members of.
disagree=0
while IFS= read -r p; do
    lines=$(grep -F ": program '$p': " "$dir/findings.txt")
    [ -n "$lines" ] || continue
    other=$(echo "$lines" | grep -v "is an active struct: GL names its members")
    got=$(echo "$lines" | grep "is an active struct" | sed -E "s/.*uniform '([^']*)'.*/$p \\1/" | sort -u)
    want=$(grep "^$p " "$dir/structs.txt" | sort -u)
    if [ -n "$other" ] || [ "$got" != "$want" ]; then
        disagree=$((disagree + 1))
        echo "--- $p: $(grep -P "^$p\t" "$pairs" | cut -f2,3 | sed "s|$root/||g" | tr '\t' ' ')"
        echo "$lines"
        echo "    driver: $(tr '\n' ' ' <"$dir/$p.driver")"
    fi
done < <(grep -o '^   { "p[0-9]*"' "$table" | grep -o 'p[0-9]*')

echo "pairs: $n; the driver refuses $refused; the table cannot hold $unfit; checked $linked"
echo "progbind_check agrees with the driver on $((linked - disagree)) of $linked programs" \
     "($(( (end - start) / 1000000 )) ms)"
[ $disagree -eq 0 ]
