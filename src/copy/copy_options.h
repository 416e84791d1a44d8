// The record that steers the copy engine, filled once per run and handed
// read-only to every copy, and the table of destinations the run has made.
#pragma once

#include "copy/backup_names.h"
#include "hash-table/entry_table.h"

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>

// How holes of the source become holes in the destination. install always
// uses SPARSE_AUTO; the other values exist for the entry check.
enum sparse_type : int32_t {
    SPARSE_NEVER = 1,
    SPARSE_AUTO = 2, // holes are kept when the source looks sparse
    SPARSE_ALWAYS = 3,
};

// Whether the destination shares the source's storage. install always uses
// REFLINK_AUTO; the other values exist for the entry check.
enum reflink_type : int32_t {
    REFLINK_NEVER = 0,
    REFLINK_AUTO = 1, // a clone is tried first, copying follows
    REFLINK_ALWAYS = 2,
};

// Pairs of devices (source, destination) whose file system refused to
// clone, so that later files of a pair skip an attempt that can only fail
// again. A few pairs cover any one run; once the table is full the attempt
// is simply made.
enum { clone_refusals_size = 8 };
struct clone_refusals {
    struct device_pair {
        dev_t source;
        dev_t dest;
    } pairs[clone_refusals_size];
    int used;
};

struct cp_options {
    // Whether, and under which name, an existing destination is moved aside
    // before it is replaced.
    backup_kind backup_type;
    sparse_type sparse_mode;
    // Permission bits (the low nine are used) the destination is created
    // with and set to once its data is written.
    mode_t new_file_mode;
    bool hard_link; // always false in install
    // Give the destination the source's access and modification times.
    bool keep_source_times;
    bool symbolic_link; // always false in install
    // A line on standard output for each removal and each copy.
    bool report_actions;
    // After each regular-file copy, a line telling how the data was moved.
    bool report_copy_method;
    reflink_type reflink_mode;
    // file_identity entries of every destination made during the run, or
    // null when the run does not copy into a target directory.
    entry_table *created_files;
    // The device pairs found unable to clone, or null to try every file.
    clone_refusals *refused_clones;
    // What the name of a simple backup ends in, as select_backup_suffix
    // chose it; never null in a record init_copy_options filled.
    const char *backup_suffix;
};
// The enumerations and the mode are four bytes, with their fixed numbers,
// and the fields lie in the order declared.
static_assert(sizeof(sparse_type) == 4 && sizeof(reflink_type) == 4 &&
              sizeof(cp_options::backup_type) == 4 && sizeof(cp_options::new_file_mode) == 4);
static_assert(SPARSE_NEVER == 1 && SPARSE_AUTO == 2 && SPARSE_ALWAYS == 3 && REFLINK_NEVER == 0 &&
              REFLINK_AUTO == 1 && REFLINK_ALWAYS == 2);
static_assert(offsetof(cp_options, backup_type) < offsetof(cp_options, sparse_mode) &&
              offsetof(cp_options, sparse_mode) < offsetof(cp_options, new_file_mode) &&
              offsetof(cp_options, new_file_mode) < offsetof(cp_options, hard_link) &&
              offsetof(cp_options, hard_link) < offsetof(cp_options, keep_source_times) &&
              offsetof(cp_options, keep_source_times) < offsetof(cp_options, symbolic_link) &&
              offsetof(cp_options, symbolic_link) < offsetof(cp_options, report_actions) &&
              offsetof(cp_options, report_actions) < offsetof(cp_options, report_copy_method) &&
              offsetof(cp_options, report_copy_method) < offsetof(cp_options, reflink_mode) &&
              offsetof(cp_options, reflink_mode) < offsetof(cp_options, created_files) &&
              offsetof(cp_options, created_files) < offsetof(cp_options, refused_clones));

// Fills *options with the run's starting values: no backups, SPARSE_AUTO,
// mode 0600, every boolean false, REFLINK_AUTO, no created_files table, no
// refused_clones table, and the backup suffix select_backup_suffix gives
// without an explicit one.
void init_copy_options(cp_options *options);

// Makes options->created_files an empty file_identity table (size hint 61).
// Running out of memory ends the program with "memory exhausted".
void start_created_files(cp_options *options);

// Checks the record's consistency; a violation is a programming error and
// ends the process through the assertion report. Returns for every record
// built by init_copy_options and the command line.
void valid_options(const cp_options *options);
