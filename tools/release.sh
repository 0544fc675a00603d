#!/usr/bin/env bash
# Builds the release packages and their SHA256SUMS, the same bytes from the same commit.
#
# usage: tools/release.sh [OUTPUT_DIR [BUILD_DIR]]
#
# OUTPUT_DIR (build/packages) receives the packages; BUILD_DIR (build/release)
# holds the builds that make them. SOURCE_DATE_EPOCH defaults to the time of
# the last commit.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/packages}")
work=$(realpath -m "${2:-$root/build/release}")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) ||
        { echo "release.sh: not a git checkout; set SOURCE_DATE_EPOCH" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
umask 022
cd "$root"

# Runs a command with its output in $log, which is shown only if the command fails.
logged() {
    "$@" >>"$log" 2>&1 || { cat "$log"; exit 1; }
}

# name, CPack generator, then the configure arguments
package() {
    local name=$1 generator=$2 dir=$work/$1
    local log=$dir.log
    shift 2
    rm -rf "$dir" "$log"
    echo "== $name: $generator"
    logged cmake -B "$dir" -DELEMENT_ENTRY_TESTS=OFF "$@"
    logged cmake --build "$dir"
    logged cpack -G "$generator" --config "$dir/CPackConfig.cmake" -B "$dir/packages"
    cp "$dir"/packages/element-entry[-_]*.* "$out/"
}

rm -rf "$out"
mkdir -p "$out" "$work"

package windows ZIP --preset windows-x86

# Debian's own build flags, with every hardening feature, and its dynamic link.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
package debian DEB --preset native -DELEMENT_ENTRY_STATIC=OFF \
    "-DCMAKE_CXX_FLAGS=$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    "-DCMAKE_EXE_LINKER_FLAGS=$(dpkg-buildflags --get LDFLAGS)"

package linux TGZ --preset native

cd "$out"
sha256sum -- element-entry* >SHA256SUMS
cat SHA256SUMS
