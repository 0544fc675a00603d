// SPDX-FileCopyrightText: 2026 The element-entry authors
//
// SPDX-License-Identifier: MIT

/* The least a program can do for the same session: the seven prompts and
   reads through stdio, then the pause's message, one byte and a line end. */

#include <stdio.h>
#include <unistd.h>

int main(void)
{
    int elements[7];
    for (int i = 0; i < 7; ++i) {
        printf("Inserisci elemento nel campo %d\n", i + 1);
        fflush(stdout);
        if (scanf("%d", &elements[i]) != 1)
            elements[i] = 0;
    }
    fputs("Premere un tasto per continuare . . . ", stdout);
    fflush(stdout);
    char key;
    if (read(STDIN_FILENO, &key, 1) < 0)
        key = 0;
    putchar('\n');
    return 0;
}
