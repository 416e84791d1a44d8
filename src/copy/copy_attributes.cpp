#include "copy/copy_attributes.h"

#include "copy/copy_options.h"
#include "core/diagnostics.h"
#include "fs/file_times.h"
#include "text/quote.h"

#include <errno.h>

namespace
{

const char times_error_format[] = "preserving times for %s";
const char mode_error_format[] = "setting permissions for %s";

} // namespace

int set_mode_or_report(const char *dest_name, int dest_fd, mode_t mode)
{
    int result = dest_fd == -1 ? chmod(dest_name, mode) : fchmod(dest_fd, mode);
    if (result != 0)
        report_error(0, errno, mode_error_format, quote_text(dest_name));
    return result == 0 ? 0 : -1;
}

bool apply_engine_attributes(const cp_options *options, const struct stat *source_status,
                             int dest_fd, const struct stat *dest_status, int dest_dir_fd,
                             const char *dest_relative, const char *dest_name)
{
    if (options->keep_source_times) {
        const struct timespec times[2] = {source_status->st_atim, source_status->st_mtim};
        if (set_file_times(dest_fd, dest_dir_fd, dest_relative, times, 0) != 0)
            report_error(0, errno, times_error_format, quote_file_name(dest_name));
    }
    // Writing the data does not change the mode the file was created with,
    // so a file that already has exactly these bits needs no change; an
    // inherited default ACL or an existing file still gets it.
    if ((dest_status->st_mode & 07777) == options->new_file_mode)
        return true;
    return set_mode_or_report(dest_name, dest_fd, options->new_file_mode) == 0;
}
