/* The least a program must do to install one small file when it starts by
 * selecting the user's locale, as a program that may show names must (the
 * locale first, then the closing of the standard streams at exit), then
 *   PROGRAM SOURCE DEST     create DEST exclusively, copy the data with read
 *                           and write, give it mode 0755 through the
 *                           descriptor;
 *   PROGRAM -C SOURCE DEST  leave an identical DEST alone: examine both
 *                           files, compare type, size, mode, owner and group,
 *                           compare the contents in 4096-byte blocks, and set
 *                           mode 0755 again; a different DEST is removed and
 *                           copied as above.
 * Exit status 0 on success, 1 on any failure. */
#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { installed_mode = 0755, block_size = 4096 };

static char source_block[block_size];
static char dest_block[block_size];

static void close_standard_streams(void)
{
    if (fclose(stdout) != 0 || fclose(stderr) != 0)
        _exit(1);
}

/* The bytes read into `block` up to its size or the end of the file, or -1. */
static ssize_t read_block(int fd, char *block)
{
    ssize_t total = 0;
    while (total < block_size) {
        ssize_t got = read(fd, block + total, block_size - total);
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        total += got;
    }
    return total;
}

/* Copies SOURCE to the new file DEST; 0 on success. */
static int copy_file(const char *source, const char *dest)
{
    static char buffer[262144];
    int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 1;
    int out = open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return 1;
    }
    ssize_t got;
    int failed = 0;
    while (!failed && (got = read(in, buffer, sizeof buffer)) != 0)
        failed = got < 0 || write(out, buffer, (size_t)got) != got;
    failed = fchmod(out, installed_mode) != 0 || failed;
    failed = close(out) != 0 || failed;
    close(in);
    return failed;
}

static int plain_regular(const struct stat *status)
{
    return S_ISREG(status->st_mode) && (status->st_mode & 07000) == 0;
}

/* Whether DEST already is SOURCE installed with mode 0755 by this user. */
static int identical(const char *source, const char *dest)
{
    struct stat source_status, dest_status;
    if (stat(source, &source_status) != 0 || lstat(dest, &dest_status) != 0 ||
        !plain_regular(&source_status) || !plain_regular(&dest_status) ||
        source_status.st_size != dest_status.st_size ||
        (dest_status.st_mode & 07777) != installed_mode || dest_status.st_uid != getuid() ||
        dest_status.st_gid != getgid())
        return 0;
    int source_fd = open(source, O_RDONLY | O_CLOEXEC);
    if (source_fd < 0)
        return 0;
    int dest_fd = open(dest, O_RDONLY | O_CLOEXEC);
    if (dest_fd < 0) {
        close(source_fd);
        return 0;
    }
    int same = 1;
    for (;;) {
        ssize_t source_length = read_block(source_fd, source_block);
        if (source_length <= 0) {
            same = source_length == 0;
            break;
        }
        ssize_t dest_length = read_block(dest_fd, dest_block);
        if (dest_length != source_length ||
            memcmp(source_block, dest_block, (size_t)source_length) != 0) {
            same = 0;
            break;
        }
    }
    close(source_fd);
    close(dest_fd);
    return same;
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    if (atexit(close_standard_streams) != 0)
        return 1;
    if (argc == 4 && strcmp(argv[1], "-C") == 0) {
        if (identical(argv[2], argv[3]))
            return chmod(argv[3], installed_mode) != 0;
        if (unlink(argv[3]) != 0 && errno != ENOENT)
            return 1;
        return copy_file(argv[2], argv[3]);
    }
    if (argc != 3)
        return 1;
    return copy_file(argv[1], argv[2]);
}
