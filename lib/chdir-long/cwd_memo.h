// An eager record of the working directory, for a short excursion into
// another directory and back.
//
// Library interface: only change_owner_at uses it, which neither program
// calls (docs/kept-interfaces.md).
#pragma once

struct cwd_memo {
    int memo_fd;     // descriptor of the working directory, or -1
    char *memo_name; // its allocated absolute name when "." cannot be opened
};

// Records the working directory: by descriptor (close-on-exec, above the
// standard descriptors), else by absolute name. 0, or -1 with errno when
// neither works.
int remember_cwd(cwd_memo *memo);

// Changes back to the recorded directory (by name of any length when no
// descriptor was kept). 0 or -1 with errno.
int return_to_cwd(cwd_memo *memo);

// Releases what remember_cwd took; errno is left as it was.
void forget_cwd(cwd_memo *memo);

// End the process with failure_status and "unable to record current working
// directory" / "failed to return to initial working directory" with
// `error`.
[[noreturn]] void die_cwd_unrecordable(int error);
[[noreturn]] void die_cwd_unreturnable(int error);
