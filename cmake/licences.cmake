# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# The licences of the libraries that the notices and the bill of materials name, by their
# Debian source package.
#
# What a program takes from each source package's libraries is under, as SPDX names it, by
# the package's copyright file: GCC's runtime libraries under the GPL with the runtime library
# exception, the GNU C library under the LGPL, utf8proc under the MIT licence with Unicode's
# data licence of 2015 (its (a), (b) and (c)) for its tables, and the MinGW-w64 runtime under
# the Zope Public License, with its start-up code in the public domain and its number
# conversions (gdtoa) under Lucent's licence, names that the SPDX list lacks and the
# copyright file's own short names stand in for, and Linux's headers for programs under the
# GPL with the system call note, as each of them says in its SPDX line (the copyright file
# gives the GPL alone, for the kernel). A source regular expression, its
# expression, the same as a Debian copyright file's License field, and its copyright
# holders, as its copyright file names them, split by "|".
set(spdx_licences
    "^gcc-[0-9]+(-cross.*)?$|^gcc-mingw-w64$" "GPL-3.0-or-later WITH GCC-exception-3.1"
        "GPL-3+ with GCC-exception-3.1 exception" "Free Software Foundation, Inc., and others"
    "^glibc$|^cross-toolchain-base" "LGPL-2.1-or-later" "LGPL-2.1+" "Free Software Foundation, Inc., and others"
    "^utf8proc$" "MIT AND Unicode-DFS-2015" "Expat and Unicode"
        "Public Software Group e. V., Steven G. Johnson, Jiahao Chen, Tony Kelman, and other contributors|Unicode, Inc."
    "^mingw-w64$" "ZPL-2.1 AND LicenseRef-public-domain AND LicenseRef-Lucent" "ZPL-2.1 and public-domain and Lucent"
        "the mingw-w64 project|Lucent Technologies"
    "^linux$" "GPL-2.0-only WITH Linux-syscall-note" "GPL-2 with Linux-syscall-note exception"
        "Linus Torvalds and many others"
    "^llvm-toolchain-[0-9]+$" "Apache-2.0 WITH LLVM-exception" "APACHE-2-LLVM-EXCEPTIONS"
        "University of Illinois at Urbana-Champaign")

# The SPDX expression of what a program takes from the source package's libraries, or empty.
function(spdx_licence source out)
    set(rows ${spdx_licences})
    while(rows)
        list(POP_FRONT rows pattern expression dep5_licence holders)
        if(source MATCHES "${pattern}")
            set(${out} "${expression}" PARENT_SCOPE)
            return()
        endif()
    endwhile()
    set(${out} "" PARENT_SCOPE)
endfunction()
