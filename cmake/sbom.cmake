# SPDX-FileCopyrightText: 2026 The element-entry authors
#
# SPDX-License-Identifier: MIT

# Writes the release's bill of materials, a CycloneDX 1.5 JSON document: each package of
# the release and its source archive with its SHA-256, the libraries built into its program
# as its build's notices found them (components.tsv), and for a Debian package the packages
# it depends on, each with the range of versions that its Depends field allows and the
# licence of what the program takes from it. Package URLs are written in their canonical
# form, as the package URL standard (ECMA-427) and its libraries write them.
#
# cmake -DVERSION=<version> -DOUTPUT=<file> "-DJOBS=<folder>;..." -P sbom.cmake
#
# Each of JOBS holds shipped/, the file that it makes, and build/, the build that made it;
# its time is SOURCE_DATE_EPOCH's.

cmake_policy(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/licences.cmake)

# A JSON string of text that holds no control character.
function(quote out text)
    string(REPLACE "\\" "\\\\" text "${text}")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# A package URL's name or version, every byte percent-encoded but letters, digits, ".-_~"
# and ":", as that standard asks: libstdc%2B%2B6, 12.2.0-14%2Bdeb12u1.
function(purl_part out text)
    set(quoted "")
    string(LENGTH "${text}" length)
    set(index 0)
    while(index LESS length)
        string(SUBSTRING "${text}" ${index} 1 byte)
        if(byte MATCHES "^[A-Za-z0-9._~:-]$")
            string(APPEND quoted "${byte}")
        else()
            string(HEX "${byte}" hex)
            string(TOUPPER "${hex}" hex)
            string(APPEND quoted "%${hex}")
        endif()
        math(EXPR index "${index} + 1")
    endwhile()
    set(${out} "${quoted}" PARENT_SCOPE)
endfunction()

# A Debian package's URL, of one version or of none.
function(deb_purl out package version architecture)
    purl_part(name "${package}")
    set(url "pkg:deb/debian/${name}")
    if(NOT version STREQUAL "")
        purl_part(version "${version}")
        string(APPEND url "@${version}")
    endif()
    set(${out} "${url}?arch=${architecture}" PARENT_SCOPE)
endfunction()

# Appends the JSON value to the array at the path in the variable json.
macro(append path value)
    string(JSON length LENGTH "${json}" ${path})
    string(JSON json SET "${json}" ${path} ${length} "${value}")
endmacro()

quote(version "${VERSION}")
string(TIMESTAMP now "%Y-%m-%dT%H:%M:%SZ" UTC)
set(mit [=[[{"license": {"id": "MIT"}}]]=])
set(json "{}")
string(JSON json SET "${json}" bomFormat [["CycloneDX"]])
string(JSON json SET "${json}" specVersion [["1.5"]])
string(JSON json SET "${json}" version 1)
string(JSON json SET "${json}" metadata "{\"timestamp\": \"${now}\"}")
# What wrote it: this script, as the release's tools/release.sh runs it.
string(JSON json SET "${json}" metadata tools
    "{\"components\": [{\"type\": \"application\", \"group\": \"element-entry\", \"name\": \"cmake/sbom.cmake\",
      \"version\": ${version}, \"description\": \"the bill of materials of tools/release.sh\"}]}")
string(JSON json SET "${json}" metadata component
    "{\"type\": \"application\", \"bom-ref\": \"element-entry\", \"name\": \"element-entry\",
      \"version\": ${version}, \"licenses\": ${mit}}")
string(JSON json SET "${json}" components "[]")
string(JSON json SET "${json}" dependencies "[]")
set(released "[]")
set(hashes "")

list(REMOVE_ITEM JOBS "")
foreach(job IN LISTS JOBS)
    file(GLOB shipped LIST_DIRECTORIES false ${job}/shipped/*)
    cmake_path(GET shipped FILENAME name)
    file(SHA256 ${shipped} hash)
    string(APPEND hashes "${hash} ${name}\n")
    # The source archive is the sources as files; every other package, a program.
    set(type application)
    if(name STREQUAL "element-entry-${VERSION}.tar.gz")
        set(type file)
    endif()
    set(component "{\"type\": \"${type}\", \"bom-ref\": \"${name}\", \"name\": \"element-entry\",
        \"version\": ${version}, \"description\": \"${name}\", \"licenses\": ${mit},
        \"hashes\": [{\"alg\": \"SHA-256\", \"content\": \"${hash}\"}], \"components\": []}")
    set(depends "[]")

    # The libraries built into the program, as Debian packages.
    set(listed ${job}/build/components.tsv)
    if(EXISTS ${listed})
        file(STRINGS ${listed} lines)
        foreach(line IN LISTS lines)
            string(REPLACE "\t" ";" fields "${line}")
            list(GET fields 0 package)
            list(GET fields 1 package_version)
            list(GET fields 2 architecture)
            list(GET fields 3 source)
            list(GET fields 4 source_version)
            # What the program takes from it is under, as an SPDX expression.
            list(GET fields 5 expression)
            quote(expression "${expression}")
            set(licences "[{\"expression\": ${expression}}]")
            set(ref "${name}:${package}")
            quote(quoted_version "${package_version}")
            deb_purl(purl "${package}" "${package_version}" ${architecture})
            string(JSON length LENGTH "${component}" components)
            string(JSON component SET "${component}" components ${length}
                "{\"type\": \"library\", \"bom-ref\": \"${ref}\", \"name\": \"${package}\",
                  \"version\": ${quoted_version}, \"licenses\": ${licences}, \"purl\": \"${purl}\",
                  \"properties\": [{\"name\": \"debian:source\", \"value\": \"${source} ${source_version}\"}]}")
            string(JSON length LENGTH "${depends}")
            string(JSON depends SET "${depends}" ${length} "\"${ref}\"")
        endforeach()
    endif()
    append(components "${component}")

    # What a Debian package needs installed, as its Depends field says: CycloneDX 1.5 has no
    # field for a range of versions, so the component's version is the range, in the package
    # URL project's notation (vers:deb/>=2.34), and its URL names no version. Its licence is
    # that of the source package of the library installed here for the architecture.
    if(name MATCHES "_([a-z0-9]+)\\.deb$")
        set(architecture ${CMAKE_MATCH_1})
        execute_process(COMMAND dpkg-deb -f ${shipped} Depends OUTPUT_VARIABLE needed
            OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        string(REPLACE ", " ";" needed "${needed}")
        foreach(relation IN LISTS needed)
            if(NOT relation MATCHES "^([^ ]+)( \\((<<|<=|=|>=|>>) ([^)]+)\\))?$")
                message(FATAL_ERROR "${name}: a dependency that this bill of materials cannot give: ${relation}")
            endif()
            set(package ${CMAKE_MATCH_1})
            set(operator "${CMAKE_MATCH_3}")
            set(range "${CMAKE_MATCH_4}")
            # Debian's << and >> are vers's < and >; its = a version alone; no version, any.
            if(operator STREQUAL "")
                set(range "*")
            elseif(NOT operator STREQUAL "=")
                string(REPLACE "<<" "<" operator "${operator}")
                string(REPLACE ">>" ">" operator "${operator}")
                set(range "${operator}${range}")
            endif()
            execute_process(COMMAND dpkg-query -W -f "\${source:Package}" ${package}:${architecture}
                OUTPUT_VARIABLE source RESULT_VARIABLE failed ERROR_QUIET)
            spdx_licence("${source}" expression)
            if(failed OR NOT expression)
                message(FATAL_ERROR "${name}: no licence known for ${package}:${architecture}, of the source "
                    "package '${source}': install it, or add its licence to spdx_licences in cmake/licences.cmake")
            endif()
            set(ref "${name}:depends:${package}")
            deb_purl(purl "${package}" "" ${architecture})
            quote(relation "${relation}")
            append(components "{\"type\": \"library\", \"bom-ref\": \"${ref}\", \"name\": \"${package}\",
                \"version\": \"vers:deb/${range}\", \"scope\": \"required\",
                \"licenses\": [{\"expression\": \"${expression}\"}], \"purl\": \"${purl}\",
                \"properties\": [{\"name\": \"debian:depends\", \"value\": ${relation}}]}")
            string(JSON length LENGTH "${depends}")
            string(JSON depends SET "${depends}" ${length} "\"${ref}\"")
        endforeach()
    endif()
    append(dependencies "{\"ref\": \"${name}\", \"dependsOn\": ${depends}}")
    string(JSON length LENGTH "${released}")
    string(JSON released SET "${released}" ${length} "\"${name}\"")
endforeach()
append(dependencies "{\"ref\": \"element-entry\", \"dependsOn\": ${released}}")

# The same files make the same document, down to its serial number.
string(UUID uuid NAMESPACE 6ba7b811-9dad-11d1-80b4-00c04fd430c8 NAME "${hashes}" TYPE SHA1)
string(JSON json SET "${json}" serialNumber "\"urn:uuid:${uuid}\"")
file(WRITE ${OUTPUT} "${json}\n")
