#!/usr/bin/env bash
# Prints the Debian packages that the build and the tests need, from tools/packages.txt.
#
# usage: tools/packages.sh [GROUP]...
#        tools/packages.sh --architectures
#
# With no GROUP it prints every package; with GROUPs (build, tools, windows, release, cross,
# ci), those that any of them needs.  --architectures prints the foreign architectures that
# the packages name, in the order in which to add them with dpkg --add-architecture.
set -euo pipefail
list=$(dirname "$0")/packages.txt

if [[ ${1-} == --architectures ]]; then
    grep -v '^#' "$list" | awk '$1 ~ /:/ { sub(/^[^:]*:/, "", $1); if (!seen[$1]++) print $1 }'
    exit
fi
grep -v '^#' "$list" | awk -v wanted="$*" '
    BEGIN { n = split(wanted, groups, " ") }
    NF {
        if (!n) { print $1; next }
        split($2, own, ",")
        for (i in own) for (j in groups) if (own[i] == groups[j]) { print $1; next }
    }'
