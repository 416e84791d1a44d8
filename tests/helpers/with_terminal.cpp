// Runs a program with its standard input on a new pseudo-terminal, the
// other descriptors inherited, and exits with the program's exit status.
// usage: with_terminal PROGRAM ARGS...
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fputs("usage: with_terminal PROGRAM ARGS...\n", stderr);
        return 99;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("with_terminal: pseudo-terminal");
        return 98;
    }
    const char *terminal_name = ptsname(master);
    pid_t child = fork();
    if (child < 0) {
        perror("with_terminal: fork");
        return 98;
    }
    if (child == 0) {
        int terminal = terminal_name ? open(terminal_name, O_RDWR | O_NOCTTY) : -1;
        if (terminal < 0 || dup2(terminal, 0) < 0) {
            perror("with_terminal: terminal");
            _exit(98);
        }
        close(terminal);
        close(master);
        execvp(argv[1], argv + 1);
        perror("with_terminal: exec");
        _exit(98);
    }
    int status;
    if (waitpid(child, &status, 0) < 0) {
        perror("with_terminal: waitpid");
        return 98;
    }
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
