// Starts a program with a chosen argv[0], or with no argument vector at all.
// usage: exec_as PROGRAM NAME ARGS...   (NAME --none: argc 0)
#include <stdio.h>
#include <string.h>
#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    if (argc < 3) {
        fputs("usage: exec_as PROGRAM NAME|--none ARGS...\n", stderr);
        return 99;
    }
    static char *no_arguments[] = {nullptr};
    char **arguments = argv + 2;
    if (strcmp(argv[2], "--none") == 0)
        arguments = no_arguments;
    execve(argv[1], arguments, environ);
    perror("exec_as: execve");
    return 98;
}
