/* The least a program must do to start and print a version block: select
 * the user's locale, register the closing of the standard streams, write
 * seven lines. Run as: PROGRAM --version */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void close_standard_streams(void)
{
    if (fclose(stdout) != 0 || fclose(stderr) != 0)
        _exit(1);
}

int main(void)
{
    setlocale(LC_ALL, "");
    if (atexit(close_standard_streams) != 0)
        return 1;
    fputs("baseline (Package) 1.0\n"
          "Copyright (C) the rights holder.\n"
          "License line one.\n"
          "License line two.\n"
          "License line three.\n"
          "\n"
          "Written by the author.\n",
          stdout);
    return 0;
}
