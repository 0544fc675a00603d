#!/usr/bin/env bash
# Builds the release packages and their SHA256SUMS, the same bytes from the same commit.
#
# usage: tools/release.sh [OUTPUT_DIR [BUILD_DIR]]
#
# OUTPUT_DIR (build/packages) receives the packages and SHA256SUMS, and nothing
# else in it is touched; BUILD_DIR (build/release) holds the builds that make
# them, each in a folder that the script marks as its own and will not delete
# otherwise. SOURCE_DATE_EPOCH defaults to the time of the last commit.
set -euo pipefail

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$root/build/packages}")
work=$(realpath -m "${2:-$root/build/release}")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
        fail "not a git checkout; set SOURCE_DATE_EPOCH"
fi
# Whoever builds, and wherever, the packages come out the same.
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
umask 022
cd "$root"

marker=.made-by-release.sh

# A fresh folder of the script's own: one that it did not make is never deleted.
fresh_dir() {
    if [ -e "$1" ]; then
        [ -e "$1/$marker" ] || fail "$1 exists and release.sh did not make it; give another BUILD_DIR"
        rm -rf "$1"
    fi
    mkdir -p "$1"
    touch "$1/$marker"
}

# Runs a command with its output in $log, shown on standard error only if the command fails.
logged() {
    "$@" >>"$log" 2>&1 || {
        cat "$log" >&2
        fail "failed: $*"
    }
}

# name, CPack generator, then the configure arguments. Leaves CPack's package in $made, to be
# made again as $shipped, under the same name in OUTPUT_DIR.
package() {
    local name=$1 generator=$2
    dir=$work/$name
    log=$dir/release.log
    shift 2
    fresh_dir "$dir"
    echo "== $name: $generator"
    logged cmake -B "$dir/build" -DBUILD_TESTING=OFF "$@"
    logged cmake --build "$dir/build"
    logged cpack -G "$generator" --config "$dir/build/CPackConfig.cmake" -B "$dir/cpack"
    made=$(find "$dir/cpack" -maxdepth 1 -type f -name 'element-entry[-_]*')
    if [ -z "$made" ] || [ "$(wc -l <<<"$made")" != 1 ]; then
        fail "CPack made no single package in $dir/cpack"
    fi
    shipped=$out/${made##*/}
    names+=("${made##*/}")
    mkdir "$dir/unpacked"
}

# CPack's archives record the builder's user and the order in which the file system lists
# the files, so they are made again with the files sorted, owned by root, all of one time.
repack_tarball() {
    logged tar -xzf "$made" -C "$dir/unpacked"
    tar -C "$dir/unpacked" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
        --mtime="@$SOURCE_DATE_EPOCH" -cf - "$(basename "$made" .tar.gz)" | gzip -9n >"$shipped"
}

repack_zip() {
    (cd "$dir/unpacked" && logged unzip -q "$made")
    find "$dir/unpacked" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    rm -f "$shipped"
    (cd "$dir/unpacked" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort |
        zip -X -9 -q -@ "$shipped")
}

# The .deb is stripped as dh_strip strips, unless DEB_BUILD_OPTIONS has nostrip, and its
# Installed-Size counted from the files, as dpkg-gencontrol counts it.
repack_deb() {
    local tree=$dir/unpacked/tree program strip size
    logged dpkg-deb -R "$made" "$tree"
    program=$tree/usr/bin/element-entry
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/build/CMakeCache.txt")
    case " ${DEB_BUILD_OPTIONS:-} " in
    *" nostrip "*) ;;
    *) logged "${strip:-strip}" --remove-section=.comment --remove-section=.note "$program" ;;
    esac
    (cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
    size=$(find "$tree" -path "$tree/DEBIAN" -prune -o -printf '%y %s\n' |
        awk '{ total += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 } END { print total }')
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
    logged dpkg-deb --root-owner-group -Zxz --build "$tree" "$shipped"
}

mkdir -p "$out" "$work"
names=()

# Built as Debian builds programs: its flags the only optimisation and hardening ones, with
# every hardening feature, and linked dynamically, for the Debian architecture in
# DEB_HOST_ARCH, which dpkg-buildflags and dpkg-shlibdeps read.
debian_package() {
    local name=$1 preset=$2 cppflags cxxflags ldflags
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    cxxflags=$(dpkg-buildflags --get CXXFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    package "$name" DEB --preset "$preset" -DCMAKE_BUILD_TYPE=None -DELEMENT_ENTRY_STATIC=OFF \
        "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags"
    repack_deb
}

package windows ZIP --preset windows-x86
repack_zip

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
DEB_HOST_ARCH=$(dpkg --print-architecture)
export DEB_HOST_ARCH
debian_package debian native
package linux TGZ --preset native
repack_tarball

# The same for other processors, cross-compiled: the preset, and its Debian architecture.
for target in linux-arm64:arm64 linux-armhf:armhf linux-i386:i386; do
    DEB_HOST_ARCH=${target#*:}
    debian_package "debian-$DEB_HOST_ARCH" "${target%%:*}"
    package "linux-$DEB_HOST_ARCH" TGZ --preset "${target%%:*}"
    repack_tarball
done

cd "$out"
mapfile -t names < <(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
sha256sum -- "${names[@]}" >SHA256SUMS
cat SHA256SUMS
