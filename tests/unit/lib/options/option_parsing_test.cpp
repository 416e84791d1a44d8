/*
 * Runs the drovik command line parser over a table of command lines and compares the trace of its
 * calls, the final order of the vector and its messages with what the row expects. Further tests
 * call the parser directly for what the table leaves out: when the environment is read, flag and
 * index results, silenced messages and an empty vector. The parser keeps its state in globals, so
 * a test sets optind to 0 to begin a scan, and a test that changes opterr or the environment
 * undoes it.
 */
#include "option_trace.h"
#include "options/option_parsing.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

using option_trace::parse_outcome;
using option_trace::run_parser;

// The parser's own program, whose names are chosen for the rules they show:
// two names that share a prefix (verbose, version), one name that is the
// start of another (strip, strip-program), two names that share a prefix
// and stand against the alphabet (preserve-times before preserve-context),
// and each kind of argument.
enum : int {
    // Starts one past 255, so no name without a short letter can return a value that equals a
    // character such as 's'.
    preserve_context_option = 256,
    strip_program_option,
    version_option,
};

// One colon marks a required argument. The b here takes none although --backup takes an optional
// one, so -b and --backup treat attached text differently.
const char short_options[] = "bm:psvS:";

// Order matters: an ambiguity message lists matches in table order, so --pre gives preserve-times
// before preserve-context. The entry with a null name ends the table.
const drovik::option long_options[] = {
    {"backup", drovik::optional_argument, nullptr, 'b'},
    {"mode", drovik::required_argument, nullptr, 'm'},
    {"preserve-times", drovik::no_argument, nullptr, 'p'},
    {"preserve-context", drovik::no_argument, nullptr, preserve_context_option},
    {"strip", drovik::no_argument, nullptr, 's'},
    {"strip-program", drovik::required_argument, nullptr, strip_program_option},
    {"verbose", drovik::no_argument, nullptr, 'v'},
    {"version", drovik::no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

// Rows are filled by position, so one that changes a late member has to spell out those before it,
// such as an empty errors before its own optstring.
struct parse_case {
    const char *title;
    std::vector<std::string> args;
    // One token per call, as option_trace writes them.
    const char *trace;
    std::vector<std::string> reordered; // empty: the vector is unchanged
    // The default is a check too: a row that leaves it out expects no message at all.
    const char *errors = "";
    const char *optstring = short_options;
    // Null turns long names off, so --x is read as the cluster of '-' and 'x'.
    const drovik::option *table = long_options;
    bool posixly_correct = false;
};

// A trace token shows the returned code, an argument in brackets or optopt in braces, and optind
// after the @. In the first row -v stands at index 2, so the call leaves optind at 3; the closing
// -1 sets it back to 2, because the vector is now prog, -v, a, b, c and the operands begin there.
// In a cluster such as -vxp optind stays at 1 until the last letter is used, hence v@1, ?{x}@1,
// p@2.
const parse_case parse_cases[] = {
    {"options are moved before the operands",
     {"prog", "a", "-v", "b", "c"},
     "v@3 -1@2",
     {"prog", "-v", "a", "b", "c"}},
    {"POSIXLY_CORRECT, even empty, stops at the first operand",
     {"prog", "a", "-v", "b", "c"},
     "-1@1",
     {},
     "",
     short_options,
     long_options,
     true},
    {"a -x after -- is an operand", {"prog", "-v", "--", "-x", "y"}, "v@2 -1@3", {}},
    {"-- leaves the operand area", {"prog", "a", "--", "-x"}, "-1@2", {"prog", "--", "a", "-x"}},
    {"-- after skipped operands",
     {"prog", "a", "-v", "--", "-b", "c"},
     "v@3 -1@3",
     {"prog", "-v", "--", "a", "-b", "c"}},
    {"a lone dash is an operand", {"prog", "-", "-v"}, "v@3 -1@2", {"prog", "-v", "-"}},
    {"options with separate arguments move as a block",
     {"prog", "a", "-m", "644", "b", "-v", "c"},
     "m[644]@4 v@6 -1@4",
     {"prog", "-m", "644", "-v", "a", "b", "c"}},
    {"unique abbreviation", {"prog", "--verb"}, "v@2 -1@2", {}},
    {"ambiguous abbreviation lists the possibilities",
     {"prog", "--ver"},
     "?{0}@2 -1@2",
     {},
     "prog: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n"},
    {"ambiguity names the typed value and lists in table order",
     {"prog", "--pre=x"},
     "?{0}@2 -1@2",
     {},
     "prog: option '--pre=x' is ambiguous; possibilities: '--preserve-times' "
     "'--preserve-context'\n"},
    {"exact match beats a longer name", {"prog", "--strip"}, "s@2 -1@2", {}},
    {"prefix of two names is ambiguous",
     {"prog", "--stri"},
     "?{0}@2 -1@2",
     {},
     "prog: option '--stri' is ambiguous; possibilities: '--strip' '--strip-program'\n"},
    {"empty name matches every entry",
     {"prog", "--=x"},
     "?{0}@2 -1@2",
     {},
     "prog: option '--=x' is ambiguous; possibilities: '--backup' '--mode' '--preserve-times' "
     "'--preserve-context' '--strip' '--strip-program' '--verbose' '--version'\n"},
    {"ambiguous with a value",
     {"prog", "--str=yes"},
     "?{0}@2 -1@2",
     {},
     "prog: option '--str=yes' is ambiguous; possibilities: '--strip' '--strip-program'\n"},
    {"value for an option without argument",
     {"prog", "--strip=yes"},
     "?{s}@2 -1@2",
     {},
     "prog: option '--strip' doesn't allow an argument\n"},
    {"required argument missing at the end names the full option",
     {"/usr/bin/prog", "--mod"},
     "?{m}@2 -1@2",
     {},
     "/usr/bin/prog: option '--mode' requires an argument\n"},
    {"empty attached argument", {"prog", "--mode="}, "m[]@2 -1@2", {}},
    {"separate long argument", {"prog", "--mode", "644", "x"}, "m[644]@3 -1@3", {}},
    {"optional argument never takes the next element", {"prog", "--backup", "x"}, "b@2 -1@2", {}},
    {"optional argument attached", {"prog", "--backup=t"}, "b[t]@2 -1@2", {}},
    {"unrecognized option keeps its value",
     {"prog", "--foo=1"},
     "?{0}@2 -1@2",
     {},
     "prog: unrecognized option '--foo=1'\n"},
    {"invalid short option with argv[0] verbatim",
     {"/usr/bin/prog", "-x"},
     "?{x}@2 -1@2",
     {},
     "/usr/bin/prog: invalid option -- 'x'\n"},
    {"colon is never an option",
     {"prog", "-:"},
     "?{:}@2 -1@2",
     {},
     "prog: invalid option -- ':'\n"},
    {"invalid option inside a cluster",
     {"prog", "-vxp"},
     "v@1 ?{x}@1 p@2 -1@2",
     {},
     "prog: invalid option -- 'x'\n"},
    {"attached short argument", {"prog", "-Sfoo"}, "S[foo]@2 -1@2", {}},
    {"separate short argument", {"prog", "-S", "foo"}, "S[foo]@3 -1@3", {}},
    {"cluster ending in an argument", {"prog", "-vpS.bak", "a"}, "v@1 p@1 S[.bak]@2 -1@2", {}},
    {"short argument missing at the end",
     {"prog", "-vS"},
     "v@1 ?{S}@2 -1@2",
     {},
     "prog: option requires an argument -- 'S'\n"},
    {"leading + stops at the first operand", {"prog", "a", "-v"}, "-1@1", {}, "", "+bm:psvS:"},
    {"leading - reports operands in place",
     {"prog", "a", "-v", "b"},
     "1[a]@2 v@3 1[b]@4 -1@4",
     {},
     "",
     "-bm:psvS:"},
    {"leading : silences and reports a missing argument as ':'",
     {"prog", "-x", "--ver", "--mode"},
     "?{x}@2 ?{0}@3 :{m}@4 -1@4",
     {},
     "",
     ":bm:psvS:"},
    {"leading : reports a missing short argument as ':'",
     {"prog", "-S"},
     ":{S}@2 -1@2",
     {},
     "",
     ":bm:psvS:"},
    {"-W name", {"prog", "-W", "verbose"}, "v@3 -1@3", {}, "", "vW;"},
    {"-Wname abbreviated", {"prog", "-Wverb"}, "v@2 -1@2", {}, "", "vW;"},
    {"-W name=value", {"prog", "-W", "mode=7"}, "m[7]@3 -1@3", {}, "", "vW;"},
    {"-W without a name",
     {"prog", "-W"},
     "?{W}@2 -1@2",
     {},
     "prog: option requires an argument -- 'W'\n",
     "vW;"},
    {"-W ambiguity uses its own prefix",
     {"prog", "-Wver"},
     "?{0}@2 -1@2",
     {},
     "prog: option '-W ver' is ambiguous; possibilities: '-W verbose' '-W version'\n",
     "vW;"},
    {"optional short argument only when attached",
     {"prog", "-afoo", "-a", "foo"},
     "a[foo]@2 a@3 -1@3",
     {},
     "",
     "a::"},
    {"without a table -- is a cluster",
     {"prog", "--x"},
     "?{-}@1 ?{x}@2 -1@2",
     {},
     "prog: invalid option -- '-'\nprog: invalid option -- 'x'\n",
     short_options,
     nullptr},
};

TEST(GetoptLong, CommandLinesOfItsOwnTable)
{
    for (const parse_case &row : parse_cases) {
        // Set or cleared for each row, because a value from the caller's environment or the row
        // before would stop the scan at the first operand.
        if (row.posixly_correct)
            setenv("POSIXLY_CORRECT", "", 1);
        else
            unsetenv("POSIXLY_CORRECT");
        parse_outcome outcome = run_parser(row.args, row.optstring, row.table);
        EXPECT_EQ(outcome.trace, row.trace) << row.title;
        EXPECT_EQ(outcome.argv, row.reordered.empty() ? row.args : row.reordered) << row.title;
        EXPECT_EQ(outcome.errors, row.errors) << row.title;
    }
    unsetenv("POSIXLY_CORRECT");
}

TEST(GetoptLong, PosixlyCorrectIsReadOnlyWhenAScanStarts)
{
    unsetenv("POSIXLY_CORRECT");
    char arg0[] = "prog", arg1[] = "-v", arg2[] = "a", arg3[] = "-p";
    char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
    drovik::optind = 0;
    EXPECT_EQ(drovik::getopt_long(4, argv, short_options, long_options, nullptr), 'v');
    // Set in the middle of a scan. If the parser read it on each call, the next one would stop at
    // a and return -1 instead of passing over it to -p.
    setenv("POSIXLY_CORRECT", "1", 1);
    EXPECT_EQ(drovik::getopt_long(4, argv, short_options, long_options, nullptr), 'p');
    EXPECT_EQ(drovik::getopt_long(4, argv, short_options, long_options, nullptr), -1);
    // The vector is now prog, -v, -p, a, so the only operand is at index 3.
    EXPECT_EQ(drovik::optind, 3);

    // A new scan reads it again.
    char *again[] = {arg0, arg2, arg1, nullptr};
    drovik::optind = 0;
    // The operand a comes first and the variable is set, so the scan ends at once with optind on
    // index 1.
    EXPECT_EQ(drovik::getopt_long(3, again, short_options, long_options, nullptr), -1);
    EXPECT_EQ(drovik::optind, 1);
    unsetenv("POSIXLY_CORRECT");
}

TEST(GetoptLong, FlagAndIndexOfALongOption)
{
    int quiet = 0;
    // The first two entries agree in argument kind, flag and value, which is why --col isn't
    // ambiguous.
    const drovik::option table[] = {
        {"colour", drovik::no_argument, nullptr, 'c'},
        {"color", drovik::no_argument, nullptr, 'c'},
        {"quiet", drovik::no_argument, &quiet, 7},
        {nullptr, 0, nullptr, 0},
    };
    char arg0[] = "prog", arg1[] = "--qu", arg2[] = "--col";
    char *argv[] = {arg0, arg1, arg2, nullptr};
    int index = -1;
    drovik::optind = 0;
    // An entry with a flag stores its value there and the call returns 0; index gets the entry's
    // position, 2 for quiet.
    EXPECT_EQ(drovik::getopt_long(3, argv, "", table, &index), 0);
    EXPECT_EQ(quiet, 7);
    EXPECT_EQ(index, 2);
    // Two names of one option share the abbreviation; the first one wins.
    EXPECT_EQ(drovik::getopt_long(3, argv, "", table, &index), 'c');
    EXPECT_EQ(index, 0);
    EXPECT_EQ(drovik::getopt_long(3, argv, "", table, &index), -1);
}

// Three kinds of error in one scan: an ambiguous name, an unknown letter and a missing argument.
// Each still returns '?' though nothing is printed.
TEST(GetoptLong, OpterrZeroSilencesTheDiagnostics)
{
    char arg0[] = "prog", arg1[] = "--ver", arg2[] = "-x", arg3[] = "-S";
    char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
    drovik::optind = 0;
    drovik::opterr = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(drovik::getopt_long(4, argv, short_options, long_options, nullptr), '?');
    EXPECT_EQ(drovik::getopt_long(4, argv, short_options, long_options, nullptr), '?');
    EXPECT_EQ(drovik::optopt, 'x');
    // -S is the last element, so its argument is missing. The result is '?' and not ':' because
    // short_options has no leading colon.
    EXPECT_EQ(drovik::getopt_long(4, argv, short_options, long_options, nullptr), '?');
    EXPECT_EQ(drovik::optopt, 'S');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    drovik::opterr = 1;
}

TEST(GetoptLong, EmptyVectorChangesNothing)
{
    // A value other than 0 or 1, so that both a reset and a step forward would show.
    drovik::optind = 5;
    char *argv[] = {nullptr};
    EXPECT_EQ(drovik::getopt_long(0, argv, short_options, long_options, nullptr), -1);
    EXPECT_EQ(drovik::optind, 5);
}

// The C library has a parser and globals of the same names: a program that
// calls ours must get ours, and the C library's state must stay untouched.
TEST(GetoptLong, IsNotTheCLibraryParser)
{
    EXPECT_NE(&drovik::optind, &::optind);
    EXPECT_NE(&drovik::optarg, &::optarg);
    // Kept from before a full scan, so a change that scan makes to the library's optind shows up
    // below.
    int library_optind = ::optind;
    parse_outcome outcome = run_parser({"prog", "--ver"}, short_options, long_options);
    EXPECT_EQ(outcome.errors,
              "prog: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n");
    EXPECT_EQ(::optind, library_optind);
}

} // namespace
