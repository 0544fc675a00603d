# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Cross-compiles for Linux on another processor with Debian's cross toolchains, and runs the
# results under qemu-user.
#
# ELEMENT_ENTRY_TRIPLET names the target as Debian's toolchains do: aarch64-linux-gnu,
# arm-linux-gnueabihf, i686-linux-gnu, s390x-linux-gnu or powerpc64le-linux-gnu.

if(NOT ELEMENT_ENTRY_TRIPLET)
    message(FATAL_ERROR "Set ELEMENT_ENTRY_TRIPLET to the target, as aarch64-linux-gnu")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ELEMENT_ENTRY_TRIPLET)
set(triplet ${ELEMENT_ENTRY_TRIPLET})

# The processor as uname -m names it there, and qemu's name for it.
string(REGEX MATCH "^[^-]+" processor ${triplet})
set(qemu ${processor})
if(processor STREQUAL "arm")
    set(processor armv7l)
elseif(processor STREQUAL "i686")
    set(qemu i386)
elseif(processor STREQUAL "powerpc64le")
    set(processor ppc64le)
    set(qemu ppc64le)
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${processor})

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

# Libraries come from the toolchain's own folder, or from Debian's multiarch packages in
# /usr/lib/<multiarch>, whose name the compiler knows (i386-linux-gnu for i686-linux-gnu):
# the same name that CMake's own detection would otherwise put in its place.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-multiarch
    OUTPUT_VARIABLE multiarch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT multiarch)
    set(multiarch ${triplet})
endif()
set(CMAKE_LIBRARY_ARCHITECTURE ${multiarch})

# The cross toolchain's own copy of the C library, in /usr/<triplet>/include and lib, lags
# Debian's security updates, which its multiarch libc6-dev:<arch> follows: where that is
# installed, the compiler searches its own folders for each language but the copy's, and
# links the multiarch start-up files and libraries first. They are options of every target
# and check, not the flags' first values, which a preset's or a packager's flags would
# replace.
if(EXISTS /usr/lib/${multiarch}/libc.a AND EXISTS /usr/include/${multiarch}/bits/wordsize.h)
    set(searches)
    foreach(language IN ITEMS C CXX)
        string(REPLACE "CXX" "c++" name ${language})
        string(TOLOWER ${name} name)
        execute_process(COMMAND ${CMAKE_${language}_COMPILER} -x${name} -E -v /dev/null
            OUTPUT_QUIET ERROR_VARIABLE search RESULT_VARIABLE failed)
        if(failed OR NOT search MATCHES "#include <...> search starts here:\n(.*)\nEnd of search list")
            set(searches)
            break()
        endif()
        string(REPLACE "\n" ";" search "${CMAKE_MATCH_1}")
        foreach(folder IN LISTS search)
            string(STRIP "${folder}" folder)
            file(REAL_PATH "${folder}" folder)
            if(NOT folder STREQUAL "/usr/${triplet}/include")
                list(APPEND searches "$<$<COMPILE_LANGUAGE:${language}>:-isystem${folder}>")
            endif()
        endforeach()
    endforeach()
    if(searches)
        add_compile_options(-nostdinc ${searches})
        add_link_options(-B/usr/lib/${multiarch}/ -L/usr/lib/${multiarch})
    endif()
endif()
# pkg-config reads the target's .pc files alone, as Debian's cross pkg-config does, and not
# the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${multiarch}/pkgconfig:/usr/${triplet}/lib/pkgconfig:/usr/share/pkgconfig")
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(ELEMENT_ENTRY_QEMU NAMES qemu-${qemu} qemu-${qemu}-static)
if(ELEMENT_ENTRY_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ELEMENT_ENTRY_QEMU} -L /usr/${triplet})
endif()
