// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Hands a command line to the platform's command interpreter.

#pragma once

#ifdef _WIN32

#include <cstdlib>

namespace interpreter {
using std::system;
}

#else

// POSIX shells have no "pause", so the program carries out that built-in itself.
namespace interpreter {
int system(const char *command_line);
}

#endif
