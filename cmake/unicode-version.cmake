# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Tells which utf8proc the build takes and which Unicode its rules follow, read from its
# files rather than from a program run, so that a cross build, with or without an emulator,
# says what a native build of the same utf8proc says: the version from utf8proc.h, the
# Unicode from utf8proc.c, which returns it as a literal, or from the library, where it is
# the one version string beside utf8proc's own.
#
# Reads ELEMENT_ENTRY_UTF8PROC (what it is, for the message), ELEMENT_ENTRY_UTF8PROC_HEADER
# and ELEMENT_ENTRY_UTF8PROC_FILE (utf8proc.c or the library); sets
# ELEMENT_ENTRY_UTF8PROC_VERSION and ELEMENT_ENTRY_UNICODE_VERSION (as 2.11.3 and 17.0.0),
# or leaves either empty where the files do not tell.

set(ELEMENT_ENTRY_UTF8PROC_VERSION "")
set(ELEMENT_ENTRY_UNICODE_VERSION "")
file(STRINGS ${ELEMENT_ENTRY_UTF8PROC_HEADER} parts REGEX "^#define UTF8PROC_VERSION_(MAJOR|MINOR|PATCH) [0-9]+")
list(TRANSFORM parts REPLACE "^#define UTF8PROC_VERSION_[A-Z]+ ([0-9]+).*" "\\1")
list(LENGTH parts count)
if(count EQUAL 3)
    list(JOIN parts . ELEMENT_ENTRY_UTF8PROC_VERSION)
endif()

set(version "[0-9]+\\.[0-9]+\\.[0-9]+")
if(ELEMENT_ENTRY_UTF8PROC_FILE MATCHES "\\.c$")
    file(STRINGS ${ELEMENT_ENTRY_UTF8PROC_FILE} found REGEX "^ *return \"${version}\";$")
    list(TRANSFORM found REPLACE "^ *return \"(.*)\";$" "\\1")
else()
    file(STRINGS ${ELEMENT_ENTRY_UTF8PROC_FILE} found REGEX "^${version}$")
    list(REMOVE_DUPLICATES found)
    if(ELEMENT_ENTRY_UTF8PROC_VERSION IN_LIST found)
        list(REMOVE_ITEM found ${ELEMENT_ENTRY_UTF8PROC_VERSION})
    else()
        set(found "")
    endif()
endif()
list(LENGTH found count)
if(count EQUAL 1)
    set(ELEMENT_ENTRY_UNICODE_VERSION ${found})
endif()

set(said "utf8proc: ${ELEMENT_ENTRY_UTF8PROC}")
if(ELEMENT_ENTRY_UTF8PROC MATCHES "^the shared")
    string(APPEND said "; the program follows the Unicode of the utf8proc installed where it runs")
    if(ELEMENT_ENTRY_UNICODE_VERSION)
        string(APPEND said ", here utf8proc ${ELEMENT_ENTRY_UTF8PROC_VERSION}'s Unicode ${ELEMENT_ENTRY_UNICODE_VERSION}")
    endif()
elseif(ELEMENT_ENTRY_UNICODE_VERSION)
    string(APPEND said ", built in: the program follows utf8proc ${ELEMENT_ENTRY_UTF8PROC_VERSION}'s "
        "Unicode ${ELEMENT_ENTRY_UNICODE_VERSION}")
else()
    string(APPEND said ", built in, of a Unicode that its files do not tell: the manual page will not name it")
endif()
message(STATUS "${said}")
