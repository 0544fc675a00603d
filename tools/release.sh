#!/usr/bin/env bash
# Builds the release packages and their SHA256SUMS, the same bytes from the same commit.
#
# usage: tools/release.sh [--uncommitted] [OUTPUT_DIR [BUILD_DIR]]
#
# OUTPUT_DIR (build/packages) receives the packages, the source archive and
# SHA256SUMS, and nothing else in it is touched; BUILD_DIR (build/release) holds
# the builds that make them, each in a folder that the script marks as its own
# and will not delete otherwise. SOURCE_DATE_EPOCH defaults to the time of the
# last commit.
#
# In a git checkout the script refuses a tree with changes not committed, since
# its packages would not be the commit's; --uncommitted builds them anyway, for
# a test, with the source archive made from the tree as it is. Outside git (in
# the unpacked source archive), SOURCE_DATE_EPOCH must be given, and the script
# makes the binary packages alone.
set -euo pipefail

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

uncommitted=0
if [ "${1:-}" = --uncommitted ]; then
    uncommitted=1
    shift
fi
root=$(cd "$(dirname "$0")/.." && pwd -P)
out=$(realpath -m "${1:-$root/build/packages}")
work=$(realpath -m "${2:-$root/build/release}")
in_git=0
if [ "$(git -C "$root" rev-parse --show-toplevel 2>/dev/null)" = "$root" ]; then
    in_git=1
    if [ -n "$(git -C "$root" status --porcelain)" ] && ((!uncommitted)); then
        fail "the tree has changes not committed (git status shows them); commit them," \
            "or give --uncommitted to build them anyway"
    fi
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    ((in_git)) || fail "not a git checkout; set SOURCE_DATE_EPOCH"
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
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
    # dpkg-buildflags maps the current folder's path out of the program and its debug
    # information; the build folder's is mapped too, since it may lie outside.
    cxxflags+=" -ffile-prefix-map=$work/$name/build=build"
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

# The sources as git holds them, under one top folder, from which the packages above are
# made again.
if ((in_git)); then
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/linux/build/CMakeCache.txt")
    tree=HEAD
    if ((uncommitted)); then
        tree=$(git stash create)
        tree=${tree:-HEAD}
    fi
    names+=("element-entry-$version.tar.gz")
    git -c tar.umask=022 -c core.autocrlf=false archive --format=tar --prefix="element-entry-$version/" \
        "$tree" | gzip -9n >"$out/element-entry-$version.tar.gz"
else
    echo "== not a git checkout: no source archive"
fi

cd "$out"
mapfile -t names < <(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
sha256sum -- "${names[@]}" >SHA256SUMS
cat SHA256SUMS
