/*
 * Formats names through /proc/self/fd; the first non-empty proc_self_fd_name request runs a probe
 * whose answer is kept for later ones.
 */
#include "fs/proc_self_fd.h"

#include "fs/opening.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int proc_self_fd_support = 0;

namespace
{

const char proc_self_fd_directory[] = "/proc/self/fd";

// "/proc/self/fd/" (14), the widest int (11), "/" and the terminator.
const size_t name_overhead = 27;

// 1 when a name through /proc/self/fd/N reaches the directory N names,
// -1 when /proc is missing or does not resolve such names.
int probe_proc_self_fd(void)
{
    int fd = open_compat(proc_self_fd_directory,
                         O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char probe[name_overhead + sizeof "../fd"];
    snprintf(probe, sizeof probe, "%s/%d/../fd", proc_self_fd_directory, fd);
    // The descriptor is /proc/self/fd itself, so with descriptor 5 the name /proc/self/fd/5/../fd
    // goes up to /proc/self and down again, which works only if the kernel follows the numbered
    // entry to its directory.
    int support = access(probe, F_OK) == 0 ? 1 : -1;
    close(fd);
    return support;
}

} // namespace

char *proc_self_fd_name(char *buffer, int fd, const char *name)
{
    // With nothing appended, the result would name the directory itself.
    if (*name == '\0') {
        buffer[0] = '\0';
        return buffer;
    }
    if (proc_self_fd_support == 0)
        proc_self_fd_support = probe_proc_self_fd();
    if (proc_self_fd_support < 0)
        return nullptr;
    // A name of 4005 bytes needs 4032 and still fits the buffer; one of 4006 needs 4033 and is
    // allocated.
    size_t needed = strlen(name) + name_overhead;
    char *result = buffer;
    if (needed > proc_self_fd_buffer_size) {
        result = static_cast<char *>(malloc(needed));
        if (!result)
            return nullptr;
    }
    snprintf(result, needed, "%s/%d/%s", proc_self_fd_directory, fd, name);
    return result;
}

char *proc_self_fd_link(char (&buffer)[proc_self_fd_link_size], int fd)
{
    snprintf(buffer, sizeof buffer, "%s/%d", proc_self_fd_directory, fd);
    return buffer;
}
