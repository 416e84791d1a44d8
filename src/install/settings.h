// The settings of one install run, a part of its record (install_run.h):
// written while the command line is resolved, constant from the dispatch
// on, read by every installing step.
#pragma once

#include <sys/types.h>

// An owner or group of all ones leaves that half of the ownership alone.
const uid_t unchanged_owner = (uid_t)-1;
const gid_t unchanged_group = (gid_t)-1;

struct install_settings {
    // Permission bits given to every installed file (-m as for a file).
    mode_t installed_mode = 0755;
    // Mode of a directory made by -d (-m as for a directory).
    mode_t made_dir_mode = 0755;
    // The bits of made_dir_mode that -m set explicitly; the others of an
    // existing directory are kept.
    mode_t made_dir_mode_bits = 07777;
    // Owner and group to give (-o, -g), all ones when not given.
    uid_t wanted_uid = unchanged_owner;
    gid_t wanted_gid = unchanged_group;
    // The -o and -g arguments as typed, null when absent.
    const char *owner_arg = nullptr;
    const char *group_arg = nullptr;
    // -s: run the strip program on every copy.
    bool strip_after_copy = false;
    // The program -s runs (--strip-program, a private copy).
    const char *strip_command = "strip";
    // The file-creation mask every program install starts runs with: the
    // caller's, with group and other write always masked, as install's own
    // mask is 0.
    mode_t child_umask = 022;
    // -d: every operand is a directory to make.
    bool directories_only = false;
    // -C: leave a destination alone when it already matches.
    bool compare_before_copy = false;
};
