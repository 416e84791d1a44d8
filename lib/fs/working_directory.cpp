#include "fs/working_directory.h"

#include "core/alloc.h"
#include "fs/file_names.h"
#include "fs/opening.h"
#include "fs/proc_self_fd.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// What getcwd is given when it cannot allocate by itself, and the first
// allocation of a walk that may grow.
const size_t first_storage_size = 4096;

// Longest /proc/self/fd link target read for the shortcut.
const size_t longest_link_target = 4096;

struct device_and_inode {
    dev_t device;
    ino_t inode;
};

bool same_file(device_and_inode a, device_and_inode b)
{
    return a.device == b.device && a.inode == b.inode;
}

device_and_inode identity_of(const struct stat &status)
{
    return {status.st_dev, status.st_ino};
}

// The name under construction, built backwards: the text (with its NUL)
// occupies the last `used` bytes of the `size`-byte block.
struct name_storage {
    char *block;
    size_t size;
    size_t used;
    bool allocated; // this call owns the block
    bool growable;  // no size was given
};

char *text_of(const name_storage &storage)
{
    return storage.block + storage.size - storage.used;
}

// Sets up the storage the caller's buffer and size ask for. 0 or -1.
int begin_storage(name_storage *storage, char *buffer, size_t size)
{
    if (size == 0 && buffer) {
        errno = EINVAL;
        return -1;
    }
    storage->growable = size == 0;
    storage->size = size == 0 ? first_storage_size : size;
    storage->allocated = !buffer;
    storage->block = buffer ? buffer : static_cast<char *>(malloc(storage->size));
    if (!storage->block)
        return -1;
    storage->used = 1;
    storage->block[storage->size - 1] = '\0';
    return 0;
}

// Moves the text into a new block of `new_size` bytes, keeping it at the end.
int move_to_larger_block(name_storage *storage, size_t new_size)
{
    char *larger = static_cast<char *>(malloc(new_size));
    if (!larger)
        return -1;
    memcpy(larger + new_size - storage->used, text_of(*storage), storage->used);
    free(storage->block);
    storage->block = larger;
    storage->size = new_size;
    return 0;
}

// Makes room for `extra` more bytes in front of the text: ERANGE for a
// caller-given size; otherwise the block grows to exactly what is needed
// (`exactly`) or by the larger of its size and `extra` until it fits.
int make_room(name_storage *storage, size_t extra, bool exactly)
{
    if (storage->size - storage->used >= extra)
        return 0;
    if (!storage->growable) {
        errno = ERANGE;
        return -1;
    }
    size_t new_size = storage->size;
    if (exactly) {
        if (__builtin_add_overflow(storage->used, extra, &new_size)) {
            errno = ENOMEM;
            return -1;
        }
    }
    while (new_size - storage->used < extra) {
        size_t increase = new_size > extra ? new_size : extra;
        if (__builtin_add_overflow(new_size, increase, &new_size)) {
            errno = ENOMEM;
            return -1;
        }
    }
    return move_to_larger_block(storage, new_size);
}

// Puts `length` bytes of `text` in front of the name; the room is there.
void put_in_front(name_storage *storage, const char *text, size_t length)
{
    storage->used += length;
    memcpy(text_of(*storage), text, length);
}

// Puts "/" and the entry name in front of the name built so far.
int prepend_entry(name_storage *storage, const char *entry)
{
    size_t length = strlen(entry);
    if (make_room(storage, length + 1, /*exactly=*/false) < 0)
        return -1;
    put_in_front(storage, entry, length);
    put_in_front(storage, "/", 1);
    return 0;
}

void close_stream_keeping_errno(DIR *stream)
{
    int saved_errno = errno;
    closedir(stream);
    errno = saved_errno;
}

// Opens ".." of `handle` as a directory stream, which replaces *stream (the
// previous level's, closed here); *parent gets its identity. 0 or -1, with
// nothing new left open on failure.
int open_parent(int handle, DIR **stream, device_and_inode *parent)
{
    int fd = openat_compat(handle, "..", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0) {
        close_keeping_errno(fd);
        return -1;
    }
    if (!S_ISDIR(status.st_mode)) {
        close(fd);
        errno = ENOTDIR;
        return -1;
    }
    *parent = identity_of(status);
    if (*stream)
        closedir(*stream);
    *stream = fdopendir(fd);
    if (!*stream) {
        close_keeping_errno(fd);
        return -1;
    }
    return 0;
}

bool is_dot_or_dot_dot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// One pass over the parent's entries for the directory `child`: the entry,
// or null at the end (errno 0) or on a read error (errno set).
struct dirent *scan_for_child(DIR *stream, device_and_inode child)
{
    int fd = dirfd(stream);
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(stream);
        if (!entry)
            return nullptr;
        if (is_dot_or_dot_dot(entry->d_name))
            continue;
        // The entry type, when known, saves a lookup of every non-directory.
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        struct stat status;
        if (fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(status.st_mode) && same_file(identity_of(status), child))
            return entry;
    }
}

// The parent's entry for `child`; a second pass covers an entry renamed
// during the first. Null with errno (ENOENT when it is not there).
struct dirent *find_child_entry(DIR *stream, device_and_inode child)
{
    struct dirent *entry = scan_for_child(stream, child);
    if (entry || errno != 0)
        return entry;
    rewinddir(stream);
    entry = scan_for_child(stream, child);
    if (!entry && errno == 0)
        errno = ENOENT;
    return entry;
}

enum shortcut_outcome { shortcut_done, shortcut_not_yet, shortcut_unusable, shortcut_failed };

// Completes the name from the kernel's name of the directory `fd` when
// /proc/self/fd can tell it.
shortcut_outcome try_proc_shortcut(int fd, name_storage *storage)
{
    char link[proc_self_fd_link_size];
    char target[longest_link_target];
    ssize_t length = readlink(proc_self_fd_link(link, fd), target, sizeof target);
    // A full buffer may hold a cut-off name: as good as too long.
    if (length == static_cast<ssize_t>(sizeof target) || (length < 0 && errno == ENAMETOOLONG))
        return shortcut_not_yet;
    // Only an absolute target is a name; a directory outside this process's
    // root is shown otherwise.
    if (length < 0 || (length > 0 && target[0] != '/'))
        return shortcut_unusable;
    if (length > 0 && target[length - 1] == '/')
        length--;
    if (make_room(storage, length, /*exactly=*/true) < 0)
        return shortcut_failed;
    put_in_front(storage, target, length);
    return shortcut_done;
}

// The end of a successful walk: "/" for an empty name, the text moved to
// the start of the block, a growable block shrunk to fit.
char *finish_name(name_storage *storage)
{
    if (storage->used == 1) {
        if (make_room(storage, 1, /*exactly=*/true) < 0)
            return nullptr;
        put_in_front(storage, "/", 1);
    }
    memmove(storage->block, text_of(*storage), storage->used);
    if (storage->growable && storage->used < storage->size) {
        char *shrunk = static_cast<char *>(realloc(storage->block, storage->used));
        if (shrunk)
            storage->block = shrunk;
    }
    return storage->block;
}

// Walks from `current` up to `root`, putting each level's entry name in
// front of the name. 0, or -1 with errno; *stream is the last level's.
int walk_up(device_and_inode current, device_and_inode root, bool try_shortcut, DIR **stream,
            name_storage *storage)
{
    int handle = AT_FDCWD;
    while (!same_file(current, root)) {
        device_and_inode parent;
        if (open_parent(handle, stream, &parent) < 0)
            return -1;
        handle = dirfd(*stream);
        struct dirent *entry = find_child_entry(*stream, current);
        if (!entry || prepend_entry(storage, entry->d_name) < 0)
            return -1;
        if (try_shortcut) {
            shortcut_outcome outcome = try_proc_shortcut(handle, storage);
            if (outcome == shortcut_done)
                return 0;
            if (outcome == shortcut_failed)
                return -1;
            try_shortcut = outcome == shortcut_not_yet;
        }
        current = parent;
    }
    return 0;
}

} // namespace

char *working_directory_by_walk(char *buffer, size_t size, bool use_proc_shortcut)
{
    name_storage storage;
    if (begin_storage(&storage, buffer, size) < 0)
        return nullptr;
    struct stat dot, slash;
    DIR *stream = nullptr;
    int result = -1;
    if (lstat(".", &dot) == 0 && lstat("/", &slash) == 0)
        result =
            walk_up(identity_of(dot), identity_of(slash), use_proc_shortcut, &stream, &storage);
    if (stream) {
        if (result == 0)
            result = closedir(stream);
        else
            close_stream_keeping_errno(stream);
    }
    char *name = result == 0 ? finish_name(&storage) : nullptr;
    if (!name && storage.allocated)
        release_memory(storage.block);
    return name;
}

char *working_directory_name(char *buffer, size_t size)
{
    char *name = getcwd(buffer, size);
    if (name)
        return name;
    if (size != 0 && errno == ERANGE)
        return nullptr;
    if (!buffer && size == 0 && errno == EINVAL) {
        // A platform whose getcwd cannot allocate.
        char local[first_storage_size];
        if (getcwd(local, sizeof local))
            return strdup(local);
    }
    if (errno != ENOENT && errno != ERANGE && errno != ENAMETOOLONG)
        return nullptr;
    return working_directory_by_walk(buffer, size, /*use_proc_shortcut=*/true);
}
