// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Prompts for the seven elements of an integer array and reads them from standard input.

#include <cstdint>
#include <iostream>

#include "interpreter.h"
#include "standard_input.h"

int main()
{
    constexpr int element_count = 7;
    [[maybe_unused]] std::int32_t elements[element_count] = {};
    standard_input::wait_for_input();

    for (int i = 0; i < element_count; ++i) {
        std::cout << "Inserisci elemento nel campo " << i + 1 << std::endl;

        // A failed extraction stores 0 or a range limit in its target, so read
        // into a scratch value and keep the slot as it was unless the read worked.
        std::int32_t value;
        if (std::cin >> value)
            elements[i] = value;
    }

    interpreter::system("pause");
    return 0;
}
