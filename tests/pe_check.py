#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

"""Checks that element-entry.exe is a 32-bit console program that needs only DLLs Windows ships.

usage: pe_check.py OBJDUMP EXE
"""

import re
import subprocess
import sys

# What a Windows machine is sure to have; the C runtime's system() must come from msvcrt.dll,
# and the stack protector, linked in, takes its random guard from ADVAPI32.dll.
EXPECTED_DLLS = {"ADVAPI32.dll", "KERNEL32.dll", "msvcrt.dll"}


def main(objdump, exe):
    headers = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
    results = []

    def check(what, expected, actual):
        results.append(expected == actual)
        print(f"{'ok  ' if results[-1] else 'FAIL'} {what}: expected {expected!r}, actual {actual!r}")

    file_format = re.search(r"file format (\S+)", headers)
    check("file format", "pei-i386", file_format and file_format.group(1))
    magic = re.search(r"^Magic\s+\S+\s+\((\w+)\)", headers, re.M)
    check("optional header", "PE32", magic and magic.group(1))
    subsystem = re.search(r"^Subsystem\s+\S+\s+\(([^)]*)\)", headers, re.M)
    check("subsystem", "Windows CUI", subsystem and subsystem.group(1))

    # Each "DLL Name:" line is followed by that DLL's imported names, after the address and
    # the hint (newer binutils put the ordinal, or "<none>", between them).
    imports = {}
    for block in re.split(r"^\s*DLL Name: ", headers, flags=re.M)[1:]:
        name, _, rest = block.partition("\n")
        names = re.findall(r"^[ \t]+[0-9a-f]+(?:[ \t]+(?:<none>|[0-9a-f]+))*[ \t]+(\w+)$", rest, re.M)
        imports[name.strip()] = set(names)
    check("imported DLLs", sorted(EXPECTED_DLLS), sorted(imports))
    check("system imported from msvcrt.dll", True, "system" in imports.get("msvcrt.dll", set()))

    print(f"{results.count(True)} passed, {results.count(False)} failed")
    return 0 if all(results) else 1


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
