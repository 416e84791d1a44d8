// Leaving a destination alone when it already is what installing would
// make of it: a regular file with the source's content, installed_mode and
// the owner and group that would be given.
#pragma once

#include "install/settings.h"

#include <sys/stat.h>

// The set-user-id, set-group-id and sticky bits. A file that has one, or
// an installed mode that asks for one, is never compared: the comparison
// cannot see them reliably.
constexpr mode_t special_mode_bits = S_ISUID | S_ISGID | S_ISVTX;

// Whether `source_name` must be copied to `dest_relative`, named relative to
// the directory handle `dest_dir_fd` (an open directory or AT_FDCWD). False
// only when both are regular files without set-user-id, set-group-id or
// sticky bit, of the same size, the destination (not followed if it is a
// symbolic link) has exactly the installed_mode of `settings` and the owner
// and group that its wanted_uid and wanted_gid (or, where they are all ones,
// the process's real ids) give, and the contents are equal. Status checks come before any file
// is opened. The destination is opened without following a symbolic link
// and without blocking, and must still show the status examined by name
// (same file, type, mode, owner, group, size and change times); anything
// else answers true, as does a source reached through another user's link
// that that user may not read (open_trusted_source). Prints nothing; a
// failing system call answers true.
// Leaves no descriptor open.
bool copy_required(const char *source_name, int dest_dir_fd, const char *dest_relative,
                   const install_settings &settings);

// copy_required that also hands back, in *dest_status, the destination's
// status as examined: when the answer is false, the identity of the file
// that was found equal.
bool copy_required(const char *source_name, int dest_dir_fd, const char *dest_relative,
                   const install_settings &settings, struct stat *dest_status);

// Whether the data read from `source_fd` up to its end equals the data read
// from `dest_fd` over the same length, compared block by block in two static
// 128 KiB buffers; stops at the first differing block. A read error counts
// as a difference. The destination is not read past the source's end. Both
// descriptors stay open, at unspecified offsets.
bool contents_match(int source_fd, int dest_fd);
