// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

// Runs a program and writes its peak resident memory, in KiB, to a file.
//
// Linux counts the memory a process held before exec towards the peak of the
// program it becomes, so the process that forks must be small: this one, not
// the Python that drives the tests.

#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fputs("usage: peak-rss OUTPUT PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage = {};
    if (child < 0 || wait4(child, &status, 0, &usage) < 0)
        return 1;
    std::FILE *output = std::fopen(argv[1], "w");
#ifdef __APPLE__
    // Apple counts it in bytes, where Linux and the BSDs count kilobytes.
    usage.ru_maxrss /= 1024;
#endif
    if (output == nullptr || std::fprintf(output, "%ld\n", usage.ru_maxrss) < 0 ||
        std::fclose(output) != 0)
        return 1;
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
