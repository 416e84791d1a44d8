// Making one directory by name.
#pragma once

#include <sys/types.h>

// mkdir(name, mode), where trailing slashes are ignored and a last
// component "." or ".." is never made: it fails with EEXIST when the name
// exists (else with the lookup's error). 0, or -1 with errno.
int make_one_directory(const char *name, mode_t mode);
