// Command-line option parsing: short options and clusters of them (-abc),
// long options (--name, --name=value, unambiguous abbreviations), and the
// reordering that gathers the operands after the options.
//
// Everything lives in namespace drovik, so that the C library's parser and
// its globals of the same names are never the ones a program reaches: call
// drovik::getopt_long and read drovik::optind, drovik::optarg.
#pragma once

#if defined(no_argument) || defined(required_argument) || defined(optional_argument)
#error "the C library's long-option header must not be combined with this parser"
#endif

namespace drovik
{

// Values of option::has_arg; any other non-zero value acts as optional.
enum : int { no_argument = 0, required_argument = 1, optional_argument = 2 };

// One long option; a table of them ends with an entry whose name is null.
struct option {
    const char *name; // without the leading "--"
    int has_arg;
    int *flag; // non-null: a match stores val here and returns 0
    int val;   // returned (or stored) on a match
};

// Index of the next element to scan (1 at start; 0 restarts the scan).
extern int optind;
// Non-zero: diagnostics are printed (1 at start).
extern int opterr;
// After an error: the offending short option, the long option's val when
// its argument was wrong, or 0 for an unknown or ambiguous long option.
extern int optopt;
// Argument of the option just returned, or null.
extern char *optarg;

// Returns the next option of argv: its character, a long option's val (0
// when its flag is set), 1 for an operand when optstring begins with "-"
// (the operand in optarg), '?' on any error, ':' for a missing argument when
// optstring begins with ":" (after any "+" or "-"), or -1 once the options
// are exhausted, optind then naming the first operand. argv is reordered in
// place so that in the end every operand stands from optind on. Diagnostics
// go to standard error prefixed with argv[0] as given. longopts may be
// null; longindex, when not null, receives the table position of a matched
// long option. POSIXLY_CORRECT is read only when a scan starts.
int getopt_long(int argc, char **argv, const char *optstring, const option *longopts,
                int *longindex);

} // namespace drovik
