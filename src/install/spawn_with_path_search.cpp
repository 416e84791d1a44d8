#include "install/spawn_with_path_search.h"

#include <alloca.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{

const int cannot_execute_status = 127;
const unsigned largest_flags = 127;

// Errors after which the next directory of the search may still hold the
// program.
bool search_goes_on(int error)
{
    return error == ENOENT || error == EACCES || error == ENOTDIR || error == ESTALE;
}

// In the child: tries `program` in each element of `path`. `buffer` ends
// with "/" and the program name and has room for the longest element before
// them; each element is copied in just before the slash. Never returns.
[[noreturn]] void execute_searching(const char *program, const char *path, char *buffer,
                                    size_t path_room, char *const argv[], char *const envp[])
{
    const char *element = path;
    for (;;) {
        const char *end = strchrnul(element, ':');
        size_t length = static_cast<size_t>(end - element);
        if (length == 0) {
            execve(program, argv, envp);
        } else {
            char *start = buffer + path_room - length;
            memcpy(start, element, length);
            execve(start, argv, envp);
        }
        if (*end == '\0' || !search_goes_on(errno)) {
            _exit(cannot_execute_status);
        }
        element = end + 1;
    }
}

// Creates the child, which executes `program` directly when `path` is null
// and searches `path` with `buffer` otherwise. 0 or the creation's errno.
int start_child(pid_t *child, const char *program, const char *path, char *buffer, size_t path_room,
                bool by_vfork, char *const argv[], char *const envp[])
{
    pid_t pid = by_vfork ? vfork() : fork();
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        if (path != nullptr) {
            execute_searching(program, path, buffer, path_room, argv, envp);
        }
        execve(program, argv, envp);
        _exit(cannot_execute_status);
    }
    *child = pid;
    return 0;
}

bool wants_vfork(const spawn_attributes *attributes)
{
    return attributes == nullptr || attributes->flags == 0 ||
           (attributes->flags & child_by_vfork) != 0;
}

} // namespace

int spawn_attributes_init(spawn_attributes *attributes)
{
    attributes->flags = 0;
    return 0;
}

int spawn_attributes_set_flags(spawn_attributes *attributes, unsigned flags)
{
    if (flags > largest_flags) {
        return EINVAL;
    }
    attributes->flags = static_cast<uint16_t>(flags);
    return 0;
}

int spawn_attributes_release(spawn_attributes *)
{
    return 0;
}

int spawn_with_path_search(pid_t *child, const char *program, const spawn_attributes *attributes,
                           char *const argv[], char *const envp[])
{
    if (strchr(program, '/') != nullptr) {
        return start_child(child, program, /*path=*/nullptr, /*buffer=*/nullptr,
                           /*path_room=*/0, wants_vfork(attributes), argv, envp);
    }
    // Prepared before the child exists: a vfork child only writes into it
    // and calls execve and _exit.
    const char *path = getenv("PATH");
    if (path == nullptr) {
        path = "";
    }
    size_t path_room = strlen(path);
    size_t name_length = strlen(program);
    char *buffer = static_cast<char *>(alloca(path_room + 1 + name_length + 1));
    buffer[path_room] = '/';
    memcpy(buffer + path_room + 1, program, name_length + 1);
    return start_child(child, program, path, buffer, path_room, wants_vfork(attributes), argv,
                       envp);
}
