// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Splits standard input into input events as the pause's scanner does when every byte is
// already there, and prints each event's length and whether it would end the pause.
//
// usage: scan-events [latin1] < BYTES
//        scan-events unicode (prints the Unicode version of the grapheme-break rules)

#include "input_event.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

int main(int argc, char **argv)
{
    if (argc > 1 && std::strcmp(argv[1], "unicode") == 0) {
        std::printf("%s\n", utf8proc_unicode_version());
        return 0;
    }
    bool utf8 = !(argc > 1 && std::strcmp(argv[1], "latin1") == 0);
    std::string data{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data());
    std::size_t at = 0;
    while (at < data.size()) {
        input_event::Scanner scanner(utf8);
        std::size_t start = at;
        at += scanner.scan(bytes + at, data.size() - at);
        scanner.decide();
        std::size_t unused = scanner.unused();
        // The bytes looked ahead at must be the last ones taken, to be looked at again.
        if (unused > at - start || unused > input_event::longest_look_back) {
            std::fprintf(stderr, "scan-events: unused bytes that were not the last taken\n");
            return 1;
        }
        at -= unused;
        if (at == start) {
            std::fprintf(stderr, "scan-events: an event of no bytes\n");
            return 1;
        }
        std::printf("%zu %d\n", at - start, scanner.ends_pause() ? 1 : 0);
    }
    return 0;
}
