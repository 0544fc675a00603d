#!/usr/bin/env python3
"""Checks the release packages as their users meet them, and that a release
is the same bytes wherever and whenever it is made from the same commit.

usage: release.py check
       release.py packages SOURCE_DIR WORK_DIR VERSION
       release.py reproducible SOURCE_DIR WORK_DIR

check prints what is missing for these tests, if anything. packages makes a
release with tools/release.sh under WORK_DIR and checks each package;
reproducible makes one in each of two clones of SOURCE_DIR's last commit, at
different paths and a few seconds apart, and compares them. Without the tools
they need they exit 77, which CTest reports as skipped; with
ELEMENT_ENTRY_REQUIRE_RELEASE=1 that is a failure.
"""

import filecmp
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile

from harness import ENV, FIELDS, WINDOWS_ENV, check, check_piped_output, missing_tools, run_cases
from windows import described, missing_packages as missing_windows_packages

INPUT = b"".join(b"%d\n" % n for n in range(1, FIELDS + 1))
TIMEOUT = 120   # seconds: a bound for "ends", never a measure

TOOLS = {"lintian": "lintian", "dpkg-shlibdeps": "dpkg-dev", "man": "man-db", "git": "git",
         "sha256sum": "coreutils", "gzip": "gzip"}

# The Windows versions that the manifest names, Vista to 10 and 11.
SUPPORTED_OS = ["e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"]


def missing():
    """What to install for these tests, or an empty string."""
    packages = [package for tool, package in TOOLS.items() if shutil.which(tool) is None]
    note = ""
    if importlib.util.find_spec("pefile") is None:
        packages.append("python3-pefile")
        note = f", and a Python that has it: these tests run {sys.executable}"
    said = described(packages + missing_windows_packages())
    return said + note if said else ""


RELEASE_TIMEOUT = 900   # seconds for tools/release.sh, which makes three builds


def run(command, timeout=TIMEOUT, **kwargs):
    return subprocess.run(command, capture_output=True, timeout=timeout, **kwargs)


def release(source_dir, out, work, env=None):
    """Makes a release into out with the project's own script."""
    done = run(["bash", os.path.join(source_dir, "tools", "release.sh"), out, work], env=env,
               timeout=RELEASE_TIMEOUT)
    check(done.returncode == 0, "tools/release.sh", "status 0",
          (done.returncode, done.stdout[-2000:], done.stderr[-2000:]))


def check_run(command, platform, env=ENV):
    """Runs the program with seven piped values: exact prompts, the pause, status 0.
    Its output goes to a file, since Wine's services may hold a pipe open after it."""
    with tempfile.TemporaryFile() as output:
        done = subprocess.run(command, input=INPUT, stdout=output, stderr=subprocess.PIPE,
                              env=env, timeout=TIMEOUT)
        output.seek(0)
        check_piped_output(platform, output.read())
    check(done.returncode == 0, "exit status", 0, (done.returncode, done.stderr[-500:]))


def elf_interpreter(path):
    """Whether an ELF file asks for a dynamic loader (a PT_INTERP program header)."""
    with open(path, "rb") as elf:
        data = elf.read()
    check(data[:4] == b"\x7fELF" and data[4] == 2, "a 64-bit ELF file", "ELF64", data[:5])
    order = "<" if data[5] == 1 else ">"
    phoff, = struct.unpack_from(order + "Q", data, 0x20)
    phentsize, phnum = struct.unpack_from(order + "HH", data, 0x36)
    return any(struct.unpack_from(order + "I", data, phoff + i * phentsize)[0] == 3
               for i in range(phnum))


def manual_page_renders(page):
    done = run(["man", "-l", page], env=dict(ENV, MANWIDTH="80"))
    # Bold and underlined text come as overstrikes: a character, a backspace, a character.
    text = re.sub(r".\x08", "", done.stdout.decode("utf-8", "replace"))
    check(done.returncode == 0 and done.stderr == b"", "man -l", "status 0, nothing on stderr",
          (done.returncode, done.stderr))
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS"):
        check(heading in text, f"the manual page's {heading}", heading, text[:600])
    return text


class Release:
    """A release made under a work folder, and the checks of each of its files."""

    def __init__(self, source_dir, work, version):
        self.source_dir, self.work, self.version = source_dir, work, version
        self.out = os.path.join(work, "packages")
        self.deb = os.path.join(self.out, f"element-entry_{version}_amd64.deb")
        self.tarball = os.path.join(self.out, f"element-entry-{version}-Linux-x86_64.tar.gz")
        self.zip = os.path.join(self.out, f"element-entry-{version}-win32.zip")
        self.names = sorted(os.path.basename(path) for path in (self.deb, self.tarball, self.zip))

    def make(self):
        release(self.source_dir, self.out, os.path.join(self.work, "build"))
        names = sorted(os.listdir(self.out))
        expected = sorted(self.names + ["SHA256SUMS"])
        check(names == expected, "the release's files", expected, names)

    def unpacked(self, name):
        folder = os.path.join(self.work, "unpacked", name)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        return folder

    def deb_tree(self):
        """The .deb as dpkg-deb -x unpacks it, once for the cases that read it."""
        folder = os.path.join(self.work, "unpacked", "deb")
        if not os.path.isdir(folder):
            subprocess.run(["dpkg-deb", "-x", self.deb, self.unpacked("deb")], check=True)
        return folder

    def checksums(self):
        done = run(["sha256sum", "-c", "SHA256SUMS"], cwd=self.out)
        check(done.returncode == 0, "sha256sum -c SHA256SUMS", "all OK", done.stdout + done.stderr)
        listed = sorted(line.split()[1] for line in open(os.path.join(self.out, "SHA256SUMS")))
        check(listed == self.names, "files in SHA256SUMS", self.names, listed)

    def deb_fields(self):
        fields = run(["dpkg-deb", "-f", self.deb]).stdout.decode()
        arch = run(["dpkg", "--print-architecture"]).stdout.decode().strip()
        for field, pattern in [("Package", "element-entry"), ("Version", re.escape(self.version)),
                               ("Architecture", arch), ("Section", "utils"), ("Priority", "optional"),
                               ("Maintainer", r".+ <[^@>\s]+@[^>\s]+>"),
                               ("Depends", r".*\blibc6 \(>= [^)]+\).*\blibstdc\+\+6 \(>= [^)]+\).*")]:
            value = re.search(rf"^{field}: (.*)$", fields, re.M)
            check(value and re.fullmatch(pattern, value.group(1)), f"the {field} field", pattern,
                  value and value.group(1))
        description = re.search(r"^Description: (.*)\n((?: .*\n?)+)", fields, re.M)
        check(description and description.group(1).strip(), "a synopsis", "one line", fields)
        check(len(description.group(2).split("\n")) > 1, "an extended description", "lines", fields)

    def deb_contents(self):
        listing = run(["dpkg-deb", "-c", self.deb]).stdout.decode().splitlines()
        files = sorted(line.split()[-1] for line in listing if not line.startswith("d"))
        expected = sorted(["./usr/bin/element-entry", "./usr/share/man/man1/element-entry.1.gz",
                           "./usr/share/doc/element-entry/copyright",
                           "./usr/share/doc/element-entry/changelog.gz"])
        check(files == expected, "the package's files", expected, files)
        owners = {line.split()[1] for line in listing}
        check(owners == {"root/root"}, "owners", {"root/root"}, owners)
        copyright_text = open(os.path.join(self.deb_tree(), "usr/share/doc/element-entry/copyright")).read()
        check(copyright_text.startswith("Format: https://www.debian.org/doc/packaging-manuals/"
                                        "copyright-format/1.0/") and "License: Expat" in copyright_text,
              "a machine-readable copyright file", "Format: ... License: Expat", copyright_text[:300])

    def deb_lintian(self):
        done = run(["lintian", "--tag-display-limit", "0", self.deb])
        findings = [line for line in done.stdout.decode().splitlines() if line[:2] in ("E:", "W:")]
        check(not findings, "lintian's errors and warnings", [], findings)

    def deb_runs(self):
        folder = self.deb_tree()
        check_run([os.path.join(folder, "usr/bin/element-entry")], "posix")
        text = manual_page_renders(os.path.join(folder, "usr/share/man/man1/element-entry.1.gz"))
        check(f"element-entry {self.version}" in text, "the version in the page's footer",
              f"element-entry {self.version}", text[-300:])

    def tarball_runs(self):
        folder = self.unpacked("tarball")
        with tarfile.open(self.tarball) as archive:
            archive.extractall(folder)
        top = os.path.join(folder, f"element-entry-{self.version}-Linux-x86_64")
        program = os.path.join(top, "bin", "element-entry")
        check(not elf_interpreter(program), "a static program", "no dynamic loader", "PT_INTERP")
        check_run([program], "posix")
        manual_page_renders(os.path.join(top, "share/man/man1/element-entry.1.gz"))
        licence = open(os.path.join(top, "share/doc/element-entry/copyright")).read()
        check("Permission is hereby granted" in licence, "the licence", "the MIT licence", licence[:200])

    def zip_layout(self):
        top = f"element-entry-{self.version}-win32/"
        names = sorted(zipfile.ZipFile(self.zip).namelist())
        expected = sorted(top + name for name in ("element-entry.exe", "README.md", "LICENSE"))
        check(names == expected, "the zip's files", expected, names)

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
                           ("LegalCopyright", "Copyright (c) 2026 The element-entry authors")]:
            check(strings.get(key) == value, f"the version resource's {key}", value, strings.get(key))
        check(strings.get("FileDescription"), "a FileDescription", "a text", strings)
        fixed = pe.VS_FIXEDFILEINFO[0]
        numbers = [fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xffff, fixed.FileVersionLS >> 16]
        check(numbers == [int(n) for n in self.version.split(".")], "FILEVERSION",
              self.version, numbers)
        manifest = b""
        for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]:
                data = kind.directory.entries[0].directory.entries[0].data.struct
                manifest = pe.get_data(data.OffsetToData, data.Size)
        text = manifest.decode("utf-8", "replace").lower()
        check('requestedexecutionlevel level="asinvoker"' in text, "the manifest's execution level",
              "asInvoker", text)
        absent = [guid for guid in SUPPORTED_OS if guid not in text]
        check(not absent, "the manifest's supportedOS entries", [], absent)
        dlls = sorted(entry.dll.decode() for entry in pe.DIRECTORY_ENTRY_IMPORT)
        check(dlls == ["KERNEL32.dll", "msvcrt.dll"], "imported DLLs", ["KERNEL32.dll", "msvcrt.dll"], dlls)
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
    yield "tools/release.sh makes the four files", made.make
    for name, run_check in [("SHA256SUMS", made.checksums),
                            (".deb: fields", made.deb_fields),
                            (".deb: contents", made.deb_contents),
                            (".deb: lintian", made.deb_lintian),
                            (".deb: unpacked, runs, manual page", made.deb_runs),
                            ("tarball: static, runs, manual page", made.tarball_runs),
                            (".zip: layout", made.zip_layout),
                            (".zip: version resource, manifest, imports, under Wine", made.zip_exe)]:
        yield name, run_check


def reproducible(source_dir, work):
    shutil.rmtree(work, ignore_errors=True)
    made = []
    for place in ("a", os.path.join("b", "somewhere", "else")):
        clone = os.path.join(work, place, "element-entry")
        subprocess.run(["git", "clone", "-q", source_dir, clone], check=True, timeout=TIMEOUT)
        env = {key: value for key, value in ENV.items() if key != "SOURCE_DATE_EPOCH"}
        release(clone, os.path.join(clone, "build", "packages"), os.path.join(clone, "build", "release"),
                env=env)
        made.append(os.path.join(clone, "build", "packages"))
        time.sleep(3)
    names = sorted(os.listdir(made[0]))
    check(names == sorted(os.listdir(made[1])), "the same files", names, sorted(os.listdir(made[1])))
    _, differ, errors = filecmp.cmpfiles(made[0], made[1], names, shallow=False)
    check(not differ and not errors, "files that differ between the two clones", [], differ + errors)
    return "SHA256SUMS " + " ".join(line.split()[0][:12] for line in open(os.path.join(made[0], "SHA256SUMS")))


def main(argv):
    if argv[1:] == ["check"]:
        print(missing())
        return 0
    if len(argv) < 4 or argv[1] not in ("packages", "reproducible"):
        sys.exit(__doc__)
    needed = missing()
    if needed:
        return missing_tools("The release tests", needed, "ELEMENT_ENTRY_REQUIRE_RELEASE")
    source_dir, work = os.path.abspath(argv[2]), os.path.abspath(argv[3])
    if argv[1] == "packages":
        return run_cases("release", packages_cases(source_dir, work, argv[4]))
    if subprocess.run(["git", "-C", source_dir, "rev-parse"], capture_output=True).returncode != 0:
        print(f"{source_dir} is not a git checkout: there is no commit to make a release from.")
        return 77
    return run_cases("reproducible", [("two clones, two paths, two times", lambda: reproducible(source_dir, work))])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
