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

# The cross toolchain's own copy of the C library lags Debian's security updates, which its
# multiarch libc6-dev:<arch> follows: where that is installed, its headers take the place of
# the copy's, after the C++ library's as before, and its start-up files and libraries come
# first.
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include
    OUTPUT_VARIABLE compiler_include OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(EXISTS /usr/lib/${multiarch}/libc.a AND EXISTS /usr/include/${multiarch}/bits/wordsize.h
        AND IS_DIRECTORY "${compiler_include}")
    set(libc "-nostdinc -idirafter ${compiler_include} -idirafter /usr/include/${multiarch} -idirafter /usr/include")
    set(CMAKE_C_FLAGS_INIT "${libc}")
    set(CMAKE_CXX_FLAGS_INIT "${libc}")
    set(CMAKE_EXE_LINKER_FLAGS_INIT "-B/usr/lib/${multiarch}/ -L/usr/lib/${multiarch}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(ELEMENT_ENTRY_QEMU NAMES qemu-${qemu} qemu-${qemu}-static)
if(ELEMENT_ENTRY_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ELEMENT_ENTRY_QEMU} -L /usr/${triplet})
endif()
