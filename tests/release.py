#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Checks the release packages as their users meet them, and that a release
is the same bytes wherever and whenever it is made from the same commit.

usage: release.py check
       release.py packages SOURCE_DIR WORK_DIR PROJECT_VERSION
       release.py distribution SOURCE_DIR

check prints what is missing for these tests, if anything. packages makes a
release of SOURCE_DIR with tools/release.sh under WORK_DIR, checks each
package and the version against the changelog, and makes the release again
in a copy of the same sources, to compare: at another path and time, as
another user (when run as root), in shuffled directory order (where
disorderfs and FUSE work), and with another umask, time zone, locale and
HOME. Without the tools it needs it exits 77, which CTest reports as
skipped; with ELEMENT_ENTRY_REQUIRE_RELEASE=1, as the release workflow sets
it, that is a failure. Outside a git checkout (in the unpacked source
archive) there is no commit to make a release from, and it exits 77 saying
so, or fails where the release is required. In a checkout that git will not
read, such as another user's, it fails, with what git said and how to allow
the checkout.

distribution builds SOURCE_DIR's tree, without git, as a distribution's build
root does: configured with the defaults and Debian's build flags, built,
tested with a plain ctest as another user than root and without a network,
and installed into a staging folder, whose files it checks. It builds in a
folder of its own under /tmp, which that user can reach wherever the checkout
lies, and removes it once every case has passed. It needs root, to be another
user; without it, it exits 77 as above.
"""

import json
import urllib.parse

import collections
import filecmp
import gzip
import importlib.util
import math
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

import urllib.request

from e2e import run_grapheme_at_terminal
from harness import (ENV, FIELDS, WINDOWS_ENV, Failure, Skip, check, check_piped_output, debian_packages,
                     missing_tools, run_cases)
from windows import described, missing_packages as missing_windows_packages

INPUT = b"".join(b"%d\n" % n for n in range(1, FIELDS + 1))
TIMEOUT = 120   # seconds: a bound for "ends", never a measure

# The Linux packages, for each processor: its Debian architecture, what uname -m says there,
# which names the tarball, readelf's name for its machine, the emulator that runs it here (None
# for this machine's own), and the compiler that builds it.
Target = collections.namedtuple("Target", "arch uname machine qemu cxx")
TARGETS = [Target("amd64", "x86_64", "Advanced Micro Devices X86-64", None, "g++"),
           Target("arm64", "aarch64", "AArch64", "qemu-aarch64", "aarch64-linux-gnu-g++"),
           Target("armhf", "armv7l", "ARM", "qemu-arm", "arm-linux-gnueabihf-g++"),
           Target("i386", "i686", "Intel 80386", "qemu-i386", "i686-linux-gnu-g++")]
WINDOWS_CXX = "i686-w64-mingw32-g++"
# The preset that builds each architecture's programs.
PRESETS = {"amd64": "native", "arm64": "linux-arm64", "armhf": "linux-armhf", "i386": "linux-i386"}
# Devanagari ka, virama, ssa and the vowel sign i: one character from Unicode 15.1 on.
CONJUNCT = "\u0915\u094d\u0937\u093f"
# What a static C++ program takes in from its toolchain: the C library, the C++ library, GCC's
# helpers and the start-up code.
STATIC_RUNTIME = ["libc.a", "libstdc++.a", "libgcc.a", "libgcc_eh.a"]
WINDOWS_RUNTIME = ["libmsvcrt.a", "libmingwex.a", "crt2.o", "libstdc++.a", "libgcc.a", "libssp.a"]

# The project's contact that the test's releases are made with, unless a case says otherwise.
CONTACT = "Element Entry Tester <tester@element-entry.invalid>"

# Lintian, pedantic, may report this alone: the compiler proves every call that could be
# fortified safe, so that none needs the checked form.
ALLOWED_LINTIAN_TAGS = {"hardening-no-fortify-functions"}
LINTIAN_FIELDS = "/usr/share/lintian/data/fields/binary-fields"

# The Windows versions that the manifest must name, as the README promises them.
SUPPORTED_WINDOWS = ["Windows Vista", "Windows 7", "Windows 8", "Windows 8.1", "Windows 10 and 11"]


def supported_os(source_dir):
    """The manifest's supportedOS GUIDs, each under the comment that names its Windows."""
    with open(os.path.join(source_dir, "windows", "element-entry.manifest.in")) as manifest:
        pairs = re.findall(r"<!-- (.*?) -->\s*<supportedOS Id=\"\{([0-9a-f-]+)\}\"", manifest.read())
    return {name: guid for name, guid in pairs}


def copyright_line(source_dir):
    """The copyright holder's line, as LICENSE gives it."""
    with open(os.path.join(source_dir, "LICENSE")) as licence:
        return re.search(r"^Copyright \(c\) .*$", licence.read(), re.M).group(0)


# The Debian releases that each .deb must install on, each in a fresh root made with
# mmdebstrap from Debian's mirror, holding every architecture that the release ships.
SUITES = [("bookworm", "Debian 12"), ("trixie", "Debian 13")]
MIRROR = "http://deb.debian.org/debian"
ROOT_TIMEOUT = 900  # seconds for mmdebstrap: a bound, never a measure
IN_ROOT_ENV = ["env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root", "LANG=C.UTF-8",
               "DEBIAN_FRONTEND=noninteractive"]
# The architectures that this machine runs without an emulator, in the roots too.
RUN_IN_ROOT = ("amd64", "i386")
APT = ["apt-get", "-y", "-q", "-o", "Dpkg::Use-Pty=0"]


def missing():
    """What to install for these tests, or an empty string."""
    needed = debian_packages("release")
    packages = [package for package, command in needed if command and shutil.which(command) is None]
    # What dpkg-shlibdeps needs to know of each architecture's libraries, through dpkg's multiarch.
    multiarch = [package for package, _ in needed if ":" in package]
    installed = run(["dpkg-query", "-W", "-f", "${Package}:${Architecture} ${db:Status-Status}\n"] + multiarch)
    present = {line.split()[0] for line in installed.stdout.decode().splitlines() if line.endswith(" installed")}
    packages += [package for package in multiarch if package not in present]
    note = ""
    for package, command in needed:
        if package.startswith("python3-") and not command and importlib.util.find_spec(package[8:].replace("-", "_")) is None:
            packages.append(package)
            note = f", and a Python that has it: these tests run {sys.executable}"
    said = described(packages + missing_windows_packages())
    unfetched = [package for package in ("utf8proc", "unicode-data") if fetched(package) is None]
    if unfetched:
        said += (", and " if said else "") + (" and ".join(unfetched) + " from Debian testing, which tools/sources.sh"
                                              " fetches (as root)")
    return said + note if said else ""


RELEASE_TIMEOUT = 1800  # seconds for tools/release.sh, which makes nine builds


def run(command, timeout=TIMEOUT, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)


def uncommitted(source_dir, env=None):
    """Whether the checkout has changes not committed, which the release must be told to take."""
    status = run(["git", "-C", source_dir, "status", "--porcelain"], env=env)
    return status.returncode == 0 and status.stdout != b""


def release(source_dir, out, work, env=None, wrapper=(), flags=()):
    """Makes a release into out with the project's own script, run through wrapper, a
    command that runs the rest, if one is given."""
    flags = (["--uncommitted"] if uncommitted(source_dir, env) else []) + list(flags)
    done = run(list(wrapper) + ["bash", os.path.join(source_dir, "tools", "release.sh")] + flags + [out, work],
               env=env, timeout=RELEASE_TIMEOUT)
    check(done.returncode == 0, "tools/release.sh", "status 0",
          (done.returncode, done.stdout[-2000:], done.stderr[-2000:]))
    return done


def check_run(command, platform, env=ENV):
    """Runs the program with seven piped values: exact prompts, the pause, status 0.
    Its output goes to a file, since Wine's services may hold a pipe open after it."""
    with tempfile.TemporaryFile() as output:
        done = subprocess.run(command, input=INPUT, stdout=output, stderr=subprocess.PIPE,
                              env=env, timeout=TIMEOUT)
        output.seek(0)
        check_piped_output(platform, output.read())
    check(done.returncode == 0, "exit status", 0, (done.returncode, done.stderr[-500:]))


def elf_header(program):
    """readelf's ELF header and program headers of a program."""
    return run(["readelf", "-W", "-h", "-l", program]).stdout.decode()


def manual_page_renders(page):
    """Renders a compressed manual page: groff, mandoc's lint and man must find nothing to
    warn of, and man must show every section a reader looks for; the pause.md that it points
    to is installed beside it."""
    with gzip.open(page) as source:
        source = source.read()
    done = run(["groff", "-man", "-ww", "-z"], input=source)
    check(done.returncode == 0 and done.stderr == b"", "groff -man -ww -z", "no warning",
          (done.returncode, done.stderr.decode(errors="replace")))
    done = run(["mandoc", "-Tlint"], input=source)
    check(done.returncode == 0 and not done.stdout + done.stderr, "mandoc -Tlint", "nothing",
          (done.returncode, done.stdout + done.stderr))
    done = run(["man", "--warnings", "-l", page], env=dict(ENV, MANWIDTH="80"))
    # Bold and underlined text come as overstrikes: a character, a backspace, a character.
    text = re.sub(r".\x08", "", done.stdout.decode("utf-8", "replace"))
    check(done.returncode == 0 and done.stderr == b"", "man --warnings -l", "status 0, nothing on stderr",
          (done.returncode, done.stderr))
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "ENVIRONMENT", "EXAMPLES", "NOTES",
                    "SEE ALSO"):
        check(heading in text, f"the manual page's {heading}", heading, text[:600])
    share = os.path.dirname(os.path.dirname(os.path.dirname(page)))
    check(os.path.isfile(os.path.join(share, "doc", "element-entry", "pause.md")), "the pause.md that the page names",
          "installed in share/doc/element-entry", sorted(os.listdir(os.path.join(share, "doc", "element-entry"))))
    status = re.search(r"EXIT STATUS\n(.*?)\n\n", text, re.S).group(1)
    check("130" in status and "128" in status, "the exit status of an ending signal",
          "128 plus its number, 130 for Ctrl+C", status)
    return text


def crlf_text(data, what):
    """A text file as Windows's editors show it: every line ended by CR LF."""
    check(data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n"),
          f"{what}: every line ended by CR LF", "CR LF", data[:200])
    return data.decode()


def hardening(program):
    """What readelf shows of the hardening a Debian build asks for."""
    headers = run(["readelf", "-W", "-h", "-l", "-d", "--dyn-syms", program]).stdout.decode()
    return {
        "PIE": bool(re.search(r"Type:\s+DYN", headers)) and bool(re.search(r"FLAGS_1.*\bPIE\b", headers)),
        "BIND_NOW": bool(re.search(r"\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b", headers)),
        "RELRO": "GNU_RELRO" in headers,
        "stack protector": "__stack_chk_fail" in headers,
    }


def package_of(path):
    """The Debian package that holds a file, as "name version"."""
    owner = run(["dpkg-query", "-S", os.path.realpath(path)]).stdout.decode().split(": ")[0]
    return run(["dpkg-query", "-W", "-f", "${Package} ${Version}", owner]).stdout.decode()


def linked_packages(compiler, names):
    """The packages that hold the files that compiler links for names, as "name version"."""
    paths = [run([compiler, f"-print-file-name={name}"]).stdout.decode().strip() for name in names]
    return sorted({package_of(path) for path in paths})


# The licence texts that the notices carry: GCC's runtime is under the GPL with its exception,
# glibc under the LGPL, which also asks for the means to relink.
GCC_LICENCES = ["GNU GENERAL PUBLIC LICENSE Version 3", "GCC RUNTIME LIBRARY EXCEPTION"]
GLIBC_LICENCES = ["GNU LESSER GENERAL PUBLIC LICENSE Version 2.1", "lets you relink the program"]


def current_libc():
    """The host's C library's development package, as "name version": every architecture's
    multiarch libc6-dev is of the same version, with the same security updates."""
    host = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
    return run(["dpkg-query", "-W", "-f", "${Package} ${Version}", f"libc6-dev:{host}"]).stdout.decode()


def static_runtime(target):
    """What the notices of a static program must name: the toolchain's libraries, the
    current C library in place of the cross toolchain's older copy, and utf8proc's source
    package."""
    return sorted(set(linked_packages(target.cxx, STATIC_RUNTIME[1:])) | {current_libc(), " ".join(pinned("utf8proc"))})


TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "tools")


def pinned(package):
    """The name and version of a package that tools/sources.txt pins for the release."""
    with open(os.path.join(TOOLS, "sources.txt")) as listing:
        rows = [line.split() for line in listing if not line.startswith("#")]
    return next((name, version) for _, name, version, *_ in filter(None, rows) if name == package)


def upstream_version(package):
    """The upstream part of a pinned package's Debian version: 2.11.3 of 2.11.3-2."""
    return pinned(package)[1].rsplit("-", 1)[0]


def fetched(package):
    """The folder where tools/sources.sh unpacked a pinned package, or None."""
    done = run(["bash", os.path.join(TOOLS, "sources.sh"), "--folder", package])
    return done.stdout.decode().strip() if done.returncode == 0 else None


def changelog_version(source_dir, project_version):
    """The version that the changelog asks of a build of source_dir's last commit, and the
    changelog's sections: a snapshot after project_version while it has unreleased entries."""
    text = open(os.path.join(source_dir, "CHANGELOG.md")).read()
    sections = re.split(r"^## ", text, flags=re.M)[1:]
    releases = [re.match(r"\[([^]]+)\] - \d{4}-\d\d-\d\d", section) for section in sections]
    released = [match.group(1) for match in releases if match]
    check(released and released[0] == project_version, "project(VERSION) and the changelog's last release",
          project_version, released[:1])
    unreleased = [section for section in sections if section.startswith("[Unreleased]")]
    if not (unreleased and re.search(r"^- ", unreleased[0], re.M)):
        return project_version, False
    commit, _, count = source_commit(source_dir).split()
    return f"{project_version}+{count}.git{commit[:7]}", True


def source_commit(source_dir):
    """The commit, its time and the count of commits in its history, as the source archive's
    .source-commit carries them."""
    commit = run(["git", "-C", source_dir, "log", "-1", "--format=%H %ct"]).stdout.decode().strip()
    count = run(["git", "-C", source_dir, "rev-list", "--count", "HEAD"]).stdout.decode().strip()
    return f"{commit} {count}"


def snapshot_version(source_dir, checkout, project_version):
    """The version that cmake/version.cmake of source_dir gives a checkout."""
    done = run(["cmake", f"-DPROJECT_SOURCE_DIR={checkout}", f"-DPROJECT_VERSION={project_version}", "-P",
                os.path.join(source_dir, "cmake", "version.cmake")])
    said = re.search(r"^-- element-entry version (\S+)$", done.stdout.decode(), re.M)
    check(done.returncode == 0 and said, "cmake -P cmake/version.cmake", "a version",
          (done.returncode, done.stdout[-300:], done.stderr[-300:]))
    return said.group(1)


def ordered_snapshots(source_dir, work, project_version):
    """Over a run of commits of one day, even of one second, in a scratch clone, each
    snapshot sorts after the one before for dpkg, after the release and before the next,
    though their hashes come in no order."""
    tree = os.path.join(work, "snapshots")
    shutil.rmtree(tree, ignore_errors=True)
    clone(source_dir, tree)
    changelog = os.path.join(tree, "CHANGELOG.md")
    text = open(changelog).read()
    if "## [Unreleased]" not in text:
        text = text.replace("\n## [", "\n## [Unreleased]\n\n## [", 1)
    text = text.replace("## [Unreleased]\n", "## [Unreleased]\n\n- A change not released yet.\n", 1)
    open(changelog, "w").write(text)
    env = dict(os.environ, GIT_AUTHOR_DATE="2026-12-20T12:00:00Z", GIT_COMMITTER_DATE="2026-12-20T12:00:00Z",
               GIT_AUTHOR_NAME="test", GIT_AUTHOR_EMAIL="test@example.org", GIT_COMMITTER_NAME="test",
               GIT_COMMITTER_EMAIL="test@example.org")
    hashes, versions = [], []
    for number in range(12):
        subprocess.run(["git", "commit", "-qa", "--allow-empty", "-m", f"change {number}"], cwd=tree, env=env,
                       check=True, timeout=TIMEOUT)
        hashes.append(run(["git", "-C", tree, "rev-parse", "--short=7", "HEAD"]).stdout.decode().strip())
        versions.append(snapshot_version(source_dir, tree, project_version))
    check(hashes != sorted(hashes), "the scratch commits' hashes", "some in descending order", hashes)
    major, minor, patch = (int(part) for part in project_version.split("."))
    pairs = [(project_version, versions[0]), (versions[-1], f"{major}.{minor}.{patch + 1}")] + list(
        zip(versions, versions[1:]))
    for earlier, later in pairs:
        done = run(["dpkg", "--compare-versions", earlier, "lt", later])
        check(done.returncode == 0, f"dpkg --compare-versions {earlier} lt {later}", "true", "false")
    for version, commit in zip(versions, hashes):
        check(version.endswith(f".git{commit}"), "a snapshot's commit", f"...git{commit}", version)
    return f"{versions[0]} to {versions[-1]}"


def check_notices(text, packages, version, licences, exact=False):
    """The notices name each package (exactly these, if exact) with its version and its
    source, and carry the licence texts."""
    named = re.findall(r"^ ?- (\S+ \S+), from the source package (\S+) (\S+):\n +apt-get source (\S+)=(\S+)\n"
                       r" +https://snapshot\.debian\.org/package/(\S+)/(\S+)/$", text, re.M)
    check(sorted(entry[0] for entry in named) == packages if exact else set(packages) <= {entry[0] for entry in named},
          "the libraries that the notices name", packages, [entry[0] for entry in named])
    for _, source, source_version, *fetched in named:
        check(fetched == [source, source_version] * 2, "where each library's source is",
              [source, source_version] * 2, fetched)
    flat = " ".join(text.replace("\n .\n", "\n\n").split())
    if "lets you relink the program" in licences:
        licences = licences + [f"element-entry-{version}.tar.gz", "cmake --build build"]
    for phrase in ["Permission is hereby granted"] + licences:
        check(phrase.lower() in flat.lower(), "the notices' texts", phrase, flat[:300])


# The words by which a Debian copyright file, or a header's SPDX line, grants each licence
# that an SPDX expression names, compared with blanks collapsed; a LicenseRef- names one that
# the SPDX list lacks by the copyright file's own short name, and the file must have a
# paragraph of it.
SPDX_GRANTS = {
    "GPL-3.0-or-later": "either version 3, or (at your option) any later",
    "GCC-exception-3.1": "version 3.1 of the GCC Runtime Library Exception",
    "LGPL-2.1-or-later": "version 2.1 of the License, or (at your option) any later version",
    "MIT": "License: Expat",
    "Unicode-DFS-2015": "(c) there is clear notice in each modified Data File",
    "ZPL-2.1": "License: ZPL-2.1",
    "GPL-2.0-only": "General Public License version 2 as published",
    "Linux-syscall-note": "SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note",
}


def copyright_files_in(notices):
    """The copyright file of each package that notices name, by "name version"."""
    if notices.startswith("Format: "):
        # The header's Comment of a Debian copyright file, indented, each blank line a dot.
        comment = re.search(r"^Comment: (.*?)\n(?=\S)", notices, re.S | re.M).group(1)
        notices = re.sub(r"^ \.?", "", comment, flags=re.M)
    parts = re.split(r"^==== (.*)$", notices, flags=re.M)
    return {re.sub(r":.*", "", head): body for head, body in zip(parts[1::2], parts[2::2]) if ": " in head}


def check_spdx(expression, copyright_text, what):
    """An SPDX expression, valid against the SPDX licence list and written as it writes it,
    each of whose licences the package's copyright file grants."""
    from license_expression import ExpressionError, get_spdx_licensing
    licensing = get_spdx_licensing()
    try:
        keys = licensing.license_keys(licensing.parse(expression))
    except ExpressionError as error:
        raise Failure(f"{what}: {expression!r} is no SPDX expression: {error}")
    own = [key for key in keys if key.startswith("LicenseRef-")]
    listed = expression
    for key in own:
        listed = re.sub(rf"\b{re.escape(key)}\b", "MIT", listed)
    info = licensing.validate(listed, strict=True)
    check(not info.errors, f"{what}: {expression} against the SPDX licence list", "valid", info.errors)
    check(info.normalized_expression == listed, f"{what}: the expression as SPDX writes it",
          info.normalized_expression, listed)
    flat = " ".join(copyright_text.split())
    for key in keys:
        words = f"License: {key[len('LicenseRef-'):]}" if key in own else SPDX_GRANTS.get(key)
        check(words and words.lower() in flat.lower(), f"{what}: {key} in its copyright file",
              words or "a licence that SPDX_GRANTS knows", flat[:300])


# CycloneDX 1.5's JSON schema, with the schemas it refers to, as the CycloneDX library for
# Python ships them; Debian 13 has it, Debian 12 does not, so there it is fetched with apt,
# the package alone and unpacked, from Debian 13's archive.
CYCLONEDX_PACKAGE, CYCLONEDX_SUITE = "python3-cyclonedx-lib", "trixie"
CYCLONEDX_SCHEMAS = "usr/lib/python3/dist-packages/cyclonedx/schema/_res"
CYCLONEDX_SCHEMA = "bom-1.5.SNAPSHOT.schema.json"


def vers_range(relation):
    """A Depends relation's package and the range of versions that it allows, in the package
    URL project's vers notation: Debian's << and >> are its < and >, its = a version alone."""
    name, operator, version = re.fullmatch(r"(\S+)(?: \((<<|<=|=|>=|>>) ([^)]+)\))?", relation).groups()
    if operator is None:
        return name, "vers:deb/*"
    return name, "vers:deb/" + {"<<": "<", ">>": ">", "=": ""}.get(operator, operator) + version


def check_purl(url, library):
    """A Debian package's URL in the canonical form: its name and version each percent-encoded
    but for letters, digits, ".-_~" and ":", as the package URL standard asks, and naming the
    component's package and, where it has one exact version, that version."""
    parts = re.fullmatch(r"pkg:deb/debian/([^@?/]+)(?:@([^?]+))?\?arch=([a-z0-9]+)", url)
    check(parts, "a Debian package URL", "pkg:deb/debian/NAME[@VERSION]?arch=ARCH", url)
    name, version, _ = parts.groups()
    for part in filter(None, (name, version)):
        canonical = urllib.parse.quote(urllib.parse.unquote(part), safe=":")
        check(part == canonical, f"{url}: encoded as the package URL standard asks", canonical, part)
    check(urllib.parse.unquote(name) == library["name"], f"{url}: the package", library["name"], name)
    exact = library.get("version", "")
    if not exact.startswith("vers:"):
        check(version and urllib.parse.unquote(version) == exact, f"{url}: the version", exact, version)
    else:
        check(version is None, f"{url}: a URL of no one version, for a range", None, version)


def unable(reason):
    """Skips a case that this machine cannot carry, unless the release is required."""
    if os.environ.get("ELEMENT_ENTRY_REQUIRE_RELEASE") == "1":
        raise Failure(reason + " (ELEMENT_ENTRY_REQUIRE_RELEASE=1)")
    raise Skip(reason)


def cyclonedx_schema(work):
    """The schema, and a store of the schemas that it refers to, by their addresses."""
    folder = "/" + CYCLONEDX_SCHEMAS
    if not os.path.isfile(os.path.join(folder, CYCLONEDX_SCHEMA)):
        apt = os.path.join(work, "apt-" + CYCLONEDX_SUITE)
        shutil.rmtree(apt, ignore_errors=True)
        for name in ("lists/partial", "cache/archives/partial", "download"):
            os.makedirs(os.path.join(apt, name))
        with open(os.path.join(apt, "sources.list"), "w") as sources:
            sources.write(f"deb {MIRROR} {CYCLONEDX_SUITE} main\n")
        options = [f"-oDir::Etc::SourceList={apt}/sources.list", "-oDir::Etc::SourceParts=/nonexistent",
                   f"-oDir::State::Lists={apt}/lists", f"-oDir::Cache={apt}/cache",
                   "-oAcquire::IndexTargets::deb::Contents-deb::DefaultEnabled=false",
                   "-oAPT::Sandbox::User=root", "-oDebug::NoLocking=1"]
        done = run(["apt-get", "-q"] + options + ["update"], timeout=ROOT_TIMEOUT)
        if done.returncode == 0:
            done = run(["apt-get", "-q"] + options + ["download", CYCLONEDX_PACKAGE], cwd=os.path.join(apt, "download"),
                       timeout=ROOT_TIMEOUT)
        debs = [name for name in os.listdir(os.path.join(apt, "download")) if name.endswith(".deb")]
        if done.returncode != 0 or len(debs) != 1:
            unable(f"CycloneDX's schema needs Debian {CYCLONEDX_SUITE}'s {CYCLONEDX_PACKAGE}, which apt cannot fetch: "
                   + done.stderr.decode(errors="replace")[-300:])
        subprocess.run(["dpkg-deb", "-x", os.path.join(apt, "download", debs[0]), os.path.join(apt, "unpacked")],
                       check=True, timeout=TIMEOUT)
        folder = os.path.join(apt, "unpacked", CYCLONEDX_SCHEMAS)
    schema = json.load(open(os.path.join(folder, CYCLONEDX_SCHEMA)))
    store = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".schema.json") and name != CYCLONEDX_SCHEMA:
            store[urllib.parse.urljoin(schema["$id"], name)] = json.load(open(os.path.join(folder, name)))
    return schema, store


def section_names(program):
    listing = run(["readelf", "-W", "-S", program]).stdout.decode()
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", listing, re.M))


# What stays writable once a static program has started, beside its own data: the C
# library's static layout, sections of its own that it writes at run time.
WRITABLE = {".data", ".bss"}
LIBC_SECTION = re.compile(r"__libc_\w+")


def writable_after_start(program):
    """The sections that a program's loader leaves writable: those marked writable that lie
    outside its GNU_RELRO segment, which is made read-only before main, and the RELRO
    segment's bounds."""
    listing = run(["readelf", "-W", "-S", "-l", program]).stdout.decode()
    relro = re.search(r"^\s+GNU_RELRO\s+\S+\s+(\S+)\s+\S+\s+\S+\s+(\S+)", listing, re.M)
    start, size = (int(relro.group(1), 16), int(relro.group(2), 16)) if relro else (0, 0)
    writable = []
    for name, kind, address, size_field, flags in re.findall(
            r"^\s*\[\s*\d+\]\s+(\S+)\s+(\S+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*)",
            listing, re.M):
        address, length = int(address, 16), int(size_field, 16)
        # A TLS section without bits is the template of each thread's block, not memory.
        if "W" not in flags or "A" not in flags or (kind == "NOBITS" and "T" in flags):
            continue
        if not (start <= address and address + length <= start + size):
            writable.append(name)
    return writable, (start, size)


def read_only_at_run_time(program, relro):
    """Whether the running program's memory maps show its RELRO range without write access,
    read while it waits for its first value."""
    start, size = relro
    process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=ENV)
    try:
        process.stdout.read(1)
        maps = open(f"/proc/{process.pid}/maps").read()
    finally:
        process.communicate(INPUT, timeout=TIMEOUT)
    covering = []
    for low, high, permissions in re.findall(r"^([0-9a-f]+)-([0-9a-f]+) (\S+)", maps, re.M):
        if int(low, 16) < start + size and int(high, 16) > start:
            covering.append(permissions)
    return covering


def header_owners(build, source_dir):
    """The packages, as dpkg names them, that hold the headers named in a build's dependency
    files, outside the sources, the build and utf8proc's source package, which is named
    itself: {package: [header, ...]}."""
    own = tuple(os.path.realpath(folder) + "/" for folder in (build, source_dir, fetched("utf8proc")) if folder)
    headers = set()
    for folder, _, names in os.walk(os.path.join(build, "CMakeFiles")):
        for name in names:
            if name.endswith(".o.d") or name.endswith(".obj.d"):
                rule = open(os.path.join(folder, name)).read()
                headers |= {os.path.realpath(path) for path in re.findall(r"(?:^|\s)(/[^\s\\:]+)", rule)}
    headers = sorted(path for path in headers if not path.startswith(own))
    answers = run(["dpkg-query", "-S"] + headers).stdout.decode().splitlines()
    owners = collections.defaultdict(list)
    held = set()
    for answer in answers:
        owner, _, path = answer.partition(": ")
        held.add(path)
        owners[owner].append(path)
    check(held == set(headers), f"{build}: a package for every header", [], sorted(set(headers) - held)[:5])
    return owners


def owned_by(owners, arch):
    """The packages of header_owners, as "name version", the target architecture's where the
    packages of several hold a header."""
    named = set()
    for owner in owners:
        choices = owner.split(", ")
        chosen = next((choice for choice in choices if choice.endswith(f":{arch}")), choices[0])
        named.add(run(["dpkg-query", "-W", "-f", "${Package} ${Version}", chosen]).stdout.decode())
    return named


# The flags that Debian 13 turns on by default, for each architecture that the release ships,
# where this compiler takes them.
DEBIAN_13_FLAGS = {"amd64": ["-fstack-clash-protection", "-fcf-protection"],
                   "i386": ["-fstack-clash-protection", "-fcf-protection"],
                   "arm64": ["-fstack-clash-protection", "-mbranch-protection=standard"],
                   "armhf": ["-fstack-clash-protection"]}
# What the objects' property notes say of the control-flow protection.
PROPERTY_NOTES = {"amd64": "x86 feature: IBT, SHSTK", "i386": "x86 feature: IBT, SHSTK",
                  "arm64": "AArch64 feature: BTI, PAC"}


class Release:
    """A release made under a work folder, and the checks of each of its files."""

    def __init__(self, source_dir, work, project_version):
        self.source_dir, self.work, self.project_version = source_dir, work, project_version
        self.version, self.snapshot = changelog_version(source_dir, project_version)
        version = self.version
        self.out = os.path.join(work, "packages")
        self.zip = os.path.join(self.out, f"element-entry-{version}-win32.zip")
        self.source = os.path.join(self.out, f"element-entry-{version}.tar.gz")
        self.sbom = os.path.join(self.out, f"element-entry-{version}.cdx.json")
        self.binaries = sorted([os.path.basename(self.zip)]
                            + [os.path.basename(self.deb(target)) for target in TARGETS]
                            + [os.path.basename(self.tarball(target)) for target in TARGETS])
        # What the unpacked source archive makes without the archive itself.
        self.remade = sorted(self.binaries + [os.path.basename(self.sbom)])
        self.names = sorted(self.remade + [os.path.basename(self.source)])

    def deb(self, target):
        return os.path.join(self.out, f"element-entry_{self.version}_{target.arch}.deb")

    def tarball(self, target):
        return os.path.join(self.out, f"element-entry-{self.version}-Linux-{target.uname}.tar.gz")

    def build(self, kind, target=None):
        """The build folder that tools/release.sh made a package in: kind linux, debian or
        windows, for the target's architecture."""
        name = kind if target is None or target.arch == TARGETS[0].arch else f"{kind}-{target.arch}"
        return os.path.join(self.work, "build", name, "build")

    def make(self):
        # What the output folder held before is the user's, and stays.
        os.makedirs(os.path.join(self.out, "the user's folder"))
        with open(os.path.join(self.out, "element-entry-0.9.0-win32.zip"), "w") as earlier:
            earlier.write("an earlier release")
        release(self.source_dir, self.out, os.path.join(self.work, "build"))
        names = sorted(os.listdir(self.out))
        expected = sorted(self.names + ["SHA256SUMS", "the user's folder", "element-entry-0.9.0-win32.zip"])
        check(names == expected, "the release's files, beside what was there", expected, names)

    def refusals(self):
        """In a clone with this script, committed, so that a fault cannot cost the sources: a
        change not committed is refused, unless the script is told to take it; a BUILD_DIR of
        the sources' own folder is refused with nothing deleted; and a failing step fails the
        release."""
        tree = os.path.join(self.work, "clone")
        clone(self.source_dir, tree)
        shutil.copy(os.path.join(self.source_dir, "tools", "release.sh"), os.path.join(tree, "tools"))
        subprocess.run(["git", "-c", "user.name=test", "-c", "user.email=test@example.org", "commit", "-qam",
                        "the script under test", "--allow-empty"], cwd=tree, check=True, timeout=TIMEOUT)
        with open(os.path.join(tree, "README.md"), "a") as readme:
            readme.write("a change not committed\n")
        refused = os.path.join(self.work, "refused")
        done = run(["bash", "tools/release.sh", refused, os.path.join(self.work, "refused-build")], cwd=tree)
        check(done.returncode != 0 and b"not committed" in done.stderr and not os.path.exists(refused),
              "a change not committed", "refused, on standard error, with nothing made",
              (done.returncode, done.stderr[-300:]))
        usage = open(os.path.join(tree, "tools", "release.sh")).read().split("set -euo")[0]
        check("--uncommitted" in usage and "refuses" in usage, "the script's usage",
              "the refusal and --uncommitted", usage)
        subprocess.run(["git", "checkout", "-q", "README.md"], cwd=tree, check=True, timeout=TIMEOUT)

        before = run(["git", "status", "--porcelain", "--ignored"], cwd=tree).stdout.decode()
        done = run(["bash", "tools/release.sh", refused, "."], cwd=tree)
        check(done.returncode != 0 and b"release.sh did not make it" in done.stderr,
              "a BUILD_DIR of the sources", "refused, on standard error", (done.returncode, done.stderr[-300:]))
        after = run(["git", "status", "--porcelain", "--ignored"], cwd=tree).stdout.decode()
        check(after == before, "the sources after a BUILD_DIR of .", before, after)

        # A dpkg-buildflags, first on PATH, that fails for one package of the nine alone: the
        # release fails, shows that package's log, and leaves its output folder as it was.
        fake = os.path.join(self.work, "failing-tools")
        os.makedirs(fake)
        real = shutil.which("dpkg-buildflags")
        with open(os.path.join(fake, "dpkg-buildflags"), "w") as tool:
            tool.write(f'#!/bin/sh\n[ "$DEB_HOST_ARCH" = armhf ] || exec {real} "$@"\n'
                       "echo 'dpkg-buildflags: broken for armhf' >&2\nexit 2\n")
        os.chmod(os.path.join(fake, "dpkg-buildflags"), 0o755)
        out = os.path.join(self.work, "failed")
        os.makedirs(out)
        done = run(["bash", "tools/release.sh", out, os.path.join(self.work, "failed-build")], cwd=tree,
                   env=dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"]),
                   timeout=RELEASE_TIMEOUT)
        stderr = done.stderr.decode(errors="replace")
        check(done.returncode != 0 and "dpkg-buildflags: broken for armhf" in stderr and "debian-armhf" in stderr,
              "the release with a failing dpkg-buildflags for armhf", "a failure that shows the armhf log",
              (done.returncode, stderr[-600:]))
        check(os.listdir(out) == [], "what the failed release left in its output folder", [], os.listdir(out))

    def unpacked(self, name):
        folder = os.path.join(self.work, "unpacked", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def deb_tree(self, target):
        """The .deb as dpkg-deb -x unpacks it, once for the cases that read it."""
        folder = os.path.join(self.work, "unpacked", f"deb-{target.arch}")
        if not os.path.isdir(folder):
            subprocess.run(["dpkg-deb", "-x", self.deb(target), self.unpacked(f"deb-{target.arch}")],
                           check=True)
        return folder

    def static_contents(self, target):
        """The packages whose code or headers went into a tarball's static program, as "name
        version": its libraries' and the headers' that its objects were compiled with."""
        return sorted(set(static_runtime(target)) | owned_by(header_owners(self.build("linux", target),
                                                                            self.source_dir), target.arch))

    def tarball_tree(self, target):
        """The tarball's top folder, unpacked once for the cases that read it."""
        folder = os.path.join(self.work, "unpacked", f"tarball-tree-{target.arch}")
        if not os.path.isdir(folder):
            with tarfile.open(self.tarball(target)) as archive:
                archive.extractall(self.unpacked(f"tarball-tree-{target.arch}"))
        return os.path.join(folder, f"element-entry-{self.version}-Linux-{target.uname}")

    def scanner(self, target):
        """The pause's scanner alone, for the target's processor, built with the release's
        utf8proc: the grapheme-break cases that no terminal can carry go to it."""
        build = os.path.join(self.work, "scanners", target.arch)
        program = os.path.join(build, "tests", "scan-events")
        if not os.path.exists(program):
            for command in (["cmake", "--preset", PRESETS[target.arch], "-B", build,
                             "-DELEMENT_ENTRY_UTF8PROC_SOURCE=" + fetched("utf8proc"),
                             "-DELEMENT_ENTRY_WINDOWS_TESTS=OFF", "-DELEMENT_ENTRY_RELEASE_TESTS=OFF"],
                            ["cmake", "--build", build, "--target", "scan-events"]):
                done = run(command, cwd=self.source_dir, timeout=RELEASE_TIMEOUT)
                check(done.returncode == 0, " ".join(command), "status 0",
                      (done.returncode, done.stdout[-1500:], done.stderr[-1500:]))
        return program

    def unicode(self, target, tree):
        """The program installed under tree (in bin/, with share/) takes every line of the
        pinned Unicode's grapheme-break cases as their rules say, at a pseudo-terminal (those
        that a terminal cannot carry by the scanner built with the same utf8proc), and the
        conjunct ka, virama, ssa, vowel sign i whole; its manual page names the utf8proc and
        the Unicode that it follows."""
        emulator = [shutil.which(target.qemu)] if target.qemu else []
        program = os.path.join(tree, "bin", "element-entry")
        cases = os.path.join(fetched("unicode-data"), "usr/share/unicode/auxiliary/GraphemeBreakTest.txt")
        scanner = self.scanner(target)
        rules = run(emulator + [scanner, "unicode"]).stdout.decode().strip()
        with open(cases, encoding="utf-8") as test_file:
            named = re.search(r"GraphemeBreakTest-(\S+)\.txt", test_file.readline())
        check(named and named.group(1) == rules, "the Unicode of the cases and of the rules built in",
              rules, named and named.group(1))
        with gzip.open(os.path.join(tree, "share", "man", "man1", "element-entry.1.gz")) as source:
            text = " ".join(source.read().decode().split())
        said = f"utf8proc {upstream_version('utf8proc')}, which follows Unicode {rules}."
        check(said in text, "the manual page's Unicode", said, text[text.find("Characters follow"):][:300])
        done = run([sys.executable, "-B", os.path.join(os.path.dirname(os.path.abspath(__file__)), "e2e.py"),
                    "graphemes", "posix"] + emulator + [program], timeout=RELEASE_TIMEOUT,
                   env=dict(os.environ, ELEMENT_ENTRY_GRAPHEME_BREAK_TEST=cases, ELEMENT_ENTRY_SCAN_EVENTS=scanner,
                            ELEMENT_ENTRY_REQUIRE_TOOLS="1"))
        output = done.stdout.decode(errors="replace")
        summary = output.rstrip().rsplit("\n", 1)[-1]
        failed = [line for line in output.splitlines() if line.startswith(("FAIL", "skip"))]
        first = output[output.find("FAIL"):][:600] if failed else ""
        check(done.returncode == 0 and "skipped" not in summary, f"Unicode {rules}'s grapheme-break cases",
              "every one passed", (summary, failed[:20], first, done.stderr[-500:]))
        run_grapheme_at_terminal(emulator + [program], CONJUNCT, len(CONJUNCT))
        return f"Unicode {rules}: {summary}; the conjunct whole"

    def unicode_documented(self):
        """doc/pause.md names the utf8proc that the release builds in and the Unicode it follows,
        as the native scanner built with it reports."""
        rules = run([self.scanner(TARGETS[0]), "unicode"]).stdout.decode().strip()
        with open(os.path.join(self.source_dir, "doc", "pause.md")) as doc:
            text = " ".join(doc.read().split())
        for said in (f"utf8proc {upstream_version('utf8proc')}", f"Unicode {rules.removesuffix('.0')}"):
            check(said in text, "doc/pause.md's Unicode for the release", said,
                  text[text.find("Characters follow"):][:400])

    def from_source(self):
        """The source archive, unpacked where no git can reach it, makes the same binary
        packages with tools/release.sh and no variable set, and given the archive, the same
        release, bill of materials and SHA256SUMS too; there, with git installed, the release
        tests skip and say why."""
        top = f"element-entry-{self.version}"
        folder = self.unpacked("source")
        with tarfile.open(self.source) as archive:
            members = archive.getmembers()
            tops = {member.name.split("/")[0] for member in members}
            check(tops == {top}, "the source archive's top folder", {top}, tops)
            owners = {(member.uid, member.gid) for member in members}
            check(owners == {(0, 0)}, "the source archive's owners", {(0, 0)}, owners)
            archive.extractall(folder)
        tree = os.path.join(folder, top)
        for needed in ("CMakeLists.txt", "CMakePresets.json", "LICENSE", "tools/release.sh", "src/main.cpp"):
            check(os.path.isfile(os.path.join(tree, needed)), "the source archive's files", needed,
                  sorted(os.listdir(tree)))
        check(not os.path.exists(os.path.join(tree, ".git")), "no git in the source archive", "no .git", ".git")
        commit = source_commit(self.source_dir)
        carried = open(os.path.join(tree, ".source-commit")).read()
        check(carried == commit, "the source archive's .source-commit", commit, carried)
        out = os.path.join(self.work, "from-source")
        env = {key: value for key, value in os.environ.items() if key != "SOURCE_DATE_EPOCH"}
        env["GIT_DIR"] = os.path.join(self.work, "no-git-here")
        release(tree, out, os.path.join(self.work, "from-source-build"), env=env)
        made = sorted(name for name in os.listdir(out) if name != "SHA256SUMS")
        check(made == self.remade, "the packages made from the source archive", self.remade, made)
        # Without the archive, its bill of materials cannot list it.
        _, differ, errors = filecmp.cmpfiles(self.out, out, self.binaries, shallow=False)
        check(not differ and not errors, "the packages made from the source archive",
              "the same bytes as the release's", differ + errors)
        # Given the archive, the whole release, its bill of materials and SHA256SUMS too.
        whole = os.path.join(self.work, "from-source-whole")
        release(tree, whole, os.path.join(self.work, "from-source-build"), env=env,
                flags=["--source-archive", self.source])
        made = sorted(os.listdir(whole))
        check(made == sorted(self.names + ["SHA256SUMS"]), "the release made from the source archive with it",
              sorted(self.names + ["SHA256SUMS"]), made)
        _, differ, errors = filecmp.cmpfiles(self.out, whole, made, shallow=False)
        check(not differ and not errors, "the release made from the source archive with it",
              "the same bytes as the release's", differ + errors)
        done = run([sys.executable, "-B", os.path.abspath(__file__), "packages", tree,
                    os.path.join(self.work, "from-source-tests"), self.project_version],
                   env={key: value for key, value in os.environ.items() if key != "ELEMENT_ENTRY_REQUIRE_RELEASE"})
        check(done.returncode == 77 and b"which " + tree.encode() + b" is not (an unpacked" in done.stdout,
              "the release tests in the unpacked source archive", "skipped, saying why",
              (done.returncode, done.stdout[-300:], done.stderr[-300:]))

    def fresh_root(self, suite):
        """Makes a fresh root of suite with apt, man and the release's .debs in its /tmp;
        skipped where mmdebstrap or the network is missing, unless the release is required."""
        if shutil.which("mmdebstrap") is None or os.geteuid() != 0:
            unable("a fresh root needs root and mmdebstrap (Debian: mmdebstrap)")
        try:
            urllib.request.urlopen(f"{MIRROR}/dists/{suite}/InRelease", timeout=30).close()
        except OSError as error:
            unable(f"Debian's mirror cannot be reached: {error}")
        root = os.path.join(self.work, "roots", suite)
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(os.path.dirname(root), exist_ok=True)
        sources = [f"deb {MIRROR} {suite} main", f"deb {MIRROR} {suite}-updates main",
                   f"deb {MIRROR}-security {suite}-security main"]
        done = run(["mmdebstrap", "--variant=apt", "--quiet", "--include=man-db",
                    "--architectures=" + ",".join(target.arch for target in TARGETS), suite, root] + sources,
                   timeout=ROOT_TIMEOUT)
        check(done.returncode == 0, f"mmdebstrap {suite}", "status 0", (done.returncode, done.stderr[-1500:]))
        shutil.copy("/etc/hosts", os.path.join(root, "etc", "hosts"))
        for target in TARGETS:
            shutil.copy(self.deb(target), os.path.join(root, "tmp"))
        self.in_root(root, APT + ["update"])
        return root

    def in_root(self, root, command, **kwargs):
        done = run(["chroot", root] + IN_ROOT_ENV + command, timeout=ROOT_TIMEOUT, **kwargs)
        check(done.returncode == 0, " ".join(command), "status 0",
              (done.returncode, done.stdout[-1500:], done.stderr[-1500:]))
        return done.stdout.decode(errors="replace")

    def installs(self, suite, target):
        """Installs the .deb with apt, as its user would, in the suite's fresh root; runs the
        x86 ones there, with piped input, and shows their manual page."""
        root = os.path.join(self.work, "roots", suite)
        check(os.path.isdir(os.path.join(root, "tmp")), f"the {suite} root", "made", "not made: see above")
        self.in_root(root, ["dpkg", "--purge", "element-entry"])
        self.in_root(root, APT + ["install", "/tmp/" + os.path.basename(self.deb(target))])
        status = self.in_root(root, ["dpkg-query", "-W", "-f", "${Status} ${Version}", f"element-entry:{target.arch}"])
        check(status == f"install ok installed {self.version}", "dpkg's record", "installed", status)
        if target.arch in RUN_IN_ROOT:
            check_run(["chroot", root] + IN_ROOT_ENV + ["element-entry"], "posix")
            page = self.in_root(root, ["env", "MANWIDTH=80", "man", "-P", "cat", "element-entry"])
            check("SYNOPSIS" in page and f"element-entry {self.version}" in page, "man element-entry",
                  "the manual page", page[:400])

    def checksums(self):
        done = run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.out)
        check(done.returncode == 0, "sha256sum -c SHA256SUMS", "all OK", done.stdout + done.stderr)
        listed = sorted(line.split()[1] for line in open(os.path.join(self.out, "SHA256SUMS")))
        check(listed == self.names, "files in SHA256SUMS", self.names, listed)

    def deb_fields(self, target):
        deb = self.deb(target)
        fields = run(["dpkg-deb", "-f", deb]).stdout.decode()
        for field, pattern in [("Package", "element-entry"), ("Version", re.escape(self.version)),
                               ("Architecture", target.arch), ("Section", "utils"), ("Priority", "optional"),
                               ("Maintainer", re.escape(CONTACT)),
                               ("Depends", r"libc6 \(>= [^)]+\)(, libgcc-s1 \(>= [^)]+\))?, "
                                           r"libstdc\+\+6 \(>= [^)]+\)")]:
            value = re.search(rf"^{field}: (.*)$", fields, re.M)
            check(value and re.fullmatch(pattern, value.group(1)), f"the {field} field", pattern,
                  value and value.group(1))
        # Every source package whose code is built into the program, with its version: utf8proc's.
        built = "{} (= {})".format(*pinned("utf8proc"))
        value = re.search(r"^Static-Built-Using: (.*)$", fields, re.M)
        check(value and value.group(1) == built, "the Static-Built-Using field", built, value and value.group(1))
        description = re.search(r"^Description: (.*)\n((?: .*\n?)+)", fields, re.M)
        check(description and description.group(1).strip(), "a synopsis", "one line", fields)
        check(len(description.group(2).split("\n")) > 1, "an extended description", "lines", fields)
        # As dpkg-gencontrol counts it: a KiB, rounded up, for each file, and one for each
        # directory, the top one too.
        listing = [line.split() for line in run(["dpkg-deb", "-c", deb]).stdout.decode().splitlines()]
        size = sum(math.ceil(int(entry[2]) / 1024) if entry[0][0] in "-l" else 1 for entry in listing)
        size += 0 if any(entry[-1] == "./" for entry in listing) else 1
        installed = re.search(r"^Installed-Size: (\d+)$", fields, re.M)
        check(installed and int(installed.group(1)) == size, "Installed-Size", size,
              installed and installed.group(1))

    def deb_contents(self, target):
        listing = run(["dpkg-deb", "-c", self.deb(target)]).stdout.decode().splitlines()
        files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
        expected = sorted(["./" + name for name in INSTALLED] + ["./usr/share/doc/element-entry/copyright",
                                                                   "./usr/share/doc/element-entry/changelog.gz"])
        check(files == expected, "the package's files", expected, files)
        owners = {line.split()[1] for line in listing}
        check(owners == {"root/root"}, "owners", {"root/root"}, owners)
        tree = self.deb_tree(target)
        copyright_text = open(os.path.join(tree, "usr/share/doc/element-entry/copyright")).read()
        check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                        "copyright-format/1.0/") and "License: Expat" in copyright_text,
              "a machine-readable copyright file", "Format: ... License: Expat", copyright_text[:300])
        # Linked dynamically, it embeds utf8proc alone, built from its source package, and names it.
        check_notices(copyright_text, [" ".join(pinned("utf8proc"))], self.version, [], exact=True)
        header = elf_header(os.path.join(tree, "usr/bin/element-entry"))
        check(re.search(rf"Machine:\s+{re.escape(target.machine)}\n", header), "the program's machine",
              target.machine, re.search(r"Machine:.*", header).group(0))

    def deb_lintian(self, target):
        done = run(["lintian", "-I", "-E", "--pedantic", "--tag-display-limit", "0", self.deb(target)])
        check(done.returncode == 0, "lintian's status", 0, (done.returncode, done.stdout, done.stderr))
        tags = [line for line in done.stdout.decode().splitlines() if re.match(r"[A-Z]: ", line)]
        # Debian 12's lintian does not know the field yet.
        known = open(LINTIAN_FIELDS).read().split() if os.path.isfile(LINTIAN_FIELDS) else []
        allowed = ALLOWED_LINTIAN_TAGS | ({"unknown-field Static-Built-Using"} if "Static-Built-Using" not in known
                                          else set())
        unexpected = [tag for tag in tags if tag.split()[2] not in allowed and " ".join(tag.split()[2:4]) not in allowed]
        check(not unexpected, "lintian's tags, pedantic", [], unexpected)
        return "; ".join(tags) or "no tag"

    def deb_hardening(self, target):
        program = os.path.join(self.deb_tree(target), "usr/bin/element-entry")
        found = hardening(program)
        check(all(found.values()), "hardening in the program", {key: True for key in found}, found)
        sections = section_names(program)
        stripped = {".comment", ".note", ".symtab", ".debug_info"} & sections
        check(not stripped, "sections that dh_strip removes", set(), stripped)
        self.compile_flags(self.build("debian", target), target.arch, [])
        # Debian's own check agrees.
        report = run(["hardening-check", program]).stdout.decode()
        for line in ("Position Independent Executable: yes", "Stack protected: yes", "Read-only relocations: yes",
                     "Immediate binding: yes"):
            check(line in report, "hardening-check", line, report)

    def deb_nostrip(self):
        # DEB_BUILD_OPTIONS=nostrip keeps the program as built, and its debug information
        # shows that Debian's flags were the only optimisation flags, utf8proc's C too.
        # Made without the project's contact, it says so, and its packages name none.
        out = os.path.join(self.work, "nostrip")
        env = {key: value for key, value in os.environ.items() if key != "ELEMENT_ENTRY_CONTACT"}
        done = release(self.source_dir, out, os.path.join(self.work, "nostrip-build"),
                       env=dict(env, DEB_BUILD_OPTIONS="nostrip"))
        check(b"no ELEMENT_ENTRY_CONTACT given" in done.stderr, "a release made without the project's contact",
              "says so", done.stderr[-600:])
        for target in TARGETS:
            folder = self.unpacked(f"nostrip-{target.arch}")
            subprocess.run(["dpkg-deb", "-x", os.path.join(out, os.path.basename(self.deb(target))), folder],
                           check=True)
            program = os.path.join(folder, "usr/bin/element-entry")
            fields = run(["dpkg-deb", "-f", os.path.join(out, os.path.basename(self.deb(target)))]).stdout.decode()
            licence = open(os.path.join(folder, "usr/share/doc/element-entry/copyright")).read().split("\n\n")[0]
            check(CONTACT not in fields and "Upstream-Contact" not in licence,
                  f"{target.arch}: the packages of a release without the project's contact",
                  "no contact named", (fields, licence[:300]))
            check(".debug_info" in section_names(program), f"{target.arch}: debug information kept",
                  ".debug_info", sorted(section_names(program)))
            dump = run(["readelf", "--debug-dump=info", program], timeout=TIMEOUT).stdout.decode(errors="replace")
            producers = set(re.findall(r"DW_AT_producer\s*:.*?:\s*(GNU C(?:\+\+)?\d* .*)", dump))
            ours = [producer for producer in producers if "-std=" in producer]
            check(ours, f"{target.arch}: the compiler's record of its flags", "DW_AT_producer",
                  sorted(producers)[:3])
            languages = sorted({producer.split()[1] for producer in ours})
            check(any(language.startswith("C++") for language in languages) and "C99" in languages,
                  f"{target.arch}: the languages compiled", "C++ and utf8proc's C99", languages)
            for producer in ours:
                check("-O2" in producer and not re.search(r"-O[s3]\b", producer),
                      f"{target.arch}: optimisation flags", "Debian's -O2 alone", producer)

    def deb_runs(self):
        target = TARGETS[0]
        folder = self.deb_tree(target)
        check_run([os.path.join(folder, "usr/bin/element-entry")], "posix")
        text = manual_page_renders(os.path.join(folder, "usr/share/man/man1/element-entry.1.gz"))
        check(f"element-entry {self.version}" in text, "the version in the page's footer",
              f"element-entry {self.version}", text[-300:])

    def tarball_runs(self, target):
        folder = self.unpacked(f"tarball-{target.arch}")
        with tarfile.open(self.tarball(target)) as archive:
            archive.extractall(folder)
        top = os.path.join(folder, f"element-entry-{self.version}-Linux-{target.uname}")
        program = os.path.join(top, "bin", "element-entry")
        header = elf_header(program)
        check("INTERP" not in header, "a static program", "no dynamic loader", "an INTERP program header")
        check(re.search(rf"Machine:\s+{re.escape(target.machine)}\n", header), "the program's machine",
              target.machine, re.search(r"Machine:.*", header).group(0))
        check_run(([shutil.which(target.qemu)] if target.qemu else []) + [program], "posix")
        manual_page_renders(os.path.join(top, "share/man/man1/element-entry.1.gz"))
        licence = open(os.path.join(top, "share/doc/element-entry/copyright")).read()
        check("Permission is hereby granted" in licence, "the licence", "the MIT licence", licence[:200])
        check_notices(licence, static_runtime(target), self.version, GCC_LICENCES + GLIBC_LICENCES)
        cross = re.findall(r"^ ?- (libc6-dev-\S+-cross \S+)", licence, re.M)
        check(not cross, "the C library that the notices name", current_libc(), cross)

    def tarball_hardening(self, target):
        """The static program is hardened as far as a static program can be: its link map
        shows its own code calling the stack protector's check, its program headers have
        RELRO, and its code, the scanner's library and utf8proc were compiled with the stack
        protector and _FORTIFY_SOURCE, which leaves no trace where the compiler proves every
        call that could be checked safe (as lintian's hardening-no-fortify-functions says)."""
        folder = self.unpacked(f"hardened-{target.arch}")
        with tarfile.open(self.tarball(target)) as archive:
            archive.extractall(folder)
        program = os.path.join(folder, f"element-entry-{self.version}-Linux-{target.uname}", "bin", "element-entry")
        check("GNU_RELRO" in elf_header(program), "RELRO", "a GNU_RELRO program header", elf_header(program)[-600:])
        name = "linux" if target.arch == TARGETS[0].arch else f"linux-{target.arch}"
        build = os.path.join(self.work, "build", name, "build")
        link_map = open(os.path.join(build, "element-entry.map")).read()
        called = set(re.findall(r"^\s+(?:CMakeFiles/element-entry\.dir/\S+\.o|libinput-event\.a\(\S+\.o\)) "
                                r"\((__\w+_chk\w*)\)$", link_map, re.M))
        # On i386 the stack protector calls a local alias of the function.
        protector = {"__stack_chk_fail", "__stack_chk_fail_local"}
        check(called & protector, "the checks that the program's code calls", "__stack_chk_fail", sorted(called))
        self.compile_flags(build, target.arch, ["-fstack-protector-strong", "-D_FORTIFY_SOURCE=2"])

    def tarball_relro(self, target):
        """Full RELRO: all that stays writable once the static program has started is its
        data, its zeroed data and the C library's own sections; on this machine's own
        processor, the running program's maps show the RELRO range read-only."""
        folder = self.unpacked(f"relro-{target.arch}")
        with tarfile.open(self.tarball(target)) as archive:
            archive.extractall(folder)
        program = os.path.join(folder, f"element-entry-{self.version}-Linux-{target.uname}", "bin", "element-entry")
        writable, relro = writable_after_start(program)
        unexpected = [name for name in writable if name not in WRITABLE and not LIBC_SECTION.fullmatch(name)]
        check(not unexpected, "sections writable after start", ".data, .bss and __libc_*", writable)
        if target.qemu is None:
            covering = read_only_at_run_time(program, relro)
            check(covering and all("w" not in permissions for permissions in covering),
                  "the RELRO range while the program runs", "read-only", covering)
        return "writable: " + " ".join(writable)

    def compile_flags(self, build, arch, expected):
        """The build's targets, utf8proc's too, were compiled with the expected flags and
        Debian 13's defaults for the architecture, and its objects say so in their property
        notes."""
        for library in ("element-entry", "input-event", "utf8proc"):
            flags = open(os.path.join(build, "CMakeFiles", f"{library}.dir", "flags.make")).read()
            for flag in expected + DEBIAN_13_FLAGS[arch]:
                check(re.search(rf"(^|\s){re.escape(flag)}(\s|$)", flags, re.M), f"{library}'s compile flags", flag,
                      flags[-400:])
        if arch in PROPERTY_NOTES:
            note = run(["readelf", "-n", os.path.join(build, "CMakeFiles", "element-entry.dir", "src",
                                                      "main.cpp.o")]).stdout.decode()
            check(PROPERTY_NOTES[arch] in note, "main.cpp.o's property note", PROPERTY_NOTES[arch], note[-300:])

    def headers(self, target):
        """The tarball's and the .deb's objects were compiled against the headers of the C
        library that they link, the target architecture's multiarch libc6-dev, not the cross
        toolchain's copy; the tarball's notices name every package whose headers went in."""
        for kind in ("linux", "debian"):
            owners = header_owners(self.build(kind, target), self.source_dir)
            cross = sorted(owner for owner in owners if re.match(r"libc6-dev-\S+-cross", owner))
            check(not cross, f"{kind}: the packages of the C library's headers", f"libc6-dev:{target.arch}",
                  {owner: owners[owner][:3] for owner in cross})
            check(any(f"libc6-dev:{target.arch}" in owner.split(", ") for owner in owners),
                  f"{kind}: the C library's headers", f"libc6-dev:{target.arch}", sorted(owners))
            if kind == "debian":
                # The link again, as the build made it, tracing the files that it reads.
                build = self.build(kind, target)
                command = open(os.path.join(build, "CMakeFiles", "element-entry.dir", "link.txt")).read().strip()
                traced = run(["sh", "-c", command + " -Wl,-t -o " + os.path.join(self.work, f"relinked-{target.arch}")],
                             cwd=build)
                check(traced.returncode == 0, f"{kind}: the link again", "status 0", traced.stderr[-500:])
                inputs = sorted({os.path.realpath(path) for path in re.findall(r"^(/\S+\.(?:a|o))$",
                                                                              traced.stdout.decode(), re.M)})
                linked = run(["dpkg-query", "-S"] + inputs).stdout.decode()
                cross = sorted(set(re.findall(r"^(libc6-dev-\S+-cross): ", linked, re.M)))
                check(inputs and not cross, f"{kind}: the packages of the start-up files and static libraries linked",
                      f"libc6-dev:{target.arch}", linked)
            if kind == "linux":
                named = owned_by(owners, target.arch)
                licence = open(os.path.join(self.build(kind, target), "doc", "copyright")).read()
                listed = set(re.findall(r"^ ?- (\S+ \S+), from the source package", licence, re.M))
                check(named <= listed, "the packages whose headers the notices name", sorted(named), sorted(listed))

    def zip_hardening(self):
        """The .exe was compiled with the stack protector and _FORTIFY_SOURCE, and its link map
        shows its code calling the protector's check, from MinGW-w64's libssp, linked in."""
        build = self.build("windows")
        link_map = open(os.path.join(build, "element-entry.map")).read()
        check(re.search(r"^\s+CMakeFiles/element-entry\.dir/objects\.a\(main\.cpp\.obj\) \(__stack_chk_fail\)$",
                        link_map, re.M), "the checks that the program's code calls", "__stack_chk_fail", link_map[:300])
        check(re.search(r"^\S*/libssp\.a\(ssp\.o\)$", link_map, re.M), "the stack protector's library",
              "libssp.a, linked in", re.findall(r".*libssp.*", link_map)[:3])
        flags = open(os.path.join(build, "CMakeFiles", "element-entry.dir", "flags.make")).read()
        for flag in ("-fstack-protector-strong", "-D_FORTIFY_SOURCE=2"):
            check(flag in flags, "the .exe's compile flags", flag, flags[-400:])

    def copyright_files(self):
        """Every copyright file that the release ships parses as Debian's machine-readable
        format, strictly, with a Files paragraph for the project's own files and one for each
        library built into the program, and the text of every licence that they name."""
        from debian import copyright as dep5
        files = [(os.path.basename(self.deb(target)),
                  os.path.join(self.deb_tree(target), "usr/share/doc/element-entry/copyright")) for target in TARGETS]
        for target in TARGETS:
            folder = self.unpacked(f"copyright-{target.arch}")
            with tarfile.open(self.tarball(target)) as archive:
                archive.extractall(folder)
            files.append((os.path.basename(self.tarball(target)),
                          os.path.join(folder, f"element-entry-{self.version}-Linux-{target.uname}",
                                       "share/doc/element-entry/copyright")))
        embedded = {os.path.basename(self.deb(target)): [" ".join(pinned("utf8proc"))] for target in TARGETS}
        embedded.update({os.path.basename(self.tarball(target)): self.static_contents(target) for target in TARGETS})
        for name, path in files:
            try:
                with open(path) as text:
                    parsed = dep5.Copyright(text, strict=True)
            except (ValueError, dep5.Error) as error:
                raise Failure(f"{name}: the copyright file does not parse as DEP-5: {error}")
            contact = parsed.header.upstream_contact
            check(list(contact or []) == [CONTACT], f"{name}: the copyright file's Upstream-Contact", [CONTACT],
                  contact)
            paragraphs = {paragraph.files: paragraph for paragraph in parsed.all_files_paragraphs()}
            expected = [("*",)] + [(f"embedded/{package.split()[0]}/*",) for package in embedded[name]]
            check(sorted(paragraphs) == sorted(expected), f"{name}: the copyright file's Files paragraphs",
                  sorted(expected), sorted(paragraphs))
            check(paragraphs[("*",)].license.synopsis == "Expat", f"{name}: the licence of its own files", "Expat",
                  paragraphs[("*",)].license.synopsis)
            # Each licence that a Files paragraph names has its text there or in a paragraph of its own.
            texts = {paragraph.license.synopsis for paragraph in parsed.all_paragraphs()
                     if paragraph.license and paragraph.license.text.strip()}
            for files, paragraph in paragraphs.items():
                check(paragraph.copyright and paragraph.copyright.strip(), f"{name}: {files[0]}'s Copyright",
                      "holders", paragraph.copyright)
                for term in paragraph.license.synopsis.split(" and "):
                    check(term in texts, f"{name}: the text of {term}, which {files[0]} names",
                          "a License paragraph with its text", sorted(texts))

    def version_of_changelog(self):
        """The version that every package carries is the one that the changelog asks for: the
        last release's, or while there are unreleased entries a snapshot that sorts after it
        and before the next, with those entries in the shipped changelog."""
        major, minor, patch = (int(part) for part in self.project_version.split("."))
        if self.snapshot:
            for relation, other in [("gt", self.project_version), ("lt", f"{major}.{minor}.{patch + 1}"),
                                    ("lt", f"{major}.{minor + 1}.0")]:
                done = run(["dpkg", "--compare-versions", self.version, relation, other])
                check(done.returncode == 0, f"dpkg --compare-versions {self.version} {relation} {other}", "true",
                      "false")
        for target in TARGETS:
            fields = run(["dpkg-deb", "-f", self.deb(target), "Version"]).stdout.decode().strip()
            check(fields == self.version, f"{target.arch}: the package's version", self.version, fields)
        with gzip.open(os.path.join(self.deb_tree(TARGETS[0]), "usr/share/doc/element-entry/changelog.gz")) as log:
            shipped = log.read().decode()
        first = shipped.split("\n", 1)[0]
        check(first.startswith(f"element-entry ({self.version}) "), "the shipped changelog's first entry",
              self.version, first)
        signed = set(re.findall(r"^ -- (.*?)  ", shipped, re.M))
        check(signed == {CONTACT}, "who signs the shipped changelog's entries", {CONTACT}, signed)
        released = re.findall(r"^element-entry \(([^)]+)\) unstable;", shipped, re.M)
        markdown = re.findall(r"^## \[(\d[^]]*)\]", open(os.path.join(self.source_dir, "CHANGELOG.md")).read(), re.M)
        check(released == markdown, "the releases in the shipped changelog", markdown, released)
        return self.version

    def bill_of_materials(self):
        """The bill of materials validates against CycloneDX 1.5's schema, names each package
        with its SHA-256, the libraries built into its program as the notices' test finds
        them, and what each .deb depends on."""
        import jsonschema
        schema, store = cyclonedx_schema(self.work)
        document = json.load(open(self.sbom))
        validator = jsonschema.Draft7Validator(schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store))
        errors = [f"{'/'.join(map(str, error.absolute_path))}: {error.message}" for error in validator.iter_errors(document)]
        check(not errors, "the bill of materials against CycloneDX 1.5's schema", [], errors[:5])
        check(document["metadata"]["component"]["version"] == self.version, "the release's version",
              self.version, document["metadata"]["component"])
        components = {component["bom-ref"]: component for component in document["components"]}
        # A static program holds its libraries' code and its headers'.
        expected = {os.path.basename(self.zip): sorted(set(linked_packages(WINDOWS_CXX, WINDOWS_RUNTIME))
                                                       | owned_by(header_owners(self.build("windows"), self.source_dir),
                                                                  None))}
        for target in TARGETS:
            expected[os.path.basename(self.tarball(target))] = self.static_contents(target)
            # A .deb's program holds utf8proc's code, from its source package, and its headers',
            # which its copyright file leaves to the packages that it depends on.
            expected[os.path.basename(self.deb(target))] = sorted(
                {" ".join(pinned("utf8proc"))} | owned_by(header_owners(self.build("debian", target), self.source_dir),
                                                          target.arch))
        sums = dict(reversed(line.split()) for line in open(os.path.join(self.out, "SHA256SUMS")))
        for name, packages in expected.items():
            component = components.get(name)
            check(component, "the package's entry", name, sorted(components))
            check(component["version"] == self.version and component["hashes"] == [{"alg": "SHA-256",
                                                                                      "content": sums[name]}],
                  f"{name}: its version and SHA-256", (self.version, sums[name]), component)
            embedded = sorted(f"{library['name']} {library['version']}" for library in component.get("components", []))
            check(embedded == packages, f"{name}: the libraries built into it", packages, embedded)
            depends = [ref for entry in document["dependencies"] if entry["ref"] == name for ref in entry["dependsOn"]]
            if name.endswith(".deb"):
                # Each package that Depends names, with the range of versions that it allows,
                # and the licence of what the program takes from it, as its copyright file
                # grants it.
                field = run(["dpkg-deb", "-f", os.path.join(self.out, name), "Depends"]).stdout.decode().strip()
                needed = sorted(vers_range(relation) for relation in field.split(", "))
                named = sorted((components[ref]["name"], components[ref].get("version")) for ref in depends
                               if ref in components and ref.startswith(f"{name}:depends:"))
                check(named == needed, f"{name}: what it depends on, and which versions", needed, named)
                for ref in depends:
                    if ref.startswith(f"{name}:depends:"):
                        library = components[ref]
                        licences = library.get("licenses", [])
                        check(len(licences) == 1 and "expression" in licences[0], f"{ref}: its licences",
                              "one SPDX expression", licences)
                        text = open(f"/usr/share/doc/{library['name']}/copyright", errors="replace").read()
                        check_spdx(licences[0]["expression"], text, ref)
            inside = {library["bom-ref"] for library in component.get("components", [])}
            check(inside <= set(depends), f"{name}: its libraries among its dependencies", sorted(inside), depends)
        check(os.path.basename(self.sbom) in sums, "SHA256SUMS", os.path.basename(self.sbom), sorted(sums))
        urls = [(library, library["purl"]) for component in document["components"]
                for library in [component] + component.get("components", []) if "purl" in library]
        check(urls, "the package URLs", "some", document["components"][:2])
        for library, url in urls:
            check_purl(url, library)

    def notices_of(self, name):
        """The notices that a package of the release carries for what is built into it."""
        path = os.path.join(self.out, name)
        if name.endswith(".zip"):
            top = name[:-len(".zip")]
            return zipfile.ZipFile(path).read(f"{top}/NOTICES.txt").decode().replace("\r\n", "\n")
        if name.endswith(".deb"):
            arch = re.search(r"_([a-z0-9]+)\.deb$", name).group(1)
            target = next(target for target in TARGETS if target.arch == arch)
            return open(os.path.join(self.deb_tree(target), "usr/share/doc/element-entry/copyright")).read()
        with tarfile.open(path) as archive:
            top = name[:-len(".tar.gz")]
            return archive.extractfile(f"{top}/share/doc/element-entry/copyright").read().decode()

    def build_of(self, name):
        """The build folder that made a package of the release."""
        if name.endswith(".zip"):
            return self.build("windows")
        for target in TARGETS:
            if name == os.path.basename(self.deb(target)):
                return self.build("debian", target)
            if name == os.path.basename(self.tarball(target)):
                return self.build("linux", target)
        raise Failure(f"no build made {name}")

    def bill_of_materials_spdx(self):
        """Each library that the bill of materials names carries one SPDX expression, valid
        against the SPDX licence list (Debian's python3-license-expression), each of whose
        licences its copyright file, as the package's notices carry it, grants; the source
        archive is listed with its SHA-256, and the generator in metadata.tools."""
        document = json.load(open(self.sbom))
        sums = dict(reversed(line.split()) for line in open(os.path.join(self.out, "SHA256SUMS")))
        seen = set()
        for component in document["components"]:
            libraries = component.get("components", [])
            if not libraries:
                continue
            name = component["bom-ref"]
            texts = copyright_files_in(self.notices_of(name))
            target = next((target for target in TARGETS if name == os.path.basename(self.deb(target))), None)
            if target:
                # A .deb leaves its headers' copyright files to the packages that it depends on;
                # the same processor's tarball carries them.
                texts = {**copyright_files_in(self.notices_of(os.path.basename(self.tarball(target)))), **texts}
            headers = header_owners(self.build_of(name), self.source_dir)
            for library in libraries:
                what = f"{name}: {library['name']}"
                licences = library.get("licenses", [])
                check(len(licences) == 1 and "expression" in licences[0], f"{what}: its licences",
                      "one SPDX expression", licences)
                text = texts.get(f"{library['name']} {library['version']}")
                check(text, f"{what}: its copyright file in the package's notices", "there", sorted(texts))
                # A header says its own licence in its SPDX line, which its copyright file may not.
                lines = [line for owner, paths in headers.items()
                         if library["name"] in (choice.split(":")[0] for choice in owner.split(", "))
                         for path in paths for line in open(path, errors="replace") if "SPDX-License-Identifier" in line]
                check_spdx(licences[0]["expression"], text + "".join(lines), what)
                seen.add(licences[0]["expression"])
        source = os.path.basename(self.source)
        listed = [component for component in document["components"] if component["bom-ref"] == source]
        check(listed and listed[0]["type"] == "file" and listed[0]["hashes"] == [{"alg": "SHA-256",
                                                                                  "content": sums[source]}],
              "the source archive in the bill of materials", (source, sums[source]), listed)
        tools = document["metadata"].get("tools", {}).get("components", [])
        check([tool.get("name") for tool in tools] == ["cmake/sbom.cmake"]
              and os.path.isfile(os.path.join(self.source_dir, "cmake", "sbom.cmake")),
              "the generator in metadata.tools", "cmake/sbom.cmake", tools)
        return "; ".join(sorted(seen))

    def zip_layout(self):
        top = f"element-entry-{self.version}-win32/"
        archive = zipfile.ZipFile(self.zip)
        names = sorted(name for name in archive.namelist() if not name.endswith("/"))
        expected = sorted(top + name for name in ("element-entry.exe", "README.txt", "LICENSE.txt", "NOTICES.txt"))
        check(names == expected, "the zip's files", expected, names)
        readme = " ".join(crlf_text(archive.read(top + "README.txt"), "README.txt").split())
        for needed in ("element-entry.exe", "certutil -hashfile", "Get-FileHash", "SHA256SUMS",
                       "command interpreter", f"element-entry-{self.version}-win32.zip"):
            check(needed in readme, "README.txt", needed, readme[:400])
        check("apt" not in readme and "cmake" not in readme, "a README for Windows users",
              "no build steps", readme[:400])
        licence = crlf_text(archive.read(top + "LICENSE.txt"), "LICENSE.txt")
        check("Permission is hereby granted" in licence, "LICENSE.txt", "the MIT licence", licence[:200])
        notices = crlf_text(archive.read(top + "NOTICES.txt"), "NOTICES.txt").replace("\r\n", "\n")
        check_notices(notices, linked_packages(WINDOWS_CXX, WINDOWS_RUNTIME), self.version, GCC_LICENCES)
        # No code under the LGPL is built into the program, so there is nothing to relink.
        check("lets you relink the program" not in " ".join(notices.split()), "NOTICES.txt",
              "no LGPL relink paragraph", notices[:600])

    def zip_exe(self):
        import pefile
        folder = self.unpacked("zip")
        zipfile.ZipFile(self.zip).extractall(folder)
        exe = os.path.join(folder, f"element-entry-{self.version}-win32", "element-entry.exe")
        pe = pefile.PE(exe)
        strings = {}
        for info in getattr(pe, "FileInfo", []):
            for entry in info:
                for table in getattr(entry, "StringTable", []):
                    strings.update((k.decode(), v.decode()) for k, v in table.entries.items())
        for key, value in [("FileVersion", self.version), ("ProductVersion", self.version),
                           ("ProductName", "element-entry"), ("OriginalFilename", "element-entry.exe"),
                           ("LegalCopyright", copyright_line(self.source_dir))]:
            check(strings.get(key) == value, f"the version resource's {key}", value, strings.get(key))
        check(strings.get("FileDescription"), "a FileDescription", "a text", strings)
        fixed = pe.VS_FIXEDFILEINFO[0]
        numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xffff, fixed.FileVersionLS >> 16,
                   fixed.FileVersionLS & 0xffff]
        # A snapshot's fourth number is 1, so that it comes after its release's 0.
        expected = [int(n) for n in self.project_version.split(".")] + [1 if self.snapshot else 0]
        check(numbers == expected, "FILEVERSION", expected, numbers)
        manifest = b""
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
                data = kind.directory.entries[0].directory.entries[0].data.struct
                manifest = pe.get_data(data.OffsetToData, data.Size)
        text = manifest.decode("utf-8", "replace").lower()
        check('requestedexecutionlevel level="asinvoker"' in text, "the manifest's execution level",
              "asInvoker", text)
        named = supported_os(self.source_dir)
        check(list(named) == SUPPORTED_WINDOWS, "the Windows versions that the manifest names",
              SUPPORTED_WINDOWS, list(named))
        embedded = re.findall(r'<supportedos id="\{([0-9a-f-]+)\}"', text)
        check(embedded == list(named.values()), "the embedded manifest's supportedOS entries",
              list(named.values()), embedded)
        subsystem = (pe.OPTIONAL_HEADER.MajorSubsystemVersion, pe.OPTIONAL_HEADER.MinorSubsystemVersion)
        check(subsystem == (6, 0), "the PE subsystem version", "6.0 (Vista)", "%d.%d" % subsystem)
        # The stack protector's library is linked in, and takes its guard from ADVAPI32.dll.
        dlls = sorted(entry.dll.decode() for entry in pe.DIRECTORY_ENTRY_IMPORT)
        expected = ["ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"]
        check(dlls == expected, "imported DLLs", expected, dlls)
        # VS_FF_PRERELEASE, in the version resource's flags, marks a snapshot.
        check(fixed.FileFlags == (0x2 if self.snapshot else 0), "the version resource's FileFlags",
              "VS_FF_PRERELEASE" if self.snapshot else 0, hex(fixed.FileFlags))
        check(pe.FILE_HEADER.TimeDateStamp == 0, "the PE header's time stamp", 0,
              pe.FILE_HEADER.TimeDateStamp)

        # Under Wine, in Italian, with a prefix and services of its own.
        wine = shutil.which("wine")
        env = dict(WINDOWS_ENV, WINEPREFIX=os.path.join(self.work, "wine-prefix"), WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=")
        server = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_server.sh")
        subprocess.run([server, "start", wine], env=env, check=True, timeout=TIMEOUT)
        try:
            check_run([wine, exe], "windows", env=env)
        finally:
            subprocess.run([server, "stop", wine], env=env, timeout=TIMEOUT)


def packages_cases(source_dir, work, version):
    made = Release(source_dir, work, version)
    shutil.rmtree(work, ignore_errors=True)
    yield f"tools/release.sh makes the {len(made.names) + 1} files", made.make
    yield ("tools/release.sh refuses changes not committed and a folder it did not make, and fails with a"
           " failing step", made.refusals)
    yield "SHA256SUMS", made.checksums
    yield "the version, against the changelog", made.version_of_changelog
    yield ("snapshots of a run of commits of one day, in order for dpkg",
           lambda: ordered_snapshots(source_dir, work, version))
    yield "the source archive, with no git and no variable set, makes the same packages", made.from_source
    yield ("the release workflow fails in a clone that git refuses, saying why, and in a tree with no git",
           lambda: unreadable_checkout(source_dir, work))
    yield ("made again elsewhere, at paths with blanks, varied as reprotest varies it, the same bytes",
           lambda: reproducible(made))
    yield "every copyright file parses as DEP-5", made.copyright_files
    yield "the sources pass reuse lint", lambda: reuse_lint(source_dir)
    yield "the bill of materials: schema, packages, libraries, dependencies", made.bill_of_materials
    yield ("the bill of materials in SPDX terms: valid expressions from the copyright files, the source archive,"
           " the generator", made.bill_of_materials_spdx)
    for target in TARGETS:
        for name, check_target in [("fields", made.deb_fields), ("contents", made.deb_contents),
                                   ("lintian, pedantic", made.deb_lintian),
                                   ("hardened and stripped", made.deb_hardening)]:
            yield f".deb {target.arch}: {name}", lambda check_target=check_target, target=target: check_target(target)
    yield f".deb {TARGETS[0].arch}: unpacked, runs, manual page", made.deb_runs
    yield ".deb: nostrip, and Debian's flags alone", made.deb_nostrip
    for target in TARGETS:
        where = f", under {target.qemu}" if target.qemu else ""
        yield (f"tarball {target.uname}: static, runs{where}, manual page",
               lambda target=target: made.tarball_runs(target))
        yield (f"tarball {target.uname}: stack protector, _FORTIFY_SOURCE, RELRO, Debian 13's flags",
               lambda target=target: made.tarball_hardening(target))
        yield (f"tarball {target.uname}: full RELRO, only data and the C library's sections writable",
               lambda target=target: made.tarball_relro(target))
        yield (f"tarball and .deb {target.arch}: the linked C library's headers, named",
               lambda target=target: made.headers(target))
    for target in TARGETS:
        where = f", under {target.qemu}" if target.qemu else ""
        yield (f".deb {target.arch}: every grapheme-break case, and a conjunct, at a pseudo-terminal{where}",
               lambda target=target: made.unicode(target, os.path.join(made.deb_tree(target), "usr")))
        yield (f"tarball {target.uname}: every grapheme-break case, and a conjunct, at a pseudo-terminal{where}",
               lambda target=target: made.unicode(target, made.tarball_tree(target)))
    yield "doc/pause.md: the Unicode that the release follows", made.unicode_documented
    for suite, label in SUITES:
        yield f"{label} ({suite}): a fresh root with apt and man", lambda suite=suite: made.fresh_root(suite) and None
        for target in TARGETS:
            yield (f"{label} ({suite}): .deb {target.arch} installs with apt"
                   + (", runs, manual page" if target.arch in RUN_IN_ROOT else ""),
                   lambda suite=suite, target=target: made.installs(suite, target))
    yield ".zip: layout", made.zip_layout
    yield ".zip: version resource, manifest, imports, under Wine", made.zip_exe
    yield ".zip: stack protector and _FORTIFY_SOURCE, libssp linked in", made.zip_hardening


# What the second build changes, beside its path, time, user and directory order.
VARIED_ENV = {"TZ": "GMT-14", "LC_ALL": "fr_CH.UTF-8", "LANG": "fr_CH.UTF-8", "LANGUAGE": "fr_CH:fr",
              "HOME": "/nonexistent/second-build"}
VARIED_UMASK = "077"


def clone(source_dir, folder):
    # No hard links: the second clone changes owner, which must not reach the source's files.
    subprocess.run(["git", "clone", "-q", "--no-hardlinks", source_dir, folder], check=True, timeout=TIMEOUT)


def as_another_user(folder, notes):
    """The command prefix that runs as nobody, with folder made theirs, or none."""
    if os.geteuid() != 0:
        notes.append("not root, so both builds are one user's")
        return []
    import pwd
    nobody = pwd.getpwnam("nobody")
    prefix = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups"]
    # Asked before the folder changes owner: git will not work in another user's checkout.
    if run(prefix + ["test", "-x", folder]).returncode != 0:
        notes.append(f"nobody cannot reach {folder}, so both builds are root's")
        return []
    subprocess.run(["chown", "-R", f"{nobody.pw_uid}:{nobody.pw_gid}", folder], check=True)
    notes.append("as nobody")
    return prefix


def shuffled_view(underlying, mount, notes):
    """Mounts underlying at mount with disorderfs, its directory entries in shuffled order;
    returns the command that unmounts it, or None where FUSE or disorderfs is missing."""
    unmount = shutil.which("fusermount3") or shutil.which("fusermount")
    if shutil.which("disorderfs") is None or unmount is None or not os.path.exists("/dev/fuse"):
        notes.append("directory order not shuffled: it needs disorderfs and FUSE (Debian: disorderfs fuse3)")
        return None
    os.makedirs(mount)
    done = run(["disorderfs", "--shuffle-dirents=yes", "--multi-user=yes", underlying, mount])
    if done.returncode != 0:
        notes.append("directory order not shuffled: disorderfs cannot mount here "
                     + done.stderr.decode(errors="replace").strip()[-200:])
        return None
    notes.append("on disorderfs, shuffled")
    return [unmount, "-u", mount]


def diffoscope_report(first, second, names):
    if shutil.which("diffoscope") is None:
        return "\n(diffoscope, from Debian's diffoscope-minimal, would show how they differ)"
    report = ""
    for name in names:
        done = run(["diffoscope", "--text", "-", os.path.join(first, name), os.path.join(second, name)],
                   timeout=600)
        report += "\n" + done.stdout.decode(errors="replace")[:4000]
    return report


def copy_of_tree(source_dir, folder):
    """A clone of source_dir with its changes not committed, and its files that git does not
    know of but does not ignore, so that it builds what source_dir builds."""
    clone(source_dir, folder)
    diff = run(["git", "-C", source_dir, "diff", "HEAD", "--binary"]).stdout
    if diff:
        subprocess.run(["git", "-C", folder, "apply", "--whitespace=nowarn", "-"], input=diff, check=True,
                       timeout=TIMEOUT)
    others = run(["git", "-C", source_dir, "ls-files", "-z", "--others", "--exclude-standard"]).stdout
    for name in filter(None, others.decode().split("\0")):
        os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
        shutil.copy2(os.path.join(source_dir, name), os.path.join(folder, name))


def reproducible(made):
    """Makes the release again in a copy of its sources and compares it with the first."""
    notes = []
    work = os.path.join(made.work, "reproducible")
    root = os.path.join(work, "second")
    underlying = os.path.join(root, "the files")
    # Blanks in the checkout's path and in its output and build folders' paths.
    mount = os.path.join(root, "some where", "else", "element entry")
    if os.path.ismount(mount):
        subprocess.run(["fusermount", "-u", mount])
    shutil.rmtree(work, ignore_errors=True)
    env = {key: value for key, value in ENV.items() if key != "SOURCE_DATE_EPOCH"}
    env["ELEMENT_ENTRY_CONTACT"] = CONTACT

    copy_of_tree(made.source_dir, underlying)
    names = sorted(made.names + ["SHA256SUMS"])
    if uncommitted(made.source_dir):
        # git makes the archive of changes not committed from a commit of the moment.
        notes.append("with changes not committed, so the source archive, the bill of materials that lists it"
                     " and SHA256SUMS are not compared")
        names = made.binaries
    # Scratch space that the second build's user may write to.
    scratch = os.path.join(root, "tmp")
    os.makedirs(scratch)
    user = as_another_user(root, notes)
    unmount = shuffled_view(underlying, mount, notes)
    second = mount if unmount else underlying
    varied = dict(env, TMPDIR=scratch, **VARIED_ENV)
    notes.append("building outside the checkout, at paths with blanks")
    notes.append(f"umask {VARIED_UMASK}, " + ", ".join(f"{key}={value}" for key, value in VARIED_ENV.items()))
    try:
        # Its output and build folders lie outside the checkout, where the first's are inside.
        elsewhere = os.path.join(root, "outside the checkout")
        release(second, os.path.join(elsewhere, "the packages"), os.path.join(elsewhere, "the builds"),
                env=varied, wrapper=user + ["sh", "-c", f'umask {VARIED_UMASK} && exec "$@"', "sh"])
        outputs = [made.out, os.path.join(elsewhere, "the packages")]
        listed = sorted(os.listdir(outputs[1]))
        check(listed == sorted(made.names + ["SHA256SUMS"]), "the same files", sorted(made.names + ["SHA256SUMS"]),
              listed)
        _, differ, errors = filecmp.cmpfiles(outputs[0], outputs[1], names, shallow=False)
        if differ or errors:
            raise Failure("files that differ between the two builds: " + " ".join(differ + errors)
                          + " (the second " + "; ".join(notes) + ")" + diffoscope_report(*outputs, differ))
    finally:
        if unmount:
            subprocess.run(unmount)
    return "the second " + "; ".join(notes)


def reuse_lint(source_dir):
    """Every file of the sources says its licence and copyright as the REUSE specification
    asks, by its own header or in .reuse/dep5, and the licence's text is in LICENSES/."""
    done = run(["reuse", "--root", source_dir, "lint"])
    check(done.returncode == 0, "reuse lint", "compliant", done.stdout.decode(errors="replace")[-1500:])
    return done.stdout.decode(errors="replace").strip().splitlines()[-1]


def release_workflow(checkout, env):
    """Configures checkout as the release workflow does and runs its release.packages through
    the workflow's test preset: the configure step's output, ctest's status and output."""
    configured = run(["cmake", "--preset", "native"], cwd=checkout, env=env, timeout=600)
    check(configured.returncode == 0, f"cmake --preset native in {checkout}", "status 0",
          (configured.returncode, configured.stderr[-600:]))
    tested = run(["ctest", "--preset", "release", "-R", "^release[.]packages$"], cwd=checkout, env=env,
                 timeout=RELEASE_TIMEOUT)
    return (configured.stdout + configured.stderr).decode(errors="replace"), tested.returncode, \
        tested.stdout.decode(errors="replace")


def unreadable_checkout(source_dir, work):
    """In a clone that another user owns, which git refuses to root, the release workflow
    fails, saying what git said and how to allow the checkout; so it does in a tree with no
    git, where its tests cannot run either."""
    if os.geteuid() != 0:
        unable("a checkout that git refuses needs root, to give it to another user")
    import pwd
    nobody = pwd.getpwnam("nobody")
    folder = os.path.join(work, "another user's")
    shutil.rmtree(folder, ignore_errors=True)
    tree = os.path.join(folder, "clone")
    copy_of_tree(source_dir, tree)
    # Without the test's own requirement, and without a safe.directory of this machine's.
    config = os.path.join(folder, "gitconfig")
    open(config, "w").close()
    env = {key: value for key, value in os.environ.items() if key != "ELEMENT_ENTRY_REQUIRE_RELEASE"}
    env.update(GIT_CONFIG_GLOBAL=config, GIT_CONFIG_NOSYSTEM="1")
    bare = os.path.join(folder, "no git")
    shutil.copytree(tree, bare, ignore=shutil.ignore_patterns(".git"))
    subprocess.run(["chown", "-R", f"{nobody.pw_uid}:{nobody.pw_gid}", tree], check=True)
    refused = run(["git", "-C", tree, "rev-parse", "--show-toplevel"], env=env).stderr.decode(errors="replace")
    check("dubious ownership" in refused, "git in another user's clone", "dubious ownership", refused)

    configured, status, output = release_workflow(tree, env)
    check("dubious ownership" in configured, "the configure step's warning", "what git said", configured[-800:])
    for needed in ("dubious ownership", f"safe.directory {tree}"):
        check(status != 0 and needed in output, "the release workflow's tests in another user's clone",
              f"a failure that says {needed!r}", (status, output[-1200:]))
    _, status, output = release_workflow(bare, env)
    check(status != 0 and "a git checkout" in output, "the release workflow's tests in a tree with no git",
          "a failure that says it needs a git checkout", (status, output[-1200:]))


# What a plain ctest runs must be what a build root can: none of the release checks, the
# stress runs, the Windows program, or the rebuilds with warnings as errors.
NOT_FOR_A_BUILD_ROOT = re.compile(r"release\.|stress\.|e2e\.stress$|fuzz\.scanner$|windows-x86$|build\.c\+\+")
# What a plain install holds, and nothing else: no copyright file or changelog of the
# project's own, which a distribution's tools write.
INSTALLED = ["usr/bin/element-entry", "usr/share/doc/element-entry/CHANGELOG.md",
             "usr/share/doc/element-entry/README.md", "usr/share/doc/element-entry/pause.md",
             "usr/share/man/man1/element-entry.1.gz"]


class Distribution:
    """The sources as a distribution builds them: the tree without git, as the source archive
    holds it, configured with the defaults and Debian's flags, built, tested and installed as
    nobody, without a network."""

    def __init__(self, source_dir, work):
        import pwd
        nobody = pwd.getpwnam("nobody")
        self.work, self.tree = work, os.path.join(work, "element-entry")
        self.build, self.stage = os.path.join(work, "build"), os.path.join(work, "stage")
        self.prefix = ["unshare", "--net", "setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                       "--clear-groups", "env", "-i", "PATH=/usr/sbin:/usr/bin:/sbin:/bin", f"HOME={work}/home",
                       "LC_ALL=C.UTF-8"]
        shutil.rmtree(work, ignore_errors=True)
        copy_of_tree(source_dir, self.tree)
        shutil.rmtree(os.path.join(self.tree, ".git"))
        with open(os.path.join(self.tree, ".source-commit"), "w") as carried:
            carried.write(source_commit(source_dir))
        os.makedirs(os.path.join(work, "home"))
        subprocess.run(["chown", "-R", f"{nobody.pw_uid}:{nobody.pw_gid}", work], check=True)

    def run(self, command, what, env=(), timeout=RELEASE_TIMEOUT):
        done = run(self.prefix + list(env) + command, cwd=self.work, timeout=timeout)
        check(done.returncode == 0, what, "status 0",
              (done.returncode, done.stdout.decode(errors="replace")[-3000:], done.stderr[-1500:]))
        return done.stdout.decode(errors="replace")

    def configure_and_build(self):
        """With Debian's flags, which CMake takes from the environment, the preprocessor's
        with the compiler's as debhelper passes them, and the build type that gives no
        flags of its own."""
        flags = {name: run(["dpkg-buildflags", "--get", name]).stdout.decode().strip()
                 for name in ("CPPFLAGS", "CFLAGS", "CXXFLAGS", "LDFLAGS")}
        env = [f"CFLAGS={flags['CPPFLAGS']} {flags['CFLAGS']}", f"CXXFLAGS={flags['CPPFLAGS']} {flags['CXXFLAGS']}",
               f"LDFLAGS={flags['LDFLAGS']}"]
        said = self.run(["cmake", "-S", self.tree, "-B", self.build, "-DCMAKE_BUILD_TYPE=None",
                         "-DCMAKE_INSTALL_PREFIX=/usr"], "the configure step", env)
        check("utf8proc: the shared library" in said, "what the configure step says of utf8proc",
              "the shared library", re.findall(r"^-- utf8proc.*", said, re.M))
        self.run(["cmake", "--build", self.build], "the build")
        return re.search(r"^-- utf8proc: (.*)$", said, re.M).group(1)

    def tests(self):
        """ctest with no arguments runs only what a build root can, and every test passes."""
        started = time.monotonic()
        out = run(self.prefix + ["ctest"], cwd=self.build, timeout=RELEASE_TIMEOUT)
        took = time.monotonic() - started
        text = out.stdout.decode(errors="replace")
        check(out.returncode == 0, "ctest, as nobody, without a network", "every test passed",
              (out.returncode, text[-3000:]))
        ran = re.findall(r"Test +#\d+: (\S+)", text)
        check("e2e.pause" in ran and "e2e.piped" in ran, "the tests that ctest ran", "the end-to-end tests", ran)
        beyond = [name for name in ran if NOT_FOR_A_BUILD_ROOT.match(name)]
        check(not beyond, "tests that a build root cannot run", [], beyond)
        skipped = re.findall(r"Test +#\d+: (\S+) \.+\*+Skipped", text)
        return f"{len(ran)} tests in {took:.0f} s" + (", skipped " + " ".join(skipped) if skipped else "")

    def installed(self):
        """The install holds the program, its manual page and the project's documents, and no
        copyright file or changelog of its own."""
        self.run(["cmake", "--install", self.build], "cmake --install", [f"DESTDIR={self.stage}"])
        files = sorted(os.path.relpath(os.path.join(folder, name), self.stage)
                       for folder, _, names in os.walk(self.stage) for name in names)
        check(files == INSTALLED, "the files installed", INSTALLED, files)

    def dynamic(self):
        """The program is linked dynamically and calls the system's shared utf8proc, which a
        Debian package of the shared library holds."""
        program = os.path.join(self.stage, INSTALLED[0])
        check("INTERP" in elf_header(program), "a dynamic program", "an INTERP program header", elf_header(program))
        dynamic = run(["readelf", "-W", "-d", "--dyn-syms", program]).stdout.decode()
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(libutf8proc\.so[^]]*)\]", dynamic)
        check(needed, "the shared utf8proc among the libraries it needs", "libutf8proc.so", dynamic[:1500])
        check(re.search(r"\bUND utf8proc_\w+", dynamic), "utf8proc's functions", "taken from the shared library",
              dynamic[-1500:])
        loaded = re.search(rf"^\s*{re.escape(needed[0])} => (\S+)", run(["ldd", program]).stdout.decode(), re.M)
        check(loaded, "the utf8proc that the program loads", needed[0], loaded)
        owner = package_of(loaded.group(1))
        check(re.match(r"libutf8proc\d+ ", owner), "the package of the utf8proc loaded", "libutf8proc<N>", owner)
        return f"{needed[0]}, of {owner}"

    def manual_page(self):
        """mandoc -Tlint and man --warnings find nothing in the page; it names no fixed
        utf8proc, since the shared library is whichever is installed, and the pause.md that
        it points to is installed."""
        page = os.path.join(self.stage, INSTALLED[-1])
        with gzip.open(page) as source:
            done = run(["mandoc", "-Tlint"], input=source.read())
        check(done.returncode == 0 and not done.stdout + done.stderr, "mandoc -Tlint", "nothing",
              (done.returncode, done.stdout + done.stderr))
        done = run(["man", "--warnings", "-l", page], env=dict(ENV, MANWIDTH="80"))
        check(done.returncode == 0 and done.stderr == b"", "man --warnings", "nothing", (done.returncode, done.stderr))
        text = " ".join(re.sub(r".\x08", "", done.stdout.decode()).split())
        check("utf8proc library installed on the system" in text and not re.search(r"utf8proc \d", text),
              "the page's utf8proc", "the installed library's, of no version", text[text.find("Characters"):][:300])
        check("share/doc/element-entry" in text, "where the page says pause.md is", "share/doc/element-entry",
              text[text.find("pause.md"):][:300])


def distribution_cases(source_dir, work):
    made = Distribution(source_dir, work)
    yield "configured with the defaults and Debian's flags, and built", made.configure_and_build
    yield "ctest with no arguments, as nobody, without a network", made.tests
    yield "installed into a staging folder", made.installed
    yield "linked dynamically, with the system's shared utf8proc", made.dynamic
    yield "the manual page, linted", made.manual_page


def main(argv):
    if argv[1:] == ["check"]:
        print(missing())
        return 0
    if len(argv) == 3 and argv[1] == "distribution":
        needed = missing()
        if not needed and os.geteuid() != 0:
            needed = "root, to run the tests as another user"
        if needed:
            return missing_tools("The distribution's build", needed, "ELEMENT_ENTRY_REQUIRE_RELEASE")
        # nobody must reach the build, and the checkout may lie in a folder of root's alone, so
        # the build is made in a folder of its own under /tmp, kept as the log names it where a
        # case fails.
        work = tempfile.mkdtemp(prefix="element-entry-distribution-", dir="/tmp")
        os.chmod(work, 0o755)
        print(f"The distribution's build is made in {work}")
        status = run_cases("distribution", distribution_cases(os.path.realpath(argv[2]), os.path.join(work, "d")))
        if status == 0:
            shutil.rmtree(work)
        return status
    if len(argv) != 5 or argv[1] != "packages":
        sys.exit(__doc__)
    source_dir, work = os.path.realpath(argv[2]), os.path.abspath(argv[3])
    top = subprocess.run(["git", "-C", source_dir, "rev-parse", "--show-toplevel"], capture_output=True)
    said = top.stderr.decode(errors="replace").strip()
    if top.returncode != 0 and "not a git repository" not in said:
        # A checkout that git refuses to read, such as another user's, is no reason to skip.
        print(f"git will not read the checkout {source_dir}, so the release tests cannot run. git said:\n"
              f"{said}\nIf you trust the checkout, allow it with\n"
              f"  git config --global --add safe.directory {source_dir}\nand run the tests again.")
        return 1
    if top.returncode != 0 or os.path.realpath(top.stdout.decode().strip()) != source_dir:
        return missing_tools("The release tests", f"a git checkout, which {source_dir} is not (an unpacked"
                             " source archive?), to have a commit to make a release from",
                             "ELEMENT_ENTRY_REQUIRE_RELEASE")
    needed = missing()
    if needed:
        return missing_tools("The release tests", needed, "ELEMENT_ENTRY_REQUIRE_RELEASE")
    os.environ["ELEMENT_ENTRY_CONTACT"] = CONTACT
    return run_cases("release", packages_cases(source_dir, work, argv[4]))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
