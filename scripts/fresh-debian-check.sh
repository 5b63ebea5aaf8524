#!/bin/bash
# SPDX-FileCopyrightText: 2026 the progbind_framegrid authors
# SPDX-License-Identifier: MIT
# Checks that the README's two set-up commands work on a fresh, minimal
# Debian (12 bookworm or 13 trixie) with the checkout in root's home (mode
# 0700): makes a root of that release with debootstrap, clones this repository's HEAD (committed files only)
# into its /root, and runs the first and second line of the README's first
# code block there in a chroot. Prints each stage's result and time, and a
# summary; exits 1 if any stage failed. Run as root; needs the package mirror
# and several minutes. Not part of the test command.
#
# usage: bash scripts/fresh-debian-check.sh [--release NAME] [--rebuild] [DIR]
#
# NAME is the release: bookworm or trixie (12 and 13 say the same), by default
# this machine's. DIR (default /var/tmp/fresh-debian-check-NAME) keeps a
# pristine root of that release in DIR/base, made once and reused (--rebuild,
# or a base of another release, makes it anew); each run copies it to
# DIR/root, so every run starts from an untouched system. DIR/root is left
# in place for inspection until the next run. The Debian mirror and any apt
# proxy or CA settings are taken from this machine's apt configuration.
# shellcheck disable=SC2317 # functions run from traps and stages
set -u
# The whole script is one block, read before it runs: a checkout that changes
# during the long run cannot change the script under it.
{

fc_usage() { echo "usage: fresh-debian-check.sh [--release bookworm|trixie] [--rebuild] [DIR]" >&2; exit 2; }
rebuild=0
dir=""
suite=""
while [ $# -gt 0 ]; do
    case $1 in
        --rebuild) rebuild=1 ;;
        --release) [ $# -ge 2 ] || fc_usage; suite=$2; shift ;;
        --release=*) suite=${1#--release=} ;;
        -*) fc_usage ;;
        *) dir=$1 ;;
    esac
    shift
done
if [ -z "$suite" ]; then
    suite=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
    [ -n "$suite" ] || suite=bookworm
fi
case $suite in
    12 | bookworm) suite=bookworm ;;
    13 | trixie) suite=trixie ;;
    *) echo "fresh-debian-check.sh: unknown release '$suite' (bookworm or trixie)" >&2; exit 2 ;;
esac
[ -n "$dir" ] || dir=/var/tmp/fresh-debian-check-$suite
case $dir in /*) ;; *) dir=$PWD/$dir ;; esac
if [ "$(id -u)" -ne 0 ]; then
    echo "fresh-debian-check.sh: run as root (debootstrap, mount, chroot)" >&2
    exit 2
fi
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel) || exit 2
base=$dir/base
root=$dir/root
name=$(basename "$repo")
path=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# ---- stages: name, result and seconds, printed as they end and summed up --
st_names=()
st_results=()
st_secs=()
failed=0

fc_now() { date +%s; }
fc_fmt() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
fc_say() { printf '\n#### %s %s\n' "$(date -u +%H:%M:%S)" "$*"; }

# fc_record NAME RESULT SECONDS
fc_record()
{
    st_names+=("$1")
    st_results+=("$2")
    st_secs+=("$3")
    [ "$2" = failed ] && failed=1
    fc_say "$1: $2 ($(fc_fmt "$3"))"
}

# fc_stage NAME COMMAND...: runs the command as one stage.
fc_stage()
{
    local stage=$1 t0 rc
    shift
    fc_say "$stage"
    t0=$(fc_now)
    "$@"
    rc=$?
    if [ $rc -eq 0 ]; then
        fc_record "$stage" ok $(($(fc_now) - t0))
    else
        fc_record "$stage" failed $(($(fc_now) - t0))
    fi
    return $rc
}

fc_summary()
{
    local i
    printf '\n%-64s %-8s %8s\n' stage result time
    for i in "${!st_names[@]}"; do
        printf '%-64s %-8s %8s\n' "${st_names[$i]}" "${st_results[$i]}" "$(fc_fmt "${st_secs[$i]}")"
    done
    if [ $failed -eq 0 ]; then echo "all stages passed"; else echo "FAILED"; fi
}

# ---- mounts: every one is private and undone on exit ------------------------
mounts=()

fc_mount()  # fc_mount TARGET MOUNT-ARGS...
{
    local target=$1
    shift
    mount "$@" "$target" || return 1
    mounts+=("$target")
    mount --make-private "$target"
}

fc_mounts_under()  # mount points at or below $1, deepest first
{
    awk -v p="$1" '$5 == p || index($5, p "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

fc_kill_chrooted()
{
    # Whatever the commands left running inside the root (a wine server, say).
    local p r pids=() sig
    for sig in TERM KILL; do
        pids=()
        for p in /proc/[0-9]*; do
            r=$(readlink "$p/root" 2>/dev/null) || continue
            [ "$r" = "$root" ] && pids+=("${p#/proc/}")
        done
        [ ${#pids[@]} -eq 0 ] && return 0
        kill -s $sig "${pids[@]}" 2>/dev/null
        sleep 2
    done
}

fc_unmount_all()
{
    local i m
    fc_kill_chrooted
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[$i]}" 2>/dev/null || umount -l "${mounts[$i]}"
    done
    mounts=()
    # Left over by an earlier run that was killed.
    for m in $(fc_mounts_under "$root"); do
        umount "$m" 2>/dev/null || umount -l "$m"
    done
}

trap fc_unmount_all EXIT
trap 'fc_say interrupted; fc_summary; exit 130' INT TERM HUP

# ---- the host's apt configuration -------------------------------------------

# Prints "URI SUITE COMPONENTS..." for every enabled deb source of this machine,
# from both the one-line and the deb822 format.
fc_host_sources()
{
    local f
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" && NF >= 4 { $1 = ""; print substr($0, 2) }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush(   u, s, nu, ns, i, j, us, ss) {
                if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" && uris != "" && suites != "") {
                    nu = split(uris, us, " "); ns = split(suites, ss, " ")
                    for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print us[i], ss[j], comps
                }
                types = uris = suites = comps = enabled = ""; last = ""
            }
            /^#/ { next }
            /^[ \t]*$/ { flush(); next }
            /^[ \t]/ { if (last == "uris") uris = uris " " $0; else if (last == "suites") suites = suites " " $0; next }
            {
                key = tolower($1); sub(/:$/, "", key); val = $0; sub(/^[^:]*:[ \t]*/, "", val); last = key
                if (key == "types") types = val
                else if (key == "uris") uris = val
                else if (key == "suites") suites = val
                else if (key == "components") comps = val
                else if (key == "enabled") enabled = val
            }
            END { flush() }' "$f"
    done
}

# The archive is the source of the plain suite (say trixie), or else of the
# first suite without a -security/-updates/-backports part; the security
# archive is the first source of a -security suite.
sources=$(fc_host_sources)
mirror=$(awk -v s=$suite '$2 == s { print $1; exit }' <<<"$sources")
[ -n "$mirror" ] || mirror=$(awk '$2 !~ /-/ && $1 !~ /security/ { print $1; exit }' <<<"$sources")
security=$(awk '$2 ~ /-security$/ { print $1; exit }' <<<"$sources")
if [ -z "$mirror" ]; then
    echo "fresh-debian-check.sh: no Debian archive in this machine's apt sources" >&2
    exit 2
fi

# Proxy, CA and validity settings of this machine's apt, as apt.conf lines.
apt_net=$(apt-config dump 2>/dev/null | grep -Ei \
    '^Acquire::(http|https|ftp|socks)(::[^ ]+)?::(Proxy|Proxy-Auto-Detect|CaInfo|CaPath|SslCert|SslKey|Verify-Peer|Verify-Host) |^Acquire::(http|https|ftp|socks)::Proxy |^Acquire::Check-(Valid-Until|Date) ')
proxy_env=()
for v in http_proxy https_proxy ftp_proxy no_proxy HTTP_PROXY HTTPS_PROXY FTP_PROXY NO_PROXY; do
    [ -n "${!v:-}" ] && proxy_env+=("$v=${!v}")
done
# debootstrap fetches with wget, which reads the proxy from the environment only.
if [ -z "${http_proxy:-}" ]; then
    p=""
    eval "$(apt-config shell p Acquire::http::Proxy 2>/dev/null)"
    [ -n "$p" ] && [ "$p" != DIRECT ] && export http_proxy=$p
fi

fc_configure_apt()
{
    local comps line key file
    comps=$(awk -v m="$mirror" '$1 == m { $1 = $2 = ""; print; exit }' <<<"$sources" | xargs)
    [ -n "$comps" ] || comps=main
    {
        echo "deb $mirror $suite $comps"
        echo "deb $mirror $suite-updates $comps"
        [ -n "$security" ] && echo "deb $security $suite-security $comps"
    } >"$root/etc/apt/sources.list" || return 1
    rm -f "$root"/etc/apt/sources.list.d/*
    if [ -n "$apt_net" ]; then
        printf '%s\n' "$apt_net" >"$root/etc/apt/apt.conf.d/90host-network" || return 1
        # Files the settings name (CA bundles, client certificates) come along.
        while IFS= read -r line; do
            key=${line%% *}
            case $key in *::CaInfo | *::CaPath | *::SslCert | *::SslKey | *::Proxy-Auto-Detect) ;; *) continue ;; esac
            file=${line#* \"}
            file=${file%\";}
            [ -e "$file" ] || continue
            mkdir -p "$root$(dirname "$file")" && cp -aL "$file" "$root$file" || return 1
        done <<<"$apt_net"
        echo "apt settings carried over: $(awk '{ printf "%s ", $1 }' <<<"$apt_net")"
    fi
    if [ -e /etc/resolv.conf ]; then
        cp -L /etc/resolv.conf "$root/etc/resolv.conf" || return 1
    fi
    echo "sources:"
    sed 's/^/  /' "$root/etc/apt/sources.list"
}

# ---- stages -------------------------------------------------------------------

fc_debootstrap()
{
    if ! command -v debootstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap ||
            { apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y debootstrap; } || return 1
    fi
    local keyring=()
    [ -f /usr/share/keyrings/debian-archive-keyring.gpg ] &&
        keyring=(--keyring=/usr/share/keyrings/debian-archive-keyring.gpg)
    fc_remove_tree "$base.new" || return 1
    echo "debootstrap --variant=minbase $suite from $mirror"
    debootstrap --variant=minbase "${keyring[@]}" "$suite" "$base.new" "$mirror" || return 1
    fc_remove_tree "$base" && mv "$base.new" "$base"
}

fc_remove_tree()  # never through a mount point
{
    [ -e "$1" ] || return 0
    if [ -n "$(fc_mounts_under "$1")" ]; then
        echo "fresh-debian-check.sh: $1 still has mounts, not removing it" >&2
        return 1
    fi
    rm -rf --one-file-system "$1"
}

fc_prepare_root()
{
    fc_unmount_all
    fc_remove_tree "$root" || return 1
    cp -a "$base" "$root" || return 1
    fc_configure_apt || return 1
    local sha
    sha=$(git -C "$repo" rev-parse HEAD) || return 1
    [ -n "$(git -C "$repo" status --porcelain)" ] &&
        echo "note: uncommitted changes in $repo are not part of this check"
    git clone --quiet --no-local "$repo" "$root/root/$name" &&
        git -C "$root/root/$name" checkout --quiet --detach "$sha" || return 1
    chmod 0700 "$root/root" || return 1
    echo "checkout: /root/$name at $sha ($(stat -c %a "$root/root") /root)"
    fc_mount "$root/proc" --bind /proc &&
        fc_mount "$root/sys" --bind /sys &&
        fc_mount "$root/dev" --bind /dev &&
        fc_mount "$root/dev/pts" --bind /dev/pts &&
        fc_mount "$root/dev/shm" -t tmpfs -o mode=1777,nosuid,nodev tmpfs
}

# fc_chroot_command LABEL COMMAND: runs a README command in the checkout inside
# the root, as a stage, with a sub-stage for each "== ..." line it prints.
fc_chroot_command()
{
    local label=$1 cmd=$2 t0 sub sub_t0 line rc now
    fc_say "$label: $cmd"
    t0=$(fc_now)
    sub="(before the first \"== \" line)"
    sub_t0=$t0
    shopt -s lastpipe
    chroot "$root" /usr/bin/env -i HOME=/root PATH="$path" LANG=C.UTF-8 TERM=dumb "${proxy_env[@]}" \
        /bin/sh -c "cd /root/$name && $cmd" </dev/null 2>&1 |
        while IFS= read -r line; do
            case $line in
                "== "*)
                    now=$(fc_now)
                    subs+=("$sub|$((now - sub_t0))")
                    sub=${line#== }
                    sub_t0=$now
                    ;;
            esac
            printf '%s\n' "$line"
        done
    rc=${PIPESTATUS[0]}
    now=$(fc_now)
    if [ "$rc" -eq 0 ]; then
        fc_record "$label" ok $((now - t0))
    else
        fc_record "$label" failed $((now - t0))
        fc_say "$label exited with status $rc"
    fi
    # Its sub-stages follow it; the last one is where a failure happened.
    if [ ${#subs[@]} -gt 0 ]; then
        subs+=("$sub|$((now - sub_t0))")
        local i
        for i in "${!subs[@]}"; do
            st_names+=("  - ${subs[$i]%|*}")
            if [ "$i" -eq $((${#subs[@]} - 1)) ] && [ "$rc" -ne 0 ]; then
                st_results+=(failed)
            else
                st_results+=(ok)
            fi
            st_secs+=("${subs[$i]##*|}")
        done
    fi
    subs=()
    fc_kill_chrooted
}
subs=()

echo "fresh Debian $suite check of $repo in $dir"
mkdir -p "$dir" || exit 2
base_suite=$(. "$base/etc/os-release" 2>/dev/null && echo "${VERSION_CODENAME:-}")
if [ $rebuild -eq 1 ] || [ ! -x "$base/usr/bin/apt-get" ] || [ "$base_suite" != "$suite" ]; then
    fc_stage "minimal $suite root (debootstrap)" fc_debootstrap || { fc_summary; exit 1; }
else
    echo "reusing the root in $base"
    fc_record "minimal $suite root (reused)" ok 0
fi
fc_stage "root copy, apt set-up, clone into /root, mounts" fc_prepare_root || { fc_summary; exit 1; }

readme=$root/root/$name/README.md
block=$(awk '/^```/ { if (inside) exit; inside = 1; next } inside' "$readme")
cmd1=$(sed -n 1p <<<"$block")
cmd2=$(sed -n 2p <<<"$block")
if [ -z "$cmd1" ] || [ -z "$cmd2" ]; then
    echo "fresh-debian-check.sh: no two commands in the first code block of README.md" >&2
    fc_record "README commands" failed 0
    fc_summary
    exit 1
fi
fc_chroot_command "first command" "$cmd1"
fc_chroot_command "second command" "$cmd2"

fc_unmount_all
fc_summary
exit $failed
}
