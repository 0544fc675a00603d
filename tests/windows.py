#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Builds the 32-bit Windows program with its own preset and runs its tests under Wine.

usage: windows.py check
       windows.py run CMAKE CTEST SOURCE_DIR BINARY_DIR WARNINGS_AS_ERRORS

check prints what is missing for it, if anything. run builds into BINARY_DIR;
without the cross compiler or a Wine that runs 32-bit programs it says what to
install and exits 77, which CTest reports as skipped; with
ELEMENT_ENTRY_REQUIRE_WINDOWS=1 that is a failure.
"""

import glob
import os
import shutil
import subprocess
import sys

from harness import debian_packages, missing_tools


def wine_runs_32_bit(wine):
    """Whether this Wine has its 32-bit part (Debian's wine32), found by its DLLs."""
    prefix = os.path.dirname(os.path.dirname(os.path.realpath(wine)))
    return any(glob.glob(os.path.join(prefix, pattern, "i386-windows", "kernel32.dll"))
               for pattern in ("lib*/wine", "lib*/*/wine"))


def missing_packages():
    """The Debian packages to install for the Windows tests."""
    packages = debian_packages("windows")
    missing = [package for package, command in packages if command and shutil.which(command) is None]
    wine = shutil.which("wine")
    if wine is None or not wine_runs_32_bit(wine):
        missing += [package for package, command in packages if command is None]
    return missing


def described(packages):
    """What to install, or an empty string."""
    if not packages:
        return ""
    # The architectures in the order that tools/packages.txt adds them.
    foreign = list(dict.fromkeys(package.split(":")[1] for package, _ in debian_packages()
                                 if ":" in package and package in packages))
    return ("the Debian packages " + " ".join(packages)
            + (" (after " + " && ".join(f"dpkg --add-architecture {arch}" for arch in foreign)
               + " && apt-get update)" if foreign else ""))


def missing():
    return described(missing_packages())


def run(cmake, ctest, source_dir, binary_dir, warnings_as_errors):
    needed = missing()
    if needed:
        return missing_tools("The 32-bit Windows tests", needed,
                             "ELEMENT_ENTRY_REQUIRE_WINDOWS")
    strict = "ON" if warnings_as_errors.upper() in ("1", "ON", "TRUE", "YES") else "OFF"
    steps = [
        [cmake, "--preset", "windows-x86", "-B", binary_dir, f"-DCMAKE_COMPILE_WARNING_AS_ERROR={strict}"],
        [cmake, "--build", binary_dir],
        [ctest, "--test-dir", binary_dir, "--output-on-failure", "--no-tests=error", "-j", "4"],
    ]
    for step in steps:
        print("+ " + " ".join(step), flush=True)
        if subprocess.run(step, cwd=source_dir).returncode != 0:
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1:] == ["check"]:
        print(missing())
    elif len(sys.argv) == 7 and sys.argv[1] == "run":
        sys.exit(run(*sys.argv[2:]))
    else:
        sys.exit(__doc__)
