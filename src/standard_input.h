// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Standard input for the values, which waits for them as at any terminal.

#pragma once

#ifdef _WIN32

namespace standard_input {
inline void wait_for_input()
{
}
} // namespace standard_input

#else

namespace standard_input {
// Makes std::cin wait for its input also where whoever started the program left standard
// input non-blocking, without changing it for them.
void wait_for_input();
} // namespace standard_input

#endif
