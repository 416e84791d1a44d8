// The directory form (-d) and the leading directories of -D: install's
// callbacks for making directories, and their announcement lines.
#pragma once

#include "copy/copy_engine.h"
#include "savewd/savewd.h"

#include <stdio.h>

// Writes display_name, ": ", the formatted text and a newline to `stream`.
[[gnu::format(printf, 2, 3)]] void announce_line(FILE *stream, const char *format, ...);

// Tells of the made directory `dir` with "creating directory %s" on
// standard output when the cp_options record `options` has report_actions.
void announce_directory(const char *dir, void *options);

// Makes the missing ancestor `component` (relative to the working
// directory) with mode 0755 and, when it was made and the cp_options record
// `options` has report_actions, announces `full_name`, the operand up to
// and including the component. 0, or -1 with errno of the making.
int create_missing_ancestor(const char *full_name, const char *component, void *options);

// The action of the -d form on one operand: makes `directory` with its
// missing ancestors and gives it the owner, group and directory mode of
// `run`, the install_run record (an existing directory only gets these).
// Returns exit status 0, or 1 after its diagnostic.
int install_directory_operand(char *directory, savewd *wd, void *run);

// Makes every missing directory above the last component of `dest` (mode
// 0755, announced under report_actions); the last component is left to the
// copy. The working directory is saved and restored when `always_save` is
// set or either name is relative; otherwise the walk leaves it elsewhere.
// True on success (also when a forked child did the walk and succeeded);
// false after "cannot create directory %s" or a child's failure.
bool make_leading_directories(const char *source, const char *dest, const cp_options &options,
                              bool always_save);
