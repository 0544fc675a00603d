# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# The release packages: a zip for Windows; a Debian package and a tarball for Linux.

# The project's contact, the one setting of it: the packages' maintainer, and the contact that
# their copyright files name. Without one the packages name a placeholder, and say so here.
set(ELEMENT_ENTRY_CONTACT "$ENV{ELEMENT_ENTRY_CONTACT}" CACHE STRING
    "Who answers for the project and its packages, as Name <address>")
set(ELEMENT_ENTRY_UPSTREAM_CONTACT "")
if(ELEMENT_ENTRY_CONTACT STREQUAL "")
    set(ELEMENT_ENTRY_MAINTAINER "${ELEMENT_ENTRY_HOLDER} <element-entry@example.org>")
    message(STATUS "No ELEMENT_ENTRY_CONTACT given: packages made here name ${ELEMENT_ENTRY_MAINTAINER} "
        "as their maintainer, and their copyright files name no contact")
elseif(ELEMENT_ENTRY_CONTACT MATCHES "^[^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+>$")
    set(ELEMENT_ENTRY_MAINTAINER "${ELEMENT_ENTRY_CONTACT}")
    set(ELEMENT_ENTRY_UPSTREAM_CONTACT "\nUpstream-Contact: ${ELEMENT_ENTRY_CONTACT}")
else()
    message(FATAL_ERROR "ELEMENT_ENTRY_CONTACT is \"${ELEMENT_ENTRY_CONTACT}\"; give a name and a mail address, "
        "as Name <address>")
endif()

# The target's Debian architecture, as Debian maps the compiler's triplet: the notices take
# its copy of a header that several architectures' packages hold, and CPack would take the
# build machine's.
set(architecture "")
find_program(ELEMENT_ENTRY_DPKG_ARCHITECTURE dpkg-architecture)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
    OUTPUT_VARIABLE triplet OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(ELEMENT_ENTRY_DPKG_ARCHITECTURE AND triplet AND NOT WIN32)
    execute_process(COMMAND ${ELEMENT_ENTRY_DPKG_ARCHITECTURE} -t${triplet} -qDEB_HOST_ARCH
        OUTPUT_VARIABLE architecture OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()

# The notices for what the link builds into the program: every file of a static link, as the
# linker's map names them, with every header that the compiler read for its objects, as its
# dependency files name them; otherwise the libraries that the project names itself, since
# the toolchain's start-up files come under their licences' exceptions, and the headers are
# of the sources of the libraries that the program depends on, whose copyright files Debian
# installs with them; the bill of materials names those too. Debian's package database tells
# whose each file is.
find_program(ELEMENT_ENTRY_DPKG_QUERY dpkg-query)
set(notices_command)
if(ELEMENT_ENTRY_DPKG_QUERY AND NOT MSVC AND NOT APPLE)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/element-entry.map)
    # A static utf8proc is built into the program; one built here from Debian's source
    # package is named by that package, which no package database knows of.
    set(embedded "")
    if(NOT ELEMENT_ENTRY_UTF8PROC_SOURCE AND ELEMENT_ENTRY_UTF8PROC_FILE MATCHES "${CMAKE_STATIC_LIBRARY_SUFFIX}$")
        set(embedded ${ELEMENT_ENTRY_UTF8PROC_FILE})
    endif()
    set(objects "$<TARGET_OBJECTS:element-entry>")
    foreach(target IN ITEMS input-event utf8proc)
        if(TARGET ${target})
            string(APPEND objects "$<SEMICOLON>$<TARGET_OBJECTS:${target}>")
        endif()
    endforeach()
    set(noticed_objects "")
    if(element_entry_link_options)
        target_link_options(element-entry PRIVATE -Wl,-Map=${map})
        set(noticed_objects ${objects})
    else()
        set(map "")
    endif()
    set(build_command "cmake -S ${PROJECT_NAME}-${ELEMENT_ENTRY_VERSION} -B build -DCMAKE_BUILD_TYPE=Release")
    if(CMAKE_TOOLCHAIN_FILE)
        cmake_path(GET CMAKE_TOOLCHAIN_FILE FILENAME toolchain)
        string(APPEND build_command " --toolchain cmake/${toolchain}")
    endif()
    if(ELEMENT_ENTRY_TRIPLET)
        string(APPEND build_command " -DELEMENT_ENTRY_TRIPLET=${ELEMENT_ENTRY_TRIPLET}")
    endif()
    string(APPEND build_command " && cmake --build build")
    # What tools/release.sh's bill of materials says is built into the program.
    set(components ${CMAKE_CURRENT_BINARY_DIR}/components.tsv)
    set(notices_command ${CMAKE_COMMAND} -DMAP=${map} "-DLIBRARIES=${embedded}"
        "-DSOURCES=${ELEMENT_ENTRY_UTF8PROC_SOURCE}" -DARCH=${architecture}
        "-DSKIP=${PROJECT_SOURCE_DIR}$<SEMICOLON>${PROJECT_BINARY_DIR}" -DPROJECT=${PROJECT_NAME}
        -DVERSION=${ELEMENT_ENTRY_VERSION} "-DBUILD=${build_command}")
else()
    message(STATUS "The packages will carry no notices of the libraries linked in: that needs "
        "dpkg-query and the GNU linker")
endif()

if(WIN32)
    # Where a Windows user looks for it: at the top of the unpacked folder.
    # With Windows line ends and names that Windows opens, and a README for its users.
    install(TARGETS element-entry RUNTIME DESTINATION .)
    configure_file(windows/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/LICENSE.txt
        DESTINATION .)
    if(notices_command)
        set(notices ${CMAKE_CURRENT_BINARY_DIR}/NOTICES.txt)
        add_custom_command(OUTPUT ${notices} ${components}
            COMMAND ${notices_command} "-DOBJECTS=${objects}" -DNOTICES=${notices} -DCRLF=ON
                -DCOMPONENTS=${components}
                -P ${PROJECT_SOURCE_DIR}/cmake/notices.cmake
            DEPENDS element-entry ${PROJECT_SOURCE_DIR}/cmake/notices.cmake VERBATIM)
        add_custom_target(notices ALL DEPENDS ${notices})
        install(FILES ${notices} DESTINATION .)
    endif()
    set(CPACK_GENERATOR ZIP)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        set(CPACK_SYSTEM_NAME win32)
    endif()
else()
    include(GNUInstallDirs)
    install(TARGETS element-entry)

    # The licence as Debian's machine-readable copyright file: its permission notice, with
    # each line indented and each blank line a lone dot.
    file(READ LICENSE licence)
    string(REGEX REPLACE "^.*Copyright \\(c\\)[^\n]*\n\n" "" ELEMENT_ENTRY_PERMISSION "${licence}")
    string(STRIP "${ELEMENT_ENTRY_PERMISSION}" ELEMENT_ENTRY_PERMISSION)
    string(REPLACE "\n\n" "\n.\n" ELEMENT_ENTRY_PERMISSION "${ELEMENT_ENTRY_PERMISSION}")
    string(REPLACE "\n" "\n " ELEMENT_ENTRY_PERMISSION "${ELEMENT_ENTRY_PERMISSION}")
    configure_file(doc/copyright.in doc/copyright.without-notices @ONLY)
    set(copyright ${CMAKE_CURRENT_BINARY_DIR}/doc/copyright)
    if(notices_command)
        # What the copyright file names, for the .deb's Static-Built-Using: the libraries whose
        # code the link built in, without the headers of those that it depends on.
        set(noticed ${CMAKE_CURRENT_BINARY_DIR}/noticed.tsv)
        add_custom_command(OUTPUT ${copyright} ${components} ${noticed}
            COMMAND ${notices_command} "-DOBJECTS=${noticed_objects}" -DDEP5_IN=${copyright}.without-notices
                -DDEP5=${copyright} -DCOMPONENTS=${noticed} -P ${PROJECT_SOURCE_DIR}/cmake/notices.cmake
            COMMAND ${notices_command} "-DOBJECTS=${objects}" -DCOMPONENTS=${components}
                -P ${PROJECT_SOURCE_DIR}/cmake/notices.cmake
            DEPENDS element-entry ${copyright}.without-notices ${PROJECT_SOURCE_DIR}/cmake/notices.cmake
            VERBATIM)
    else()
        add_custom_command(OUTPUT ${copyright}
            COMMAND ${CMAKE_COMMAND} -E copy ${copyright}.without-notices ${copyright}
            DEPENDS ${copyright}.without-notices VERBATIM)
    endif()
    add_custom_target(copyright ALL DEPENDS ${copyright})

    # The manual page's date: a snapshot's commit's, or the release's, which honours
    # SOURCE_DATE_EPOCH as a release needs.
    if(ELEMENT_ENTRY_VERSION_EPOCH)
        element_entry_timestamp(ELEMENT_ENTRY_DATE "%Y-%m-%d" ${ELEMENT_ENTRY_VERSION_EPOCH})
    else()
        string(TIMESTAMP ELEMENT_ENTRY_DATE "%Y-%m-%d" UTC)
    endif()
    # Which Unicode the pause follows: a shared utf8proc's is whichever is installed, and a
    # built-in one's is its own.
    if(ELEMENT_ENTRY_UTF8PROC MATCHES "^the shared")
        set(ELEMENT_ENTRY_UNICODE_RULES "as the utf8proc library installed on the system carries them,
so that an update of that library brings its Unicode's rules.")
    elseif(ELEMENT_ENTRY_UNICODE_VERSION)
        set(ELEMENT_ENTRY_UNICODE_RULES "as utf8proc carries them: this build has utf8proc
${ELEMENT_ENTRY_UTF8PROC_VERSION}, which follows Unicode ${ELEMENT_ENTRY_UNICODE_VERSION}.")
    else()
        set(ELEMENT_ENTRY_UNICODE_RULES "as the utf8proc built into this program carries them.")
    endif()
    configure_file(doc/element-entry.1.in doc/element-entry.1 @ONLY)

    include(cmake/debian-changelog.cmake)
    write_debian_changelog(CHANGELOG.md ${PROJECT_NAME} "${ELEMENT_ENTRY_MAINTAINER}"
        ${CMAKE_CURRENT_BINARY_DIR}/doc/changelog)

    # Compressed as Debian asks, with no name or time stamp inside.
    set(compressed ${CMAKE_CURRENT_BINARY_DIR}/compressed)
    foreach(name IN ITEMS element-entry.1 changelog)
        add_custom_command(OUTPUT ${compressed}/${name}.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_BINARY_DIR}/doc/${name} ${compressed}/${name}
            COMMAND gzip -9nf ${compressed}/${name}
            DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/doc/${name}
            VERBATIM)
    endforeach()
    add_custom_target(compressed-docs ALL
        DEPENDS ${compressed}/element-entry.1.gz ${compressed}/changelog.gz)

    install(FILES ${compressed}/element-entry.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES README.md CHANGELOG.md doc/pause.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The packages' copyright file and Debian changelog, which a distribution makes its own
    # way: only the packages made here carry them.
    install(FILES ${copyright} ${compressed}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT package EXCLUDE_FROM_ALL)
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/;${CMAKE_BINARY_DIR};${PROJECT_NAME};package;/")

    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_PACKAGE_VERSION ${ELEMENT_ENTRY_VERSION})
set(CPACK_PACKAGE_VENDOR "${ELEMENT_ENTRY_HOLDER}")
set(CPACK_PACKAGE_CONTACT "${ELEMENT_ENTRY_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "prompt for the seven elements of an integer array")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "element-entry asks, in Italian, for the seven integers of an array and"
    "reads each one from standard input, several to a line if the user likes."
    "After the seventh it waits for one key, as the Windows command"
    "interpreter's pause does, and exits with status 0.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(CMAKE_CROSSCOMPILING AND architecture)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${architecture})
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
