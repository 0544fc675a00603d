# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Asks the utf8proc that the build links in which Unicode its rules follow, for the manual
# page, by running a small program linked with it: a cross build runs that under its
# emulator, and without one leaves the version unknown. Sets ELEMENT_ENTRY_UTF8PROC_VERSION
# and ELEMENT_ENTRY_UNICODE_VERSION (as 2.11.3 and 17.0.0), or leaves them empty.

set(ELEMENT_ENTRY_UTF8PROC_VERSION "")
set(ELEMENT_ENTRY_UNICODE_VERSION "")
if(NOT CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR)
    set(probe "#include <cstdio>\n#include <utf8proc.h>\n"
        "int main() { std::printf(\"%s %s\\n\", utf8proc_version(), utf8proc_unicode_version()); }\n")
    if(ELEMENT_ENTRY_UTF8PROC_SOURCE)
        set(library SOURCE_FROM_FILE utf8proc.c ${ELEMENT_ENTRY_UTF8PROC_SOURCE}/utf8proc.c
            COMPILE_DEFINITIONS -DUTF8PROC_STATIC
            CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${ELEMENT_ENTRY_UTF8PROC_SOURCE}")
    else()
        set(library LINK_LIBRARIES ${ELEMENT_ENTRY_UTF8PROC_LIBRARY}
            CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${ELEMENT_ENTRY_UTF8PROC_INCLUDE_DIR}")
    endif()
    # Asked again at every configure, since another library may have been chosen since.
    unset(ELEMENT_ENTRY_UNICODE_PROBE_RUNS CACHE)
    unset(ELEMENT_ENTRY_UNICODE_PROBE_BUILDS CACHE)
    try_run(ELEMENT_ENTRY_UNICODE_PROBE_RUNS ELEMENT_ENTRY_UNICODE_PROBE_BUILDS
        SOURCE_FROM_CONTENT unicode-version.cpp "${probe}" ${library}
        RUN_OUTPUT_VARIABLE versions)
    if(ELEMENT_ENTRY_UNICODE_PROBE_BUILDS AND ELEMENT_ENTRY_UNICODE_PROBE_RUNS EQUAL 0
            AND versions MATCHES "^([0-9.]+) ([0-9.]+)\n$")
        set(ELEMENT_ENTRY_UTF8PROC_VERSION ${CMAKE_MATCH_1})
        set(ELEMENT_ENTRY_UNICODE_VERSION ${CMAKE_MATCH_2})
    endif()
endif()
if(ELEMENT_ENTRY_UNICODE_VERSION)
    message(STATUS "utf8proc ${ELEMENT_ENTRY_UTF8PROC_VERSION}: Unicode ${ELEMENT_ENTRY_UNICODE_VERSION}")
else()
    message(STATUS "The Unicode version of utf8proc's rules is unknown: the manual page will not name it")
endif()
