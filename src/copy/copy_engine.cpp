/*
 * Wraps copy_one_source for a caller that prepares the options once and then owns the backup names
 * in each made_copy, so a restore must come before the release.
 */
#include "copy/copy_engine.h"

#include "copy/copy_one_source.h"
#include "copy/data_transfer.h"
#include "core/alloc.h"

#include <stdlib.h>

void start_copy_engine(cp_options *options)
{
    keep_transfer_buffers_in_the_heap();
    init_copy_options(options);
    // Has to follow init_copy_options, which resets refused_clones to null and would drop the
    // table.
    options->refused_clones = static_cast<clone_refusals *>(alloc_or_die(sizeof(clone_refusals)));
    options->refused_clones->used = 0;
}

bool copy_to_destination(const char *source_name, const destination *dest,
                         const cp_options *options, made_copy *made)
{
    valid_options(options);
    return copy_one_source(source_name, dest, options, made);
}

void restore_made_backup(const destination *dest, const made_copy *made, const cp_options *options)
{
    if (made->backup)
        put_backup_back(dest, made->backup, made->printed_backup, /*over_made_file=*/false,
                        options);
}

void release_made_copy(made_copy *made)
{
    free(made->backup);
    free(made->printed_backup);
    // Once cleared, a second release frees nothing and a later restore_made_backup does nothing.
    made->backup = nullptr;
    made->printed_backup = nullptr;
}
