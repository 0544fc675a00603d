# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# The version that the program and its packages carry. project() holds the last release's
# number; while the changelog has entries under [Unreleased], a build is a snapshot of what
# comes after it, 1.1.0+412.git0123abc: the count of commits in its history, then its
# commit's abbreviated hash. Each later commit's count is greater, since its
# history holds the earlier one's and more, so that for dpkg every later commit's snapshot
# sorts after the one before, on one day too, after 1.1.0 and before any later release.
# Semantic versioning gives build metadata no order: there a snapshot has the precedence of
# the release it follows (equal to 1.1.0, below 1.1.1), and two snapshots are equal. The
# commit is the one built: from git, or in the source archive from .source-commit, its hash,
# time and count, which tools/release.sh writes into it.
#
# Sets ELEMENT_ENTRY_VERSION; ELEMENT_ENTRY_VERSION_TWEAK, the fourth number of a Windows
# version: 0 for a release, 1 for a snapshot; and for a snapshot, ELEMENT_ENTRY_VERSION_EPOCH,
# the time of its commit. Also runs as a script, to tell the version of a checkout:
#   cmake -DPROJECT_SOURCE_DIR=<checkout> -DPROJECT_VERSION=<version> -P version.cmake

# Sets out to the time epoch (seconds since 1970) in format, as string(TIMESTAMP) gives it
# for SOURCE_DATE_EPOCH alone. The variable is then put back as it was, or unset: set empty,
# it would reach what this process runs next, such as a build by ctest --build-and-test,
# and Clang refuses an empty one.
function(element_entry_timestamp out format epoch)
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP time "${format}" UTC)
    if(saved STREQUAL "")
        unset(ENV{SOURCE_DATE_EPOCH})
    else()
        set(ENV{SOURCE_DATE_EPOCH} "${saved}")
    endif()
    set(${out} "${time}" PARENT_SCOPE)
endfunction()

set(ELEMENT_ENTRY_VERSION ${PROJECT_VERSION})
set(ELEMENT_ENTRY_VERSION_TWEAK 0)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md changelog)
set(unreleased FALSE)
set(in_unreleased FALSE)
foreach(line IN LISTS changelog)
    if(line MATCHES "^## ")
        string(REGEX MATCH "^## \\[Unreleased\\]" in_unreleased "${line}")
    elseif(in_unreleased AND line MATCHES "^- ")
        set(unreleased TRUE)
    endif()
endforeach()
if(NOT CMAKE_SCRIPT_MODE_FILE)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
endif()

if(unreleased)
    set(commit "")
    set(refused "")
    if(EXISTS ${PROJECT_SOURCE_DIR}/.source-commit)
        file(READ ${PROJECT_SOURCE_DIR}/.source-commit commit)
    else()
        find_package(Git QUIET)
        if(GIT_FOUND)
            execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} log -1 "--format=%H %ct"
                OUTPUT_VARIABLE commit ERROR_VARIABLE refused OUTPUT_STRIP_TRAILING_WHITESPACE)
            execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-list --count HEAD
                OUTPUT_VARIABLE count ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
            string(APPEND commit " ${count}")
        endif()
    endif()
    set(ELEMENT_ENTRY_VERSION_TWEAK 1)
    if(commit MATCHES "^([0-9a-f]+) ([0-9]+) ([0-9]+)")
        set(hash ${CMAKE_MATCH_1})
        set(epoch ${CMAKE_MATCH_2})
        set(count ${CMAKE_MATCH_3})
        set(ELEMENT_ENTRY_VERSION_EPOCH ${epoch})
        # Seven digits, as git abbreviates a commit, leave the version room in the manual
        # page's footer beside its date: at 80 columns, Debian 13's man shows 34 characters
        # of "element-entry VERSION" whole and cuts a longer one short, and Debian 12's runs
        # one of 34 into the date.
        string(SUBSTRING ${hash} 0 7 hash)
        string(APPEND ELEMENT_ENTRY_VERSION "+${count}.git${hash}")
    else()
        string(STRIP "${refused}" refused)
        if(refused)
            set(refused "; git said: ${refused}")
        endif()
        message(WARNING "The changelog has unreleased entries, but neither git nor .source-commit "
            "tells which commit this is${refused}; the version is ${PROJECT_VERSION}+snapshot")
        string(APPEND ELEMENT_ENTRY_VERSION "+snapshot")
    endif()
endif()
message(STATUS "element-entry version ${ELEMENT_ENTRY_VERSION}")
