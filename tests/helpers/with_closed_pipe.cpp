// Runs a program whose standard output is a pipe nobody reads any more,
// with the broken-pipe signal ignored, so writes fail with EPIPE; with
// --signal the signal has its default action instead, so the first write
// ends the program, as when the reader of `PROGRAM | head -1` has left.
// usage: with_closed_pipe [--signal] PROGRAM ARGS...
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    bool deliver = argc > 1 && strcmp(argv[1], "--signal") == 0;
    char **command = argv + 1 + deliver;
    int ends[2];
    if (!*command || pipe(ends) != 0)
        return 99;
    if (close(ends[0]) != 0 || dup2(ends[1], STDOUT_FILENO) < 0 || close(ends[1]) != 0)
        return 99;
    signal(SIGPIPE, deliver ? SIG_DFL : SIG_IGN);
    execvp(command[0], command);
    perror("with_closed_pipe: exec");
    return 98;
}
