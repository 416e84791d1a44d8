#include "copy/copy_attributes.h"

#include "copy/copy_options.h"
#include "copy/file_pair.h"
#include "core/diagnostics.h"
#include "fs/file_times.h"
#include "text/quote.h"

#include <errno.h>

int set_mode_or_report(const file_pair *files, mode_t mode)
{
    if (fchmod(files->dest_fd, mode) == 0)
        return 0;
    report_error(0, errno, "setting permissions for %s", quote_text(files->dest.name));
    return -1;
}

bool apply_engine_attributes(const file_pair *files, const cp_options *options)
{
    if (options->keep_source_times) {
        const struct stat *source_status = files->source_status;
        const struct timespec times[2] = {source_status->st_atim, source_status->st_mtim};
        if (set_file_times(files->dest_fd, files->dest.dir_fd, files->dest.relative, times,
                           /*flags=*/0) != 0)
            report_error(0, errno, "preserving times for %s", quote_file_name(files->dest.name));
    }
    // Writing the data does not change the mode the file was created with,
    // so a file that already has exactly these bits needs no change; an
    // inherited default ACL or an existing file still gets it.
    if ((files->dest_status->st_mode & 07777) == options->new_file_mode)
        return true;
    return set_mode_or_report(files, options->new_file_mode) == 0;
}
