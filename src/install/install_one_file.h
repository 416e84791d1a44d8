// Installing one source: producing the destination, stripping it, giving
// it the source's times, and setting its owner, group and mode; and where
// the destination of one source is, in the one-file form (install_to_name)
// and in the directory forms (install_into_directory). The loop over the
// operands is run_operands.h's.
#pragma once

#include "install/install_run.h"

// Installs `source` as the destination `dest` (its relative name taken
// against its directory handle; its full name for messages only; a record
// with dir_error set fails every step with that error). It is copied
// (or, under -C, left alone when it already matches), stripped under -s,
// given the source's times under -p, then its owner and group (when -o or
// -g asked for them) and, always after those, the installed mode. Times,
// owner and mode are set through one handle on the file this call made or
// compared (see installed_file.h); when the name holds another file by then,
// nothing is changed and the call fails with "not changing NAME, as it was
// replaced by another file". The run's settings and copy record steer every
// step. True when all of this succeeded; false after a diagnostic. A copy
// whose stripping failed is removed; when that removal fails the run ends.
bool install_one_file(const char *source, const destination &dest, const install_run &run);

// Installs `source` as `dest`, a name taken from the working directory,
// by install_one_file. A name the kernel refuses as too long (a tree that
// -D made deeper than that limit, say) is addressed instead as its final
// component relative to a handle on its directory, opened in pieces; the
// messages still give the whole name. True when the source was installed.
bool install_to_name(const char *source, const char *dest, const install_run &run);

// Installs `source` into the run's target directory as the directory's name
// joined with the source's final component by one slash. When the target's
// handle is target_directory_missing, `first_with_leading_dirs` (set for the
// first source under -D) makes the directory with its missing parents and
// opens it into run->command.target.handle before installing; any other
// source then fails without a message. True when the source was installed.
bool install_into_directory(const char *source, install_run *run, bool first_with_leading_dirs);
