/* The calls that installing new small files into one directory cannot do
 * without, and nothing else: PROGRAM DIR FILE... copies each FILE (a name in
 * the working directory) to DIR/FILE. For each file: the source examined,
 * the destination looked up (it must be missing), the source opened and its
 * descriptor examined, the destination created exclusively with mode 0600
 * and its descriptor examined, a clone attempt until the file system has
 * refused one, the data read to the end of the file and written, both
 * closed, then the new file opened again without following a link, checked
 * to be the one made, set to mode 0755 through that descriptor and closed.
 * The buffer is static, so no memory is mapped per file. Exit status 0 on
 * success, 1 on the first failure. */
#include <fcntl.h>
#include <linux/fs.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[262144];

static void close_standard_streams(void)
{
    if (fclose(stdout) != 0 || fclose(stderr) != 0)
        _exit(1);
}

static int copy_data(int in, int out)
{
    ssize_t got;
    while ((got = read(in, buffer, sizeof buffer)) != 0)
        if (got < 0 || write(out, buffer, (size_t)got) != got)
            return 1;
    return 0;
}

/* Cleared once the file system has refused a clone. */
static int clone_possible = 1;

/* Sets the mode of the file just made, through a descriptor on it. */
static int set_mode(int dir_fd, const char *name, const struct stat *made)
{
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return 1;
    struct stat found;
    int failed = fstat(fd, &found) != 0 || found.st_ino != made->st_ino ||
                 found.st_dev != made->st_dev || fchmod(fd, 0755) != 0;
    return close(fd) != 0 || failed;
}

static int install_one(int dir_fd, const char *name)
{
    struct stat source_status, dest_status;
    if (stat(name, &source_status) != 0 ||
        fstatat(dir_fd, name, &dest_status, AT_SYMLINK_NOFOLLOW) == 0)
        return 1;
    int in = open(name, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return 1;
    int failed = fstat(in, &source_status) != 0;
    int out = openat(dir_fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return 1;
    }
    failed = fstat(out, &dest_status) != 0 || failed;
    /* Fails on file systems that cannot share storage; the data is then
     * copied. */
    if (!clone_possible || ioctl(out, FICLONE, in) != 0) {
        clone_possible = 0;
        failed = copy_data(in, out) || failed;
    }
    failed = close(out) != 0 || failed;
    failed = close(in) != 0 || failed;
    return set_mode(dir_fd, name, &dest_status) || failed;
}

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    if (atexit(close_standard_streams) != 0 || argc < 3)
        return 1;
    int dir_fd = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        return 1;
    for (int i = 2; i < argc; i++)
        if (install_one(dir_fd, argv[i]) != 0)
            return 1;
    return 0;
}
