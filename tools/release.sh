#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Builds the release packages and their SHA256SUMS, the same bytes from the same commit.
#
# usage: tools/release.sh [--uncommitted] [--source-archive ARCHIVE] [OUTPUT_DIR [BUILD_DIR]]
#
# OUTPUT_DIR (build/packages) receives the packages, the source archive and
# SHA256SUMS once every package is made, and nothing else in it is touched;
# BUILD_DIR (build/release) holds the builds that make them, side by side, each
# in a folder that the script marks as its own and will not delete otherwise,
# with its log. If a build fails, its log is shown and OUTPUT_DIR is left as it
# was. SOURCE_DATE_EPOCH defaults to the time of the last commit. The Linux packages
# build in the utf8proc source package that tools/sources.sh fetched, which it must
# have done first.
#
# In a git checkout the script refuses a tree with changes not committed, since
# its packages would not be the commit's; --uncommitted builds them anyway, for
# a test, with the source archive made from the tree as it is. The source
# archive carries .source-commit, its commit, that commit's time and the count of
# commits in its history, so that in the unpacked archive, without git, the script
# makes the same binary packages with no variable set; given --source-archive and
# that archive, the whole release, with the archive in its bill of materials.
#
# ELEMENT_ENTRY_CONTACT, as Name <address>, is the project's contact: the .debs' maintainer,
# and the contact that the copyright files name. Without it they name a placeholder, and the
# script says so.
set -euo pipefail

fail() {
    echo "release.sh: $*" >&2
    exit 1
}

uncommitted=0 source_archive=
while (($#)); do
    case $1 in
    --uncommitted) uncommitted=1 ;;
    --source-archive) source_archive=$(realpath "$2") && shift ;;
    *) break ;;
    esac
    shift
done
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
if ((in_git)); then
    commit="$(git -C "$root" log -1 --format='%H %ct') $(git -C "$root" rev-list --count HEAD)"
elif [ -f "$root/.source-commit" ]; then
    commit=$(cat "$root/.source-commit")
else
    commit=
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    [ -n "$commit" ] || fail "neither a git checkout nor a source archive with .source-commit; set SOURCE_DATE_EPOCH"
    read -r _ SOURCE_DATE_EPOCH _ <<<"$commit"
fi
# Whoever builds, and wherever, the packages come out the same.
export SOURCE_DATE_EPOCH LC_ALL=C TZ=UTC
umask 022
cd "$root"

marker=.made-by-release.sh

# The project's contact, which cmake/packaging.cmake reads, names the packages' maintainer and
# the copyright files' contact.
if [ -z "${ELEMENT_ENTRY_CONTACT:-}" ]; then
    echo "release.sh: no ELEMENT_ENTRY_CONTACT given, so the packages name a placeholder as their" \
        "maintainer and their copyright files no contact; for a release, set it to Name <address>" >&2
fi

# The Linux programs build in Debian testing's utf8proc, for its newer Unicode, from its source
# package, which the set-up step fetched and checked.
utf8proc=$("$root/tools/sources.sh" --folder utf8proc)

# A fresh folder of the script's own: one that it did not make is never deleted.
fresh_dir() {
    if [ -e "$1" ]; then
        [ -e "$1/$marker" ] || fail "$1 exists and release.sh did not make it; give another BUILD_DIR"
        rm -rf "$1"
    fi
    mkdir -p "$1"
    touch "$1/$marker"
}

# Each package is made by a job of its own, in the background, with every command's output
# in its folder's release.log; with errexit, a failing command ends the job. The package
# that a job ships goes into its folder's shipped/, from which it reaches OUTPUT_DIR once
# every job has succeeded.

# name, CPack generator, then the configure arguments. Leaves CPack's package in $made, to be
# made again as $shipped.
package() {
    local name=$1 generator=$2
    dir=$work/$name
    shift 2
    cmake -B "$dir/build" -DBUILD_TESTING=OFF "$@"
    cmake --build "$dir/build"
    cpack -G "$generator" --config "$dir/build/CPackConfig.cmake" -B "$dir/cpack"
    made=$(find "$dir/cpack" -maxdepth 1 -type f -name 'element-entry[-_]*')
    if [ -z "$made" ] || [ "$(wc -l <<<"$made")" != 1 ]; then
        fail "CPack made no single package in $dir/cpack"
    fi
    mkdir "$dir/unpacked" "$dir/shipped"
    shipped=$dir/shipped/${made##*/}
}

# CPack's archives record the builder's user and the order in which the file system lists
# the files, so they are made again with the files sorted, owned by root, all of one time.
repack_tarball() {
    tar -xzf "$made" -C "$dir/unpacked"
    tar -C "$dir/unpacked" --sort=name --owner=0 --group=0 --numeric-owner --format=gnu \
        --mtime="@$SOURCE_DATE_EPOCH" -cf - "$(basename "$made" .tar.gz)" | gzip -9n >"$shipped"
}

repack_zip() {
    (cd "$dir/unpacked" && unzip -q "$made")
    find "$dir/unpacked" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
    (cd "$dir/unpacked" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort |
        zip -X -9 -q -@ "$shipped")
}

# The .deb is stripped as dh_strip strips, unless DEB_BUILD_OPTIONS has nostrip, its
# Installed-Size counted from the files, as dpkg-gencontrol counts it, and its
# Static-Built-Using field naming each source package built into the program.
repack_deb() {
    local tree=$dir/unpacked/tree program strip size built
    dpkg-deb -R "$made" "$tree"
    program=$tree/usr/bin/element-entry
    strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$dir/build/CMakeCache.txt")
    case " ${DEB_BUILD_OPTIONS:-} " in
    *" nostrip "*) ;;
    *) "${strip:-strip}" --remove-section=.comment --remove-section=.note "$program" ;;
    esac
    (cd "$tree" && find usr -type f | LC_ALL=C sort | xargs md5sum >DEBIAN/md5sums)
    size=$(find "$tree" -path "$tree/DEBIAN" -prune -o -printf '%y %s\n' |
        awk '{ total += ($1 == "f" || $1 == "l") ? int(($2 + 1023) / 1024) : 1 } END { print total }')
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
    # Every source package whose code the link built into the program, with its version, as
    # the copyright file's notices name them.
    built=$(cut -f 4,5 "$dir/build/noticed.tsv" | LC_ALL=C sort -u | sed 's/\t\(.*\)/ (= \1)/' |
        paste -sd, - | sed 's/,/, /g')
    [ -n "$built" ] || fail "no library built into $program, as $dir/build/noticed.tsv says"
    sed -i "/^Description:/i Static-Built-Using: $built" "$tree/DEBIAN/control"
    dpkg-deb --root-owner-group -Zxz --build "$tree" "$shipped"
}

# Built as Debian builds programs: its flags the only optimisation and hardening ones, with
# every hardening feature, and linked dynamically, for the Debian architecture in
# DEB_HOST_ARCH, which dpkg-buildflags and dpkg-shlibdeps read.
debian_package() {
    local name=$1 preset=$2 cppflags cflags cxxflags ldflags
    cppflags=$(dpkg-buildflags --get CPPFLAGS)
    cflags=$(dpkg-buildflags --get CFLAGS)
    cxxflags=$(dpkg-buildflags --get CXXFLAGS)
    ldflags=$(dpkg-buildflags --get LDFLAGS)
    # dpkg-buildflags maps the current folder's path out of the program and its debug
    # information, unless the path holds a blank or the like; it is mapped here in any case,
    # and the build folder's too, since it may lie outside. The flags reach the compiler
    # through a shell, so each path is quoted for it.
    maps=" $(printf '%q ' "-ffile-prefix-map=$root=." "-ffile-prefix-map=$work/$name/build=build")"
    cxxflags+=$maps
    cflags+=$maps
    package "$name" DEB --preset "$preset" -DCMAKE_BUILD_TYPE=None -DELEMENT_ENTRY_STATIC=OFF \
        "-DCMAKE_CXX_FLAGS=$cppflags $cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" \
        "-DCMAKE_C_FLAGS=$cppflags $cflags" "-DELEMENT_ENTRY_UTF8PROC_SOURCE=$utf8proc"
    repack_deb
}

tarball_package() {
    package "$1" TGZ --preset "$2" -DELEMENT_ENTRY_STATIC=ON "-DELEMENT_ENTRY_UTF8PROC_SOURCE=$utf8proc"
    repack_tarball
}

windows_package() {
    package windows ZIP --preset windows-x86 -DELEMENT_ENTRY_STATIC=ON
    repack_zip
}

mkdir -p "$out" "$work"
jobs=() pids=()
# name, then the function and its arguments.
start() {
    local name=$1
    shift
    fresh_dir "$work/$name"
    echo "== $name: $*"
    ("$@") >"$work/$name/release.log" 2>&1 &
    jobs+=("$name")
    pids+=($!)
}

start windows windows_package
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The Linux packages for this machine, then for other processors, cross-compiled: the
# preset, and its Debian architecture.
for target in native:"$(dpkg --print-architecture)" linux-arm64:arm64 linux-armhf:armhf linux-i386:i386; do
    preset=${target%%:*} arch=${target#*:}
    suffix=-$arch
    [ "$preset" = native ] && suffix=
    DEB_HOST_ARCH=$arch start "debian$suffix" debian_package "debian$suffix" "$preset"
    start "linux$suffix" tarball_package "linux$suffix" "$preset"
done

failed=()
for i in "${!jobs[@]}"; do
    wait "${pids[$i]}" || failed+=("${jobs[$i]}")
done
for name in "${failed[@]}"; do
    echo "== $name failed; its log, $work/$name/release.log:" >&2
    cat "$work/$name/release.log" >&2
done
((${#failed[@]} == 0)) || fail "failed: ${failed[*]}"

names=()
for name in "${jobs[@]}"; do
    for file in "$work/$name"/shipped/*; do
        names+=("${file##*/}")
    done
done

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$work/linux/build/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in $work/linux/build/CPackConfig.cmake"

# The sources as git holds them, under one top folder, with the commit that they are, from
# which the packages above are made again; outside git, the archive given, if it holds the
# same commit.
archive=element-entry-$version.tar.gz
if ((in_git)); then
    tree=HEAD
    if ((uncommitted)); then
        tree=$(git stash create)
        tree=${tree:-HEAD}
    fi
    fresh_dir "$work/source"
    mkdir "$work/source/shipped"
    # The added file's path is taken whole where it comes before --prefix, by every git.
    git -c tar.umask=022 -c core.autocrlf=false archive --format=tar \
        --add-virtual-file="element-entry-$version/.source-commit:$commit" --prefix="element-entry-$version/" \
        "$tree" |
        gzip -9n >"$work/source/shipped/$archive"
elif [ -n "$source_archive" ]; then
    [ "${source_archive##*/}" = "$archive" ] || fail "$source_archive is not $archive"
    carried=$(tar -xzOf "$source_archive" "element-entry-$version/.source-commit") ||
        fail "$source_archive holds no .source-commit"
    [ "$carried" = "$commit" ] || fail "$source_archive is of commit $carried, these sources of $commit"
    fresh_dir "$work/source"
    mkdir "$work/source/shipped"
    cp "$source_archive" "$work/source/shipped/"
else
    rm -f "$work/source/shipped/$archive"
    echo "== not a git checkout, and no --source-archive given: no source archive"
fi
if [ -e "$work/source/shipped/$archive" ]; then
    names+=("$archive")
    jobs+=(source)
fi

# The bill of materials of the packages and the source archive, from what each build found
# linked into its program.
fresh_dir "$work/sbom"
mkdir "$work/sbom/shipped"
sbom=element-entry-$version.cdx.json
cmake "-DVERSION=$version" "-DOUTPUT=$work/sbom/shipped/$sbom" \
    "-DJOBS=$(printf '%s;' "${jobs[@]/#/$work/}")" -P "$root/cmake/sbom.cmake"
jobs+=(sbom)
names+=("$sbom")

for name in "${jobs[@]}"; do
    cp -f "$work/$name"/shipped/* "$out/"
done
cd "$out"
mapfile -t names < <(printf '%s\n' "${names[@]}" | LC_ALL=C sort)
sha256sum -- "${names[@]}" >SHA256SUMS
cat SHA256SUMS
