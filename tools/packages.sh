#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Prints the Debian packages that the build and the tests need, from tools/packages.txt.
#
# usage: tools/packages.sh [--architectures] [GROUP]...
#
# With no GROUP it prints every package; with GROUPs (build, tools, windows, release, cross,
# ci), those that any of them needs.  With --architectures it prints instead the foreign
# architectures that those packages name, in the order in which to add them with
# dpkg --add-architecture.
set -euo pipefail
architectures=0
if [[ ${1-} == --architectures ]]; then
    architectures=1
    shift
fi

grep -v '^#' "$(dirname "$0")/packages.txt" | awk -v wanted="$*" -v architectures=$architectures '
    BEGIN { n = split(wanted, groups, " ") }
    function show(package) {
        if (!architectures) print package
        else if (sub(/^[^:]*:/, "", package) && !seen[package]++) print package
    }
    NF {
        if (!n) { show($1); next }
        split($2, own, ",")
        for (i in own) for (j in groups) if (own[i] == groups[j]) { show($1); next }
    }'
