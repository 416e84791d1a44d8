// Runs a program whose standard output is a pipe nobody reads any more,
// with the broken-pipe signal ignored, so writes fail with EPIPE.
// usage: with_closed_pipe PROGRAM ARGS...
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int ends[2];
    if (argc < 2 || pipe(ends) != 0)
        return 99;
    if (close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0 || close(ends[1]) != 0)
        return 99;
    signal(SIGPIPE, SIG_IGN);
    execvp(argv[1], argv + 1);
    perror("with_closed_pipe: exec");
    return 98;
}
