# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Writes the notices that the libraries linked into the program ask for, from what the link
# took in: each library's Debian package and exact version, where its source is, its
# copyright file and the licence texts that the file points to.
#
# cmake -DMAP=<link map> -DLIBRARIES=<archives> [-DSOURCES=<folders>] -DPROJECT=<name> -DVERSION=<version>
#       -DBUILD=<command> [-DOBJECTS=<objects> -DARCH=<arch> -DSKIP=<folders>]
#       [-DNOTICES=<file> [-DCRLF=ON]] [-DDEP5_IN=<file> -DDEP5=<file>]
#       [-DCOMPONENTS=<file>] -P notices.cmake
#
# MAP, a linker map, names every file that a static link took in; LIBRARIES names more;
# SOURCES, Debian source packages, unpacked, whose code and headers the build took in;
# OBJECTS, the program's objects, whose compiler's dependency files (OBJECT.d) name every
# header that went into them. ARCH is the Debian architecture whose copy of a file went in,
# where the packages of several hold it. SKIP names the folders of the program's own files.
# NOTICES receives the whole text, with Windows line ends if CRLF is on; DEP5 receives the
# Debian copyright file DEP5_IN with the same text as its header's Comment; COMPONENTS, for
# the bill of materials, a line for each package: its name, version, architecture, source
# package and version, and the SPDX expression of what the program takes from it,
# tab-separated.

cmake_policy(VERSION 3.25)

set(files ${LIBRARIES})
if(MAP)
    # Absolute paths alone: the program's own objects are named relative to the build.
    file(STRINGS ${MAP} lines REGEX "(^|[ (])/[^ ()]+\\.(a|o)")
    foreach(line IN LISTS lines)
        string(REGEX MATCHALL "(^|[ (])/[^ ()]+\\.(a|o)" paths "${line}")
        foreach(path IN LISTS paths)
            string(REGEX REPLACE "^[ (]" "" path "${path}")
            list(APPEND files ${path})
        endforeach()
    endforeach()
endif()

foreach(object IN LISTS OBJECTS)
    if(EXISTS ${object}.d)
        file(READ ${object}.d rule)
        string(REGEX MATCHALL "(^|[ \t\n])/[^ \t\n\\:]+" headers "${rule}")
        foreach(header IN LISTS headers)
            string(STRIP "${header}" header)
            set(own FALSE)
            foreach(folder IN LISTS SKIP SOURCES)
                cmake_path(IS_PREFIX folder "${header}" NORMALIZE own)
                if(own)
                    break()
                endif()
            endforeach()
            if(NOT own)
                list(APPEND files ${header})
            endif()
        endforeach()
    endif()
endforeach()

# The Debian package that holds each file, as dpkg names it (with its architecture where
# another architecture's package holds a file of the same name), ARCH's where several do.
set(packages)
set(paths)
foreach(path IN LISTS files)
    get_filename_component(path ${path} REALPATH)
    list(APPEND paths ${path})
endforeach()
list(REMOVE_DUPLICATES paths)
# One query for them all: each answer is a line "owner, owner: path".
set(answers "")
if(paths)
    execute_process(COMMAND dpkg-query -S ${paths} OUTPUT_VARIABLE answers ERROR_QUIET)
endif()
string(REPLACE ";" "\\;" answers "${answers}")
string(REPLACE "\n" ";" answers "${answers}")
set(held)
foreach(answer IN LISTS answers)
    if(NOT answer MATCHES "^([^ ].*): (/.*)$")
        continue()
    endif()
    set(owner ${CMAKE_MATCH_1})
    list(APPEND held ${CMAKE_MATCH_2})
    if(ARCH AND owner MATCHES "(^|, )([^ ,]+:${ARCH})(,|$)")
        set(owner ${CMAKE_MATCH_2})
    endif()
    string(REGEX REPLACE ", .*" "" owner "${owner}")
    list(APPEND packages ${owner})
endforeach()
foreach(path IN LISTS paths)
    if(NOT path IN_LIST held)
        message(WARNING "No Debian package holds ${path}; the notices cannot name it")
    endif()
endforeach()
foreach(folder IN LISTS SOURCES)
    list(APPEND packages "source:${folder}")
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)

include(${CMAKE_CURRENT_LIST_DIR}/licences.cmake)

# The system call note's text, which Linux's copyright file lacks, as the kernel gives it.
set(linux_syscall_note [[
   NOTE! This copyright does *not* cover user programs that use kernel
 services by normal system calls - this is merely considered normal use
 of the kernel, and does *not* fall under the heading of "derived work".
 Also note that the GPL below is copyrighted by the Free Software
 Foundation, but the instance of code that it refers to (the Linux
 kernel) is copyrighted by me and others who actually wrote it.
 .
 Also note that the only valid version of the GPL as far as the kernel
 is concerned is _this_ particular version of the license (ie v2, not
 v2.2 or v3.x or whatever), unless explicitly otherwise stated.
 .
 Linus Torvalds
]])

set(text "${PROJECT} ${VERSION} is built with the libraries and headers below, whose code is in the program.\n")
string(APPEND text "Each is named with the Debian package that it came from and that package's exact\n")
string(APPEND text "version; its corresponding source is the Debian source package named beside it,\n")
string(APPEND text "which 'apt-get source' fetches, and which the snapshot archive keeps for good.\n")
string(APPEND text "The copyright file of each package follows, then the licence texts that they name.\n")
set(licences)
set(embedded_paragraphs "")
set(licence_paragraphs "")
set(licence_names)
set(components "")
set(lgpl FALSE)
set(sections "")
foreach(package IN LISTS packages)
    if(package MATCHES "^source:(.*)")
        # A source package, named by its changelog, and its copyright file.
        set(folder ${CMAKE_MATCH_1})
        file(STRINGS ${folder}/debian/changelog heading LIMIT_COUNT 1)
        if(NOT heading MATCHES "^([^ ]+) \\(([^)]+)\\)")
            message(FATAL_ERROR "${folder} is not a Debian source package")
        endif()
        set(fields "${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}\t${CMAKE_MATCH_1}\t${CMAKE_MATCH_2}\t\tsource")
        set(copyright ${folder}/debian/copyright)
        set(shown "debian/copyright of the source package")
    else()
        execute_process(COMMAND dpkg-query -W -f "\${Package}\t\${Version}\t\${source:Package}\t\${source:Version}\t\${Built-Using}\t\${Architecture}"
                ${package}
            OUTPUT_VARIABLE fields RESULT_VARIABLE failed ERROR_QUIET)
        if(failed)
            message(FATAL_ERROR "dpkg-query cannot describe ${package}")
        endif()
    endif()
    string(REPLACE "\t" ";" fields "${fields}")
    list(GET fields 0 name)
    list(GET fields 1 version)
    list(GET fields 2 source)
    list(GET fields 3 source_version)
    list(GET fields 4 built_using)
    list(GET fields 5 architecture)
    string(APPEND text "\n- ${name} ${version}, from the source package ${source} ${source_version}:\n"
        "  apt-get source ${source}=${source_version}\n"
        "  https://snapshot.debian.org/package/${source}/${source_version}/\n")
    if(architecture STREQUAL "source")
        string(APPEND text "  compiled into the program by its own build, from that source as dpkg-source unpacks it\n")
    endif()
    # A package built from another package's sources (a cross or MinGW-w64 toolchain's
    # libraries) names them in Built-Using; they are part of its corresponding source.
    string(REGEX MATCHALL "[^ ,]+ \\(= [^)]+\\)" used "${built_using}")
    foreach(entry IN LISTS used)
        string(REGEX REPLACE "^([^ ]+) \\(= ([^)]+)\\)$" "\\1;\\2" entry "${entry}")
        list(GET entry 0 used_source)
        list(GET entry 1 used_version)
        string(APPEND text "  built with the sources of ${used_source} ${used_version}:\n"
            "  apt-get source ${used_source}=${used_version}\n"
            "  https://snapshot.debian.org/package/${used_source}/${used_version}/\n")
    endforeach()
    if(NOT architecture STREQUAL "source")
        set(copyright /usr/share/doc/${name}/copyright)
    endif()
    if(NOT EXISTS ${copyright})
        # dpkg-cross leaves the copyright file out of the packages it converts, but another
        # package built from the same source and version carries the same one.
        execute_process(COMMAND dpkg-query -W -f "\${Package}\t\${source:Package}\t\${source:Version}\n"
            OUTPUT_VARIABLE installed ERROR_QUIET)
        string(REGEX MATCHALL "[^\n]+\t${source}\t[^\n]+" siblings "${installed}")
        foreach(sibling IN LISTS siblings)
            string(REPLACE "\t" ";" sibling "${sibling}")
            list(GET sibling 0 sibling_name)
            list(GET sibling 2 sibling_version)
            if(sibling_version STREQUAL source_version AND EXISTS /usr/share/doc/${sibling_name}/copyright)
                set(copyright /usr/share/doc/${sibling_name}/copyright)
                break()
            endif()
        endforeach()
    endif()
    if(NOT EXISTS ${copyright})
        message(FATAL_ERROR "${package} has no ${copyright}")
    endif()
    if(NOT architecture STREQUAL "source")
        set(shown ${copyright})
    endif()
    file(READ ${copyright} content)
    string(APPEND sections "\n==== ${name} ${version}: ${shown}\n\n${content}")
    string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]" named "${content}")
    list(APPEND licences ${named})
    set(spdx "")
    set(rows ${spdx_licences})
    while(rows AND NOT spdx)
        list(POP_FRONT rows pattern expression dep5_licence holders)
        if(source MATCHES "${pattern}")
            set(spdx "${expression}")
        endif()
    endwhile()
    if(NOT spdx)
        message(FATAL_ERROR "No SPDX expression is known for the source package ${source} of ${name}: "
            "read its copyright file ${copyright} and add one to spdx_licences in cmake/licences.cmake")
    endif()
    string(REGEX REPLACE "[ \n]+" " " flat "${content}")
    string(REPLACE "|" ";" named_holders "${holders}")
    string(REPLACE "|" "\n " holders "${holders}")
    foreach(holder IN LISTS named_holders)
        string(REGEX REPLACE ",? and (others|other contributors)$" "" holder "${holder}")
        string(REGEX REPLACE ", .*" "" holder "${holder}")
        string(FIND "${flat}" "${holder}" found)
        if(found EQUAL -1)
            message(FATAL_ERROR "The copyright file ${copyright} names no ${holder}: see spdx_licences in cmake/licences.cmake")
        endif()
    endforeach()
    if(DEP5)
        # In the Debian copyright file, a paragraph for what the program takes from the package,
        # and one of each licence that its License field names, once, with its text or where the
        # text is.
        string(APPEND embedded_paragraphs "\nFiles: embedded/${name}/*\nCopyright: ${holders}\n"
            "License: ${dep5_licence}\nComment: Built into the program from ${name} ${version}, of the source "
            "package ${source} ${source_version}; its copyright file is in the header's Comment.\n")
        string(REPLACE " and " ";" terms "${dep5_licence}")
        foreach(term IN LISTS terms)
            if(term STREQUAL "Expat" OR term IN_LIST licence_names)
                continue()
            endif()
            list(APPEND licence_names "${term}")
            string(REGEX REPLACE "([][().+*?^$|\\])" "\\\\\\1" quoted "${term}")
            if(content MATCHES "\nLicense: ${quoted}\n(( [^\n]*\n)+)")
                string(APPEND licence_paragraphs "\nLicense: ${term}\n${CMAKE_MATCH_1}")
            elseif(term MATCHES "^((L?GPL)-([0-9.]+))\\+?( with (.*) exception)?$")
                set(where " On Debian systems the complete text of the GNU ")
                if(CMAKE_MATCH_2 STREQUAL "LGPL")
                    string(APPEND where "Lesser ")
                endif()
                string(APPEND where "General Public License, version ${CMAKE_MATCH_3}, is in\n"
                    " /usr/share/common-licenses/${CMAKE_MATCH_1}; it is also in the header's Comment")
                if(CMAKE_MATCH_5 STREQUAL "Linux-syscall-note")
                    string(APPEND where ", with the\n Linux-syscall-note exception:\n .\n${linux_syscall_note}")
                elseif(CMAKE_MATCH_5)
                    string(APPEND where ", with the\n ${CMAKE_MATCH_5} exception, in the copyright file of ${name}.\n")
                else()
                    string(APPEND where ".\n")
                endif()
                string(APPEND licence_paragraphs "\nLicense: ${term}\n${where}")
            else()
                message(FATAL_ERROR "No text of ${term}, which ${copyright} names: see spdx_licences in cmake/licences.cmake")
            endif()
        endforeach()
    endif()
    string(APPEND components "${name}\t${version}\t${architecture}\t${source}\t${source_version}\t${spdx}\n")
    # The C library is the one library under the LGPL that a link takes in whole; the
    # MinGW-w64 runtime's copyright file names the LGPL for parts that no program links.
    if(source STREQUAL "glibc" OR source MATCHES "^cross-toolchain-base")
        set(lgpl TRUE)
    endif()
endforeach()
if(lgpl)
    string(APPEND text "\nThe GNU Lesser General Public License lets you relink the program with a modified\n"
        "version of a library under it. The release's source archive, ${PROJECT}-${VERSION}.tar.gz,\n"
        "holds the program's complete source; with the modified library installed in the place\n"
        "of the one named above, build the program again from it with\n\n  ${BUILD}\n")
endif()

list(REMOVE_DUPLICATES licences)
list(SORT licences)
foreach(licence IN LISTS licences)
    if(EXISTS ${licence})
        file(READ ${licence} content)
        string(APPEND sections "\n==== ${licence}\n\n${content}")
    endif()
endforeach()

set(all "${text}${sections}")
if(NOTICES)
    if(CRLF)
        string(REPLACE "\n" "\r\n" all "${all}")
    endif()
    file(WRITE ${NOTICES} "${all}")
endif()
if(DEP5)
    # Indented, each blank line a lone dot, after the header paragraph's last field. A line of
    # a form feed alone, as the GNU licences have between their parts, counts as blank.
    string(ASCII 12 form_feed)
    string(REGEX REPLACE "\n+$" "" comment "${text}${sections}")
    string(REGEX REPLACE "\n[ \t${form_feed}]*\n" "\n.\n" comment "${comment}")
    string(REGEX REPLACE "\n[ \t${form_feed}]*\n" "\n.\n" comment "${comment}")
    string(REPLACE "\n" "\n " comment "${comment}")
    file(READ ${DEP5_IN} dep5)
    string(FIND "${dep5}" "\n\n" end)
    string(SUBSTRING "${dep5}" 0 ${end} header)
    math(EXPR end "${end} + 1")
    string(SUBSTRING "${dep5}" ${end} -1 rest)
    file(WRITE ${DEP5} "${header}\nComment: ${comment}\n${rest}${embedded_paragraphs}${licence_paragraphs}")
endif()
if(COMPONENTS)
    file(WRITE ${COMPONENTS} "${components}")
endif()
