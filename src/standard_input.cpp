// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Standard input for the values, which waits for them as at any terminal.

#include "standard_input.h"

#include <cerrno>
#include <iostream>
#include <streambuf>

#include <poll.h>
#include <unistd.h>

namespace standard_input {

namespace {

// Reads standard input as the C library would, but where a read finds nothing yet on an input
// left non-blocking, it waits for more rather than take that for the end of input. The open
// file is shared with the program's parent, so its flags stay as they were.
class WaitingBuffer : public std::streambuf {
  protected:
    int_type underflow() override
    {
        for (;;) {
            ssize_t got = read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (got > 0) {
                setg(buffer_, buffer_, buffer_ + got);
                return traits_type::to_int_type(buffer_[0]);
            }
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd input = {STDIN_FILENO, POLLIN, 0};
                poll(&input, 1, -1);
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            return traits_type::eof();
        }
    }

  private:
    char buffer_[4096] = {};
};

WaitingBuffer buffer;

} // namespace

void wait_for_input()
{
    std::cin.rdbuf(&buffer);
}

} // namespace standard_input
