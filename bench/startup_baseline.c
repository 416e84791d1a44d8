/* The least a conditional-expression program must do to start and answer
 * "is FILE a regular file": select the user's locale, register the closing
 * of the standard streams, examine the file once. Run as: PROGRAM -f FILE */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static void close_standard_streams(void)
{
    if (fclose(stdout) != 0 || fclose(stderr) != 0)
        _exit(2);
}

int main(int argc, char **argv)
{
    struct stat status;
    setlocale(LC_ALL, "");
    if (atexit(close_standard_streams) != 0)
        return 2;
    if (argc != 3)
        return 2;
    return stat(argv[2], &status) == 0 && S_ISREG(status.st_mode) ? 0 : 1;
}
