/*
 * Holds the way back to a working directory as either a descriptor or an allocated name:
 * remember_cwd fills one, return_to_cwd goes by whichever is set, and forget_cwd releases it.
 */
#include "chdir-long/cwd_memo.h"

#include "chdir-long/chdir_long.h"
#include "core/diagnostics.h"
#include "fs/opening.h"
#include "fs/working_directory.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

int remember_cwd(cwd_memo *memo)
{
    memo->memo_name = nullptr;
    memo->memo_fd = open_above_stdio(".", O_RDONLY | O_CLOEXEC, 0);
    if (memo->memo_fd >= 0)
        return 0;
    // Opening "." for reading needs read permission, so a directory that can only be searched is
    // kept by name.
    memo->memo_name = working_directory_name(/*buffer=*/nullptr, /*size=*/0);
    return memo->memo_name ? 0 : -1;
}

int return_to_cwd(cwd_memo *memo)
{
    if (memo->memo_fd >= 0)
        return fchdir(memo->memo_fd);
    return chdir_long(memo->memo_name);
}

void forget_cwd(cwd_memo *memo)
{
    int error = errno;
    if (memo->memo_fd >= 0)
        close(memo->memo_fd);
    free(memo->memo_name);
    // Emptied so that a second call closes and frees nothing.
    memo->memo_fd = -1;
    memo->memo_name = nullptr;
    errno = error;
}

void die_cwd_unrecordable(int error)
{
    report_fatal(error, "unable to record current working directory");
}

void die_cwd_unreturnable(int error)
{
    report_fatal(error, "failed to return to initial working directory");
}
