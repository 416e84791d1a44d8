// Matching an option argument against a fixed vocabulary of words, where
// several words may be synonyms for one setting, and reporting a bad one
// together with the list of valid words.
#pragma once

#include <stddef.h>

// Called after a bad argument was reported; ends the process. Starts out as
// a function that exits with failure_status; a program binds it to its own
// usage-failure exit.
extern void (*argument_failure_hook)(void);

// Results of match_argument that are not positions.
const ptrdiff_t argument_invalid = -1;
const ptrdiff_t argument_ambiguous = -2;

// Looks `arg` up in `words` (ended by a null pointer). `values` is null or
// an array of one value_size-byte value per word; words whose values are the
// same bytes are synonyms. Returns the position of an exact match, else of
// the first word that `arg` abbreviates when every word it abbreviates is a
// synonym of that one; argument_ambiguous when they differ (or values is
// null), argument_invalid when no word begins with `arg`. Case-sensitive.
ptrdiff_t match_argument(const char *arg, const char *const *words, const void *values,
                         size_t value_size);

// Prints "invalid argument ARG for CONTEXT" (problem argument_invalid) or
// "ambiguous argument ARG for CONTEXT" (argument_ambiguous) through
// report_error, both texts quoted in the locale's quotation marks.
void report_bad_argument(const char *context, const char *arg, ptrdiff_t problem);

// Prints "Valid arguments are:" and one line "  - WORD[, SYNONYM]..." per
// run of adjacent synonyms, the words quoted, on standard error.
void list_valid_arguments(const char *const *words, const void *values, size_t value_size);

// match_argument, returning the position on success. On failure reports the
// problem with `context`, lists the valid words and calls `hook` (normally
// argument_failure_hook); a hook that returns aborts the process.
ptrdiff_t match_argument_or_fail(const char *context, const char *arg, const char *const *words,
                                 const void *values, size_t value_size, void (*hook)(void));
