// The absolute name of the working directory, even when it is longer than
// the platform is willing to report.
#pragma once

#include <stddef.h>

// The working directory's absolute name: getcwd's answer when it gives one,
// otherwise built by walking up the tree from "." to "/". Storage follows
// `buffer` and `size`: a buffer with size 0 fails with EINVAL; a buffer with
// a size is used as is (ERANGE when the name does not fit); no buffer and a
// size allocates that size; no buffer and size 0 allocates exactly what the
// name needs. The caller frees allocated results. Null with errno on failure,
// leaving nothing open or allocated.
char *working_directory_name(char *buffer, size_t size);

// The walk alone, with the same storage rules as working_directory_name.
// `use_proc_shortcut` false never reads /proc/self/fd links, so the whole
// name comes from reading directories (tests use it to reach that path).
char *working_directory_by_walk(char *buffer, size_t size, bool use_proc_shortcut);
