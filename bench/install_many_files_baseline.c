/* The calls that installing new small files into one directory cannot do
 * without, and nothing else: PROGRAM DIR FILE... copies each FILE (a name in
 * the working directory) to DIR/FILE. For each file: the source examined,
 * the destination looked up (it must be missing), the source opened and its
 * descriptor examined, the destination created exclusively with mode 0600,
 * one clone attempt, the destination's descriptor examined, the data read
 * to the end of the file and written, mode 0600 set through the
 * descriptor, both closed, the new file examined again by name, and mode
 * 0755 set by name. The buffer is static, so no memory is mapped per file.
 * Exit status 0 on success, 1 on the first failure. */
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
    /* Fails on file systems that cannot share storage; the data is then
     * copied. */
    if (ioctl(out, FICLONE, in) != 0)
        failed = fstat(out, &dest_status) != 0 || copy_data(in, out) || failed;
    failed = fchmod(out, 0600) != 0 || failed;
    failed = close(out) != 0 || failed;
    failed = close(in) != 0 || failed;
    failed = fstatat(dir_fd, name, &dest_status, AT_SYMLINK_NOFOLLOW) != 0 || failed;
    return fchmodat(dir_fd, name, 0755, 0) != 0 || failed;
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
