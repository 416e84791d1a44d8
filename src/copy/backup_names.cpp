// Backup kinds, the simple-backup suffix, and renaming a file to its
// backup name.
#include "copy/backup_names.h"

#include "copy/backup_scan.h"
#include "copy/rename_with_flags.h"
#include "core/alloc.h"
#include "fs/file_names.h"
#include "fs/opening.h"
#include "options/argument_matching.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// One row per control word: backup_word_table[i] means backup_word_values[i].
const char *const backup_word_table[] = {
    "none",     // no_backups
    "off",      // no_backups
    "simple",   // simple_backups
    "never",    // simple_backups
    "existing", // numbered_existing_backups
    "nil",      // numbered_existing_backups
    "numbered", // numbered_backups
    "t",        // numbered_backups
    nullptr,
};
const backup_kind backup_word_values[] = {
    no_backups,
    no_backups,
    simple_backups,
    simple_backups,
    numbered_existing_backups,
    numbered_existing_backups,
    numbered_backups,
    numbered_backups,
};
static_assert(sizeof backup_word_values[0] == 4);
static_assert(sizeof backup_word_table / sizeof backup_word_table[0] ==
              sizeof backup_word_values / sizeof backup_word_values[0] + 1);

const char default_backup_suffix[] = "~";

// A final component longer than this is checked against the directory's
// name-length limit before the rename.
enum : size_t { unchecked_component_length = 255 };

// The name-length limit when the query says there is none to report.
enum : long { assumed_name_limit = 255 };

backup_kind backup_type_from_words(const char *context, const char *word)
{
    if (word == nullptr || *word == '\0') {
        const char *variable = getenv("VERSION_CONTROL");
        if (variable == nullptr || *variable == '\0')
            return numbered_existing_backups;
        word = variable;
        context = "$VERSION_CONTROL";
    }
    ptrdiff_t position =
        match_argument_or_fail(context, word, backup_word_table, backup_word_values,
                               sizeof backup_word_values[0], argument_failure_hook);
    return backup_word_values[position];
}

const char *select_backup_suffix(const char *explicit_suffix)
{
    const char *chosen =
        explicit_suffix != nullptr ? explicit_suffix : getenv("SIMPLE_BACKUP_SUFFIX");
    bool usable = chosen != nullptr && *chosen != '\0' && final_component(chosen) == chosen;
    return usable ? chosen : default_backup_suffix;
}

namespace
{

// pathconf(name, _PC_NAME_MAX) with `name` taken relative to `dir_fd`: a
// name given against a handle says nothing about the working directory. The
// path-only open needs no read permission on the directory.
long name_limit_at(int dir_fd, const char *name)
{
    if (dir_fd == AT_FDCWD)
        return pathconf(name, _PC_NAME_MAX);
    int fd = openat(dir_fd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    long reported = fpathconf(fd, _PC_NAME_MAX);
    close_keeping_errno(fd);
    return reported;
}

// The name-length limit of the directory holding the working name's final
// component: asked of `directory_fd` when there is one, else of the working
// name (relative to `dir_fd`) with "." in place of `component`. -1 when the
// query gives no limit.
long backup_name_limit(int directory_fd, int dir_fd, char *working_name, char *component)
{
    char saved[2] = {component[0], component[1]};
    long reported;
    errno = 0;
    if (directory_fd >= 0) {
        reported = fpathconf(directory_fd, _PC_NAME_MAX);
    } else {
        component[0] = '.';
        component[1] = '\0';
        reported = name_limit_at(dir_fd, working_name);
        component[0] = saved[0];
        component[1] = saved[1];
    }
    if (reported >= 1)
        return errno == 0 ? reported - 1 : reported;
    if (reported == -1 && errno == 0)
        return assumed_name_limit;
    return -1;
}

// Cuts the final component of `working_name` to the directory's limit
// (`*limit`, asked once per backup: -2 until then; of `directory_fd` when
// the scan opened one, else by name relative to `dir_fd`) so that it ends in a
// single "~": in place of the suffix, which began `name_length` bytes into
// the working name, when that fits, else after the first limit - 1 bytes.
// True when the name was cut.
bool shorten_backup_name(char *working_name, size_t name_length, int directory_fd, int dir_fd,
                         long *limit)
{
    char *component = final_component(working_name);
    size_t length = trimmed_length(component);
    if (length <= unchecked_component_length)
        return false;
    if (*limit == -2)
        *limit = backup_name_limit(directory_fd, dir_fd, working_name, component);
    if (*limit < 0 || length <= static_cast<size_t>(*limit))
        return false;
    size_t limit_length = static_cast<size_t>(*limit);
    size_t suffix_start = name_length - static_cast<size_t>(component - working_name);
    size_t cut = suffix_start < limit_length ? suffix_start : limit_length - (limit_length > 0);
    component[cut] = '~';
    component[cut + 1] = '\0';
    return true;
}

// The state of one rename_to_backup call.
struct backup_attempt {
    int dir_fd;                 // the caller's directory handle
    const char *file;           // the file to back up, relative to dir_fd
    size_t base_offset;         // where the final component of file begins
    size_t name_length;         // base_offset plus the component's trimmed length
    char *working_name;         // the backup name being built
    size_t capacity;            // bytes in working_name
    const char *simple_suffix;  // what a simple backup name ends in
    bool simple;                // the backup takes the simple suffix (and may replace)
    bool simple_when_new;       // without numbered backups present it becomes simple
    long name_limit;            // the directory's name-length limit, -2 until asked
    backup_directory directory; // opened by the first scan
};

// Frees the working state of `attempt`, keeping errno; returns null.
char *abandon_backup(backup_attempt *attempt)
{
    close_backup_directory(&attempt->directory);
    release_memory(attempt->working_name);
    return nullptr;
}

// Fills the working name for one try. Returns false with errno when memory
// ran out (ENOMEM) or the directory could not be read to its end; sets
// *shortened when the name was cut to fit.
bool build_backup_name(backup_attempt *attempt, bool *shortened)
{
    char *name = attempt->working_name;
    memcpy(name, attempt->file, attempt->name_length);
    name[attempt->name_length] = '\0';
    *shortened = false;
    if (attempt->simple) {
        strcpy(name + attempt->name_length, attempt->simple_suffix);
        return true;
    }
    backup_scan_outcome outcome =
        scan_numbered_backups(attempt->dir_fd, &attempt->working_name, &attempt->capacity,
                              attempt->base_offset, attempt->name_length, &attempt->directory);
    name = attempt->working_name;
    if (outcome == backup_scan_no_memory) {
        errno = ENOMEM;
        return false;
    }
    if (outcome == backup_scan_unreadable)
        return false;
    if (outcome == backup_scan_new && attempt->simple_when_new) {
        strcpy(name + attempt->name_length, attempt->simple_suffix);
        attempt->simple = true;
    }
    if (outcome != backup_scan_same_length)
        *shortened = shorten_backup_name(name, attempt->name_length, attempt->directory.fd,
                                         attempt->dir_fd, &attempt->name_limit);
    return true;
}

// Renames the file to the working name: inside the scanned directory by
// final components when it is open, else by the names as given. Only a
// simple backup under its full name replaces an older one: a name cut to
// fit may be another file's backup, of a name that shares its beginning.
int rename_to_working_name(const backup_attempt *attempt, bool shortened)
{
    unsigned int flags = attempt->simple && !shortened ? 0 : RENAME_NOREPLACE;
    if (attempt->directory.stream != nullptr)
        return renameat_with_flags(attempt->directory.fd, attempt->file + attempt->base_offset,
                                   attempt->directory.fd,
                                   attempt->working_name + attempt->base_offset, flags);
    return renameat_with_flags(attempt->dir_fd, attempt->file, attempt->dir_fd,
                               attempt->working_name, flags);
}

// Gives up the attempt after a rename that found its shortened name
// taken, handing that name to the caller when it asked for it; null with
// errno EEXIST.
char *refuse_taken_name(backup_attempt *attempt, char **taken_name)
{
    if (taken_name) {
        *taken_name = attempt->working_name;
        attempt->working_name = nullptr;
    }
    abandon_backup(attempt);
    errno = EEXIST;
    return nullptr;
}

} // namespace

char *rename_to_backup(int dir_fd, const char *file, backup_kind type, const char *simple_suffix,
                       char **taken_name)
{
    if (taken_name)
        *taken_name = nullptr;
    backup_attempt attempt{};
    attempt.dir_fd = dir_fd;
    attempt.file = file;
    attempt.base_offset = static_cast<size_t>(final_component(file) - file);
    attempt.name_length = attempt.base_offset + trimmed_length(file + attempt.base_offset);
    attempt.simple_suffix = simple_suffix;
    size_t suffix_room = strlen(simple_suffix) + 1;
    if (suffix_room < 9)
        suffix_room = 9;
    attempt.capacity = attempt.name_length + suffix_room + 1;
    attempt.working_name = static_cast<char *>(backup_name_alloc(attempt.capacity));
    if (attempt.working_name == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    attempt.simple = type == simple_backups;
    attempt.simple_when_new = type == numbered_existing_backups;
    attempt.name_limit = -2;
    attempt.directory = {.stream = nullptr, .fd = -1};
    for (;;) {
        bool shortened = false;
        if (!build_backup_name(&attempt, &shortened))
            return abandon_backup(&attempt);
        if (rename_to_working_name(&attempt, shortened) == 0) {
            close_backup_directory(&attempt.directory);
            return attempt.working_name;
        }
        if (errno == EEXIST && shortened)
            return refuse_taken_name(&attempt, taken_name);
        // Someone took the number: a fresh scan counts it. Without the
        // scanned directory, or for a name that takes the simple suffix,
        // another try would ask for the same name again.
        bool rescan_helps = !attempt.simple && attempt.directory.stream != nullptr;
        if (errno != EEXIST || !rescan_helps)
            return abandon_backup(&attempt);
    }
}
