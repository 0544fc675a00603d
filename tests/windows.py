#!/usr/bin/env python3
"""Builds the 32-bit Windows program with its own preset and runs its tests under Wine.

usage: windows.py CMAKE CTEST SOURCE_DIR WARNINGS_AS_ERRORS

Without the cross compiler or Wine it says what to install and exits 77, which
CTest reports as skipped; with ELEMENT_ENTRY_REQUIRE_WINDOWS=1 that is a failure.
"""

import os
import shutil
import subprocess
import sys

TOOLS = {"i686-w64-mingw32-g++": "g++-mingw-w64-i686", "wine": "wine wine32"}


def main(cmake, ctest, source_dir, warnings_as_errors):
    missing = [package for tool, package in TOOLS.items() if shutil.which(tool) is None]
    if missing:
        print("The 32-bit Windows tests need the Debian packages " + " ".join(missing)
              + " (wine32 after dpkg --add-architecture i386).")
        if os.environ.get("ELEMENT_ENTRY_REQUIRE_WINDOWS") == "1":
            print("ELEMENT_ENTRY_REQUIRE_WINDOWS=1: failing instead of skipping.")
            return 1
        return 77
    strict = "ON" if warnings_as_errors.upper() in ("1", "ON", "TRUE", "YES") else "OFF"
    steps = [
        [cmake, "--preset", "windows-x86", f"-DCMAKE_COMPILE_WARNING_AS_ERROR={strict}"],
        [cmake, "--build", "--preset", "windows-x86"],
        [ctest, "--preset", "windows-x86"],
    ]
    for step in steps:
        print("+ " + " ".join(step), flush=True)
        if subprocess.run(step, cwd=source_dir).returncode != 0:
            return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
