// The directory scan behind numbered backups.
#include "copy/backup_scan.h"

#include "fs/opening.h"

#include <errno.h>
#include <string.h>

namespace
{

// Opens the directory that holds NAME: "." stands in for the final
// component for the length of the open. False with errno when it fails.
bool open_backup_directory(int dir_fd, char *working_name, size_t base_offset,
                           backup_directory *directory)
{
    char saved[2] = {working_name[base_offset], working_name[base_offset + 1]};
    working_name[base_offset] = '.';
    working_name[base_offset + 1] = '\0';
    int fd = -1;
    DIR *stream = open_directory_at(dir_fd, working_name, /*extra_flags=*/0, &fd);
    working_name[base_offset] = saved[0];
    working_name[base_offset + 1] = saved[1];
    if (stream == nullptr)
        return false;
    directory->stream = stream;
    directory->fd = fd;
    return true;
}

// The outcome of a directory that would not open. Only one that is not
// there or that this process may not read is taken to hold no numbered
// backups; after any other failure (an I/O error, no descriptor left),
// guessing would silently change the kind or the number of the backup.
backup_scan_outcome unopened_outcome(int error)
{
    switch (error) {
    case ENOMEM:
        return backup_scan_no_memory;
    case EACCES:
    case EPERM:
    case ENOENT:
    case ENOTDIR:
        return backup_scan_new;
    default:
        return backup_scan_unreadable;
    }
}

// Length of the digit string of `entry` when it is `base` (of `base_length`
// bytes) followed by ".~", a number without leading zero and "~"; else 0.
size_t backup_number_length(const char *entry, const char *base, size_t base_length)
{
    if (strncmp(entry, base, base_length) != 0)
        return 0;
    const char *digits = entry + base_length;
    if (digits[0] != '.' || digits[1] != '~')
        return 0;
    digits += 2;
    if (*digits < '1' || *digits > '9')
        return 0;
    size_t length = 1;
    while (digits[length] >= '0' && digits[length] <= '9')
        length++;
    if (digits[length] != '~' || digits[length + 1] != '\0')
        return 0;
    return length;
}

// Writes the decimal digit string `digits` plus one at `out`, followed by
// "~"; true when the result has one more digit than `digits`.
bool write_successor(char *out, const char *digits, size_t length)
{
    size_t nines = 0;
    while (nines < length && digits[length - 1 - nines] == '9')
        nines++;
    bool longer = nines == length;
    if (longer) {
        out[0] = '1';
        memset(out + 1, '0', length);
        out[length + 1] = '~';
        return true;
    }
    memcpy(out, digits, length - nines - 1);
    out[length - nines - 1] = static_cast<char>(digits[length - nines - 1] + 1);
    memset(out + length - nines, '0', nines);
    out[length] = '~';
    return false;
}

} // namespace

backup_scan_outcome scan_numbered_backups(int dir_fd, char **working_name, size_t *capacity,
                                          size_t base_offset, size_t name_length,
                                          backup_directory *directory)
{
    char *name = *working_name;
    if (directory->stream != nullptr) {
        rewinddir(directory->stream);
    } else if (!open_backup_directory(dir_fd, name, base_offset, directory)) {
        backup_scan_outcome unopened = unopened_outcome(errno);
        if (unopened == backup_scan_new)
            memcpy(name + name_length, ".~1~", 5);
        return unopened;
    }
    memcpy(name + name_length, ".~1~", 5);
    backup_scan_outcome outcome = backup_scan_new;

    size_t base_length = name_length - base_offset;
    size_t candidate_length = 1;
    // A directory that fails while it is read may hold the highest number
    // still: guessing would give a wrong kind or number of backup.
    errno = 0;
    while (const dirent *entry = readdir(directory->stream)) {
        size_t length = backup_number_length(entry->d_name, name + base_offset, base_length);
        if (length == 0 || length < candidate_length)
            continue;
        const char *digits = entry->d_name + base_length + 2;
        char *candidate = name + name_length + 2;
        if (length == candidate_length && memcmp(candidate, digits, length) > 0)
            continue;
        // NAME, ".~", the digits with a carry, "~", the terminator.
        size_t needed = name_length + 2 + length + 1 + 1 + 1;
        if (*capacity < needed) {
            size_t enlarged = needed + needed / 2;
            char *moved = static_cast<char *>(backup_name_realloc(name, enlarged));
            if (moved == nullptr)
                return backup_scan_no_memory;
            *working_name = name = moved;
            *capacity = enlarged;
            candidate = name + name_length + 2;
        }
        bool longer = write_successor(candidate, digits, length);
        candidate_length = length + longer;
        candidate[candidate_length + 1] = '\0';
        outcome = longer ? backup_scan_longer : backup_scan_same_length;
        errno = 0;
    }
    return errno == 0 ? outcome : backup_scan_unreadable;
}

void close_backup_directory(backup_directory *directory)
{
    if (directory->stream == nullptr)
        return;
    int saved_errno = errno;
    closedir(directory->stream);
    errno = saved_errno;
    directory->stream = nullptr;
    directory->fd = -1;
}
