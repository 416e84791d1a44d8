// Producing one destination file from a source that is read like a regular
// file: a clone where the file system can share storage, else the data moved
// through one aligned buffer with the source's holes kept.
#pragma once

#include "copy/method_report.h"
#include "copy/opened_source.h"

#include <sys/stat.h>
#include <sys/types.h>

struct cp_options;
struct destination;

// What producing one copy came to.
struct copy_production {
    bool ok; // data and attributes are in place; false after a diagnostic
    // The file written is one this call created (under the name, or in the
    // staging place), not an existing file it truncated. False too when the
    // call failed before it created one: the name then holds nothing this
    // call made, and a caller putting a backup back must not replace what
    // is there.
    bool created;
    // The status of the destination's descriptor read once it was opened:
    // the identity of the file made. Unset when the opening failed.
    struct stat dest_status;
    // How the data was moved, as far as the copy got.
    method_report report;
};

// Opens the source `source` names (following links as open_examined_source
// does), checks that it is still the file whose status the caller read in
// source->status, opens the destination `dest` (in its staging place when
// it has one; a set dir_error fails the opening with that error) and gives
// it the source's data and the engine's attributes. `creation_mode` is the
// permission bits a new destination is created with. With `name_is_free`
// the destination is created exclusively; without, an existing file is
// opened with truncation, never through a symbolic link nor waiting on a
// FIFO, and a name found gone is then created. On return source->status
// holds the status of the open source descriptor when that could be read.
// The source is closed before returning. With `report_copy_method`, once
// the source is open, one line on standard output tells how the data was
// moved.
copy_production produce_regular_copy(opened_source *source, const destination *dest,
                                     const cp_options *options, mode_t creation_mode,
                                     bool name_is_free);

// The three stages of produce_regular_copy, for a caller that opens the
// source before it changes anything at the destination.

// Opens source->name (following links, another user's only to what that
// user may read: open_trusted_source) for reading, never as descriptor 0
// to 2, into source->fd, and checks that it is still the file whose status
// the caller read in source->status, which then holds the open file's
// status. True with the descriptor open, which the caller closes
// (finish_copy); false with source->fd -1 after a diagnostic ("cannot open
// %s for reading", "not following symbolic link %s owned by another user",
// "cannot fstat %s", "skipping file %s, as it was replaced while being
// copied"), followed by the report line of a copy that moved nothing once
// the source had opened.
bool open_examined_source(opened_source *source, const cp_options *options);

// Opens or creates `dest` as produce_regular_copy does and gives it the
// data of the open source and the engine's attributes; closes the
// destination's descriptor but not the source's. A descriptor the source
// holds in reserve is closed first, for the creation to take its place.
// The data goes through source->buffer when it has been allocated, else
// through a buffer allocated when first needed.
copy_production copy_from_open_source(opened_source *source, const destination *dest,
                                      const cp_options *options, mode_t creation_mode,
                                      bool name_is_free);

// Closes the source (a failure is reported as "failed to close %s") and,
// with report_copy_method, prints *report. False when the close failed.
bool finish_copy(opened_source *source, const method_report *report, const cp_options *options);
