#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Fetches the Debian packages that tools/sources.txt pins, checks them, and unpacks them.
#
# usage: tools/sources.sh
#        tools/sources.sh --folder PACKAGE
#
# With no argument it fetches what is not yet unpacked, each package with an apt of its own
# from its suite, leaving the system's apt alone, and unpacks it into
# /usr/local/src/element-entry/<package>_<version>, or under ELEMENT_ENTRY_SOURCES, only
# once it matches its pinned SHA-256: a set-up step, run as root beside apt-get install,
# never by a build. With --folder it prints the folder where PACKAGE lies unpacked, or fails
# saying to fetch it.
set -euo pipefail
umask 022

root=$(cd "$(dirname "$0")/.." && pwd -P)
folder=${ELEMENT_ENTRY_SOURCES:-/usr/local/src/element-entry}
mirror=http://deb.debian.org/debian

fail() {
    echo "sources.sh: $*" >&2
    exit 1
}

# The rows: kind, package, version, suite and SHA-256. A package's folder holds the SHA-256
# in .sha256 once it is whole.
mapfile -t rows < <(grep -v '^#' "$root/tools/sources.txt" | awk 'NF == 5')
unpacked() { echo "$folder/$1_$2"; }
ready() { [ "$(cat "$(unpacked "$1" "$2")/.sha256" 2>/dev/null)" = "$3" ]; }

if [ "${1:-}" = --folder ]; then
    wanted=${2:?usage: tools/sources.sh --folder PACKAGE}
    for row in "${rows[@]}"; do
        read -r kind package version suite sum <<<"$row"
        [ "$package" = "$wanted" ] || continue
        ready "$package" "$version" "$sum" ||
            fail "$package $version is not in $folder: fetch it with tools/sources.sh (as root)"
        unpacked "$package" "$version"
        exit 0
    done
    fail "tools/sources.txt pins no $wanted"
fi

mkdir -p "$folder"
for row in "${rows[@]}"; do
    read -r kind package version suite sum <<<"$row"
    if ready "$package" "$version" "$sum"; then
        echo "== $package $version: in $(unpacked "$package" "$version")"
        continue
    fi
    scratch=$(mktemp -d "$folder/.fetching.XXXXXX")
    trap 'rm -rf "$scratch"' EXIT
    mkdir -p "$scratch/lists/partial" "$scratch/cache/archives/partial" "$scratch/download"
    printf 'deb %s %s main\ndeb-src %s %s main\n' "$mirror" "$suite" "$mirror" "$suite" >"$scratch/sources.list"
    # The suite's InRelease may be past its Valid-Until, as testing's is while it lies
    # frozen; that is accepted, since the file fetched is checked against its pinned SHA-256.
    apt=(apt-get -q "-oDir::Etc::SourceList=$scratch/sources.list" -oDir::Etc::SourceParts=/nonexistent
        "-oDir::State::Lists=$scratch/lists" "-oDir::Cache=$scratch/cache" -oDir::State::status=/dev/null
        "-oAPT::Architectures=$(dpkg --print-architecture)" -oAcquire::Check-Valid-Until=false
        -oAcquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false
        "-oAPT::Sandbox::User=$(id -un)" -oDebug::NoLocking=1)
    "${apt[@]}" update
    valid_until=$(sed -n 's/^Valid-Until: //p' "$scratch"/lists/*InRelease | head -n 1)
    if [ -n "$valid_until" ] && (($(date -d "$valid_until" +%s) < $(date +%s))); then
        echo "== $suite's InRelease is past its Valid-Until ($valid_until): taken, since $package $version" \
            "is checked against the SHA-256 that tools/sources.txt pins"
    fi
    cd "$scratch/download"
    if [ "$kind" = source ]; then
        "${apt[@]}" source --download-only "$package=$version"
        file=${package}_${version#*:}.dsc
    else
        "${apt[@]}" download "$package=$version"
        file=$(find . -maxdepth 1 -name "${package}_*.deb" -printf '%f\n')
    fi
    [ -f "$file" ] || fail "apt fetched no $package $version from $suite"
    echo "$sum  $file" | sha256sum -c --quiet - ||
        fail "$file is not the one that tools/sources.txt pins (SHA-256 $sum)"
    if [ "$kind" = source ]; then
        # dpkg-source checks the .dsc's every file against its checksums, and applies Debian's
        # patches, as Debian's own build of the package does.
        dpkg-source -x "$file" "$scratch/tree"
    else
        dpkg-deb -x "$file" "$scratch/tree"
    fi
    cd "$root"
    echo "$sum" >"$scratch/tree/.sha256"
    rm -rf "$(unpacked "$package" "$version")"
    mv "$scratch/tree" "$(unpacked "$package" "$version")"
    rm -rf "$scratch"
    trap - EXIT
    echo "== $package $version: checked, in $(unpacked "$package" "$version")"
done
