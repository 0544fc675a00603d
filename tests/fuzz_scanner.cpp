// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Feeds arbitrary bytes to the pause's scanner, a new scanner for each event, and checks
// that every byte is taken exactly once and in order, that the waits agree with each other,
// and that no event but a paste passes its bound.
//
// The input's first byte chooses UTF-8 or 8-bit and seeds when a wait ends without a byte.
// Without libFuzzer, the program runs the same checks on each file that it is given.

#include "input_event.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

void require(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "fuzz-scanner: %s\n", what);
        std::abort();
    }
}

// A small generator, so that the same input times out at the same places.
struct Timeouts {
    std::uint32_t state;

    bool next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state % 8 == 0;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const bool utf8 = (data[0] & 1) == 0;
    Timeouts timeouts{0x9e3779b9U ^ data[0]};
    ++data;
    --size;

    using input_event::Wait;
    std::size_t at = 0;
    while (at < size) {
        input_event::Scanner scanner(utf8);
        const std::size_t start = at;
        std::size_t promised = at; // bytes that surely_needed() said belong to the event
        bool paste = false;
        while (!scanner.done()) {
            const std::size_t needed = scanner.surely_needed();
            require(needed >= 1, "an unfinished event needs a byte");
            // The terminal holds what is left, but where a gap comes: then nothing, for now.
            const bool gap = at == size || timeouts.next();
            const Wait wait = scanner.wait(gap ? 0 : size - at);
            if (scanner.done()) {
                require(wait == Wait::done, "a complete event waits for nothing");
                break;
            }
            require(wait != Wait::done, "an unfinished event waits");
            require(at != start || wait == Wait::forever, "a new event waits forever");
            require(wait != Wait::forever || at == start || scanner.in_body(),
                    "waits forever only at the start or inside a paste");
            require(wait != Wait::next_piece || scanner.in_paste(),
                    "waits for a piece only after a paste");
            // One byte is what the reader reads to look where nothing is known.
            if (needed > 1 && at + needed > promised)
                promised = at + needed;
            paste = paste || scanner.in_body();
            if (gap) {
                // A wait ended without a byte: nothing more is promised.
                if (wait == Wait::forever)
                    return 0;
                scanner.decide();
                promised = start;
                require(scanner.done(), "a wait without a byte ends the event");
            } else {
                at += scanner.scan(&data[at], 1);
            }
        }
        require(scanner.surely_needed() == 0, "a finished event needs no byte");
        const std::size_t unused = scanner.unused();
        require(unused <= at - start, "unused bytes are the event's own");
        require(unused <= input_event::longest_look_back, "unused bytes within the look-back");
        at -= unused;
        require(at > start || start == size, "an event takes a byte");
        require(at >= promised, "bytes said to be needed all belong to the event");
        require(paste || at - start <= input_event::longest_event, "an event within its bound");
        // A key, a character or a paste, or a report, and once done it stays so.
        const bool ends = scanner.ends_pause();
        require(scanner.scan(&data[start], 1) == 0, "a finished event takes no byte");
        scanner.decide();
        require(scanner.done() && scanner.ends_pause() == ends, "a finished event takes no more");
    }
    return 0;
}

#ifndef ELEMENT_ENTRY_LIBFUZZER
int main(int argc, char **argv)
{
    require(argc > 1, "no inputs given");
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        require(file.is_open(), "cannot open an input");
        std::vector<std::uint8_t> data{std::istreambuf_iterator<char>(file),
                                       std::istreambuf_iterator<char>()};
        LLVMFuzzerTestOneInput(data.data(), data.size());
        std::printf("ok %s\n", argv[i]);
    }
    return 0;
}
#endif
