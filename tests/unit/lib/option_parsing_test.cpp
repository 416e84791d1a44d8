/*
 * Checks the getopt_long of namespace drovik against command lines with known results. Each table
 * row goes through run_parser, which restarts the scan, calls the parser until it returns -1 and
 * writes the results into one string; that trace, the final order of the vector and the
 * diagnostics are then compared. The later tests call the parser for what a row cannot show, such
 * as an environment changed in mid-scan, the flag and index outputs or an empty vector. The parser
 * keeps its state in globals, so a scan here begins by setting optind to 0.
 */
#include "install/option_table.h"
#include "options/option_parsing.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace
{

// A colon after a letter means that the option takes an argument: S needs one, v and p stand
// alone. There is no x in the list, and the rows for invalid options depend on that.
const char install_options[] = "bcCsDdg:m:o:pt:TvS:Z";
const drovik::option *const install_table_ = install_table::long_options;

struct parse_case {
    const char *title;
    // The first element is the command name, which the expected diagnostics repeat exactly as
    // given, path included.
    std::vector<std::string> args;
    // One token per call: the result (a character or a number), [optarg]
    // when it is set, {optopt} after '?' or ':', and @optind.
    const char *trace;
    std::vector<std::string> reordered; // empty: the vector is unchanged
    // The complete text expected on standard error; left empty, it requires that the parser prints
    // nothing.
    const char *errors = "";
    const char *optstring = install_options;
    const drovik::option *table = install_table_;
    // When true, the variable is set to an empty string, so that its presence and not its value
    // must decide.
    bool posixly_correct = false;
};

// In the first row the parser passes over "a", returns v and leaves optind at 3, giving "v@3". The
// last call returns -1 with optind at 2, because after the move to "install -v a b c" the operands
// begin at index 2. The defaults of the last four fields let a row stop early, but a row that
// needs its own optstring has to spell out the errors field before it.
const parse_case parse_cases[] = {
    {"options are moved before the operands",
     {"install", "a", "-v", "b", "c"},
     "v@3 -1@2",
     {"install", "-v", "a", "b", "c"}},
    {"POSIXLY_CORRECT, even empty, stops at the first operand",
     {"install", "a", "-v", "b", "c"},
     "-1@1",
     {},
     "",
     install_options,
     install_table_,
     true},
    {"a -x after -- is an operand", {"install", "-v", "--", "-x", "y"}, "v@2 -1@3", {}},
    {"-- leaves the operand area",
     {"install", "a", "--", "-x"},
     "-1@2",
     {"install", "--", "a", "-x"}},
    {"-- after skipped operands",
     {"install", "a", "-v", "--", "-b", "c"},
     "v@3 -1@3",
     {"install", "-v", "--", "a", "-b", "c"}},
    {"a lone dash is an operand", {"install", "-", "-v"}, "v@3 -1@2", {"install", "-v", "-"}},
    {"options with separate arguments move as a block",
     {"install", "a", "-m", "644", "b", "-v", "c"},
     "m[644]@4 v@6 -1@4",
     {"install", "-m", "644", "-v", "a", "b", "c"}},
    {"unique abbreviation", {"install", "--verb"}, "v@2 -1@2", {}},
    {"ambiguous abbreviation lists the possibilities",
     {"install", "--ver"},
     "?{0}@2 -1@2",
     {},
     "install: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n"},
    {"ambiguity names the typed value and lists in table order",
     {"install", "--pre=x"},
     "?{0}@2 -1@2",
     {},
     "install: option '--pre=x' is ambiguous; possibilities: '--preserve-timestamps' "
     "'--preserve-context'\n"},
    {"exact match beats a longer name", {"install", "--strip"}, "s@2 -1@2", {}},
    {"prefix of two names is ambiguous",
     {"install", "--stri"},
     "?{0}@2 -1@2",
     {},
     "install: option '--stri' is ambiguous; possibilities: '--strip' '--strip-program'\n"},
    {"empty name matches every entry",
     {"install", "--=x"},
     "?{0}@2 -1@2",
     {},
     "install: option '--=x' is ambiguous; possibilities: '--backup' '--compare' '--context' "
     "'--debug' '--directory' '--group' '--mode' '--no-target-directory' '--owner' "
     "'--preserve-timestamps' '--preserve-context' '--strip' '--strip-program' '--suffix' "
     "'--target-directory' '--verbose' '--help' '--version'\n"},
    {"ambiguous with a value",
     {"install", "--str=yes"},
     "?{0}@2 -1@2",
     {},
     "install: option '--str=yes' is ambiguous; possibilities: '--strip' '--strip-program'\n"},
    {"value for an option without argument",
     {"install", "--strip=yes"},
     "?{s}@2 -1@2",
     {},
     "install: option '--strip' doesn't allow an argument\n"},
    {"required argument missing at the end names the full option",
     {"/usr/bin/install", "--mod"},
     "?{m}@2 -1@2",
     {},
     "/usr/bin/install: option '--mode' requires an argument\n"},
    {"empty attached argument", {"install", "--mode="}, "m[]@2 -1@2", {}},
    {"separate long argument", {"install", "--mode", "644", "x"}, "m[644]@3 -1@3", {}},
    {"optional argument never takes the next element",
     {"install", "--backup", "x"},
     "b@2 -1@2",
     {}},
    {"optional argument attached", {"install", "--backup=t"}, "b[t]@2 -1@2", {}},
    {"unrecognized option keeps its value",
     {"install", "--foo=1"},
     "?{0}@2 -1@2",
     {},
     "install: unrecognized option '--foo=1'\n"},
    {"invalid short option with argv[0] verbatim",
     {"/usr/bin/install", "-x"},
     "?{x}@2 -1@2",
     {},
     "/usr/bin/install: invalid option -- 'x'\n"},
    {"colon is never an option",
     {"install", "-:"},
     "?{:}@2 -1@2",
     {},
     "install: invalid option -- ':'\n"},
    {"invalid option inside a cluster",
     {"install", "-vxp"},
     "v@1 ?{x}@1 p@2 -1@2",
     {},
     "install: invalid option -- 'x'\n"},
    {"attached short argument", {"install", "-Sfoo"}, "S[foo]@2 -1@2", {}},
    {"separate short argument", {"install", "-S", "foo"}, "S[foo]@3 -1@3", {}},
    {"cluster ending in an argument", {"install", "-vpS.bak", "a"}, "v@1 p@1 S[.bak]@2 -1@2", {}},
    {"short argument missing at the end",
     {"install", "-vS"},
     "v@1 ?{S}@2 -1@2",
     {},
     "install: option requires an argument -- 'S'\n"},
    {"leading + stops at the first operand",
     {"install", "a", "-v"},
     "-1@1",
     {},
     "",
     "+bcCsDdg:m:o:pt:TvS:Z"},
    {"leading - reports operands in place",
     {"install", "a", "-v", "b"},
     "1[a]@2 v@3 1[b]@4 -1@4",
     {},
     "",
     "-bcCsDdg:m:o:pt:TvS:Z"},
    {"leading : silences and reports a missing argument as ':'",
     {"install", "-x", "--ver", "--mode"},
     "?{x}@2 ?{0}@3 :{m}@4 -1@4",
     {},
     "",
     ":bcCsDdg:m:o:pt:TvS:Z"},
    {"leading : reports a missing short argument as ':'",
     {"install", "-S"},
     ":{S}@2 -1@2",
     {},
     "",
     ":bcCsDdg:m:o:pt:TvS:Z"},
    {"-W name", {"install", "-W", "verbose"}, "v@3 -1@3", {}, "", "vW;"},
    {"-Wname abbreviated", {"install", "-Wverb"}, "v@2 -1@2", {}, "", "vW;"},
    {"-W name=value", {"install", "-W", "mode=7"}, "m[7]@3 -1@3", {}, "", "vW;"},
    {"-W without a name",
     {"install", "-W"},
     "?{W}@2 -1@2",
     {},
     "install: option requires an argument -- 'W'\n",
     "vW;"},
    {"-W ambiguity uses its own prefix",
     {"install", "-Wver"},
     "?{0}@2 -1@2",
     {},
     "install: option '-W ver' is ambiguous; possibilities: '-W verbose' '-W version'\n",
     "vW;"},
    {"optional short argument only when attached",
     {"install", "-afoo", "-a", "foo"},
     "a[foo]@2 a@3 -1@3",
     {},
     "",
     "a::"},
    {"without a table -- is a cluster",
     {"install", "--x"},
     "?{-}@1 ?{x}@2 -1@2",
     {},
     "install: invalid option -- '-'\ninstall: invalid option -- 'x'\n",
     install_options,
     nullptr},
};

// Turns a character code into a readable token and keeps codes that are not printable ASCII as
// numbers: 'x' gives "x", while an optopt of 0 gives "0", seen in the traces as "?{0}".
std::string token_char(int value)
{
    if (value >= 32 && value < 127)
        return std::string(1, static_cast<char>(value));
    return std::to_string(value);
}

struct parse_outcome {
    std::string trace;
    std::vector<std::string> argv;
    std::string errors;
};

// Performs one complete scan of args and returns everything observable about it: the trace, the
// vector as the parser left it and the diagnostics. The caller's args are not changed, so the test
// can still compare the result with them.
parse_outcome run_parser(const std::vector<std::string> &args, const char *optstring,
                         const drovik::option *table)
{
    // The parser takes writable char pointers, so it works on a copy. The pointers in argv lead
    // into these strings, so storage must not be resized or destroyed before the last use of argv.
    std::vector<std::string> storage = args;
    std::vector<char *> argv;
    for (std::string &arg : storage)
        argv.push_back(arg.data());
    // An argument vector ends in a null pointer that argc does not count, just like the one passed
    // to main.
    argv.push_back(nullptr);

    parse_outcome outcome;
    // Zero makes the parser begin a new scan; without it, state from the previous row would leak
    // into this one.
    drovik::optind = 0;
    // Diagnostics are part of the outcome, so they must be on even if another test has switched
    // them off.
    drovik::opterr = 1;
    testing::internal::CaptureStderr();
    // The limit keeps a parser that never returns -1 from hanging the test; the overlong trace
    // then fails the comparison.
    for (int calls = 0; calls < 32; ++calls) {
        int result = drovik::getopt_long(static_cast<int>(args.size()), argv.data(), optstring,
                                         table, nullptr);
        if (!outcome.trace.empty())
            outcome.trace += ' ';
        // Results below 32, such as -1 or the 1 that reports an operand in place, are written as
        // numbers, so an operand "a" appears as "1[a]".
        outcome.trace.append(result < 32 ? std::to_string(result) : token_char(result));
        // An empty argument is still an argument: "--mode=" gives "m[]", whereas a null optarg
        // adds no brackets at all.
        if (drovik::optarg)
            outcome.trace.append("[").append(drovik::optarg).append("]");
        // The parser sets optopt to name the offending option, so it is recorded just for the two
        // error results.
        if (result == '?' || result == ':')
            outcome.trace.append("{").append(token_char(drovik::optopt)).append("}");
        // Recorded after each call, since optind stays put inside a cluster: "-vpS.bak" gives v@1
        // and p@1, and moves to 2 with S.
        outcome.trace.append("@").append(std::to_string(drovik::optind));
        if (result == -1)
            break;
    }
    outcome.errors = testing::internal::GetCapturedStderr();
    // Read back from the pointers and not from storage, because reordering moves the pointers and
    // leaves the strings where they are.
    for (size_t i = 0; i < args.size(); ++i)
        outcome.argv.push_back(argv[i]);
    return outcome;
}

TEST(GetoptLong, InstallCommandLines)
{
    for (const parse_case &row : parse_cases) {
        // The variable is set or removed for each row, so neither the caller's environment nor the
        // row before can influence the scan.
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

// Changes the variable in the middle of a scan to show that the choice between moving operands and
// stopping at them is fixed by the first call.
TEST(GetoptLong, PosixlyCorrectIsReadOnlyWhenAScanStarts)
{
    unsetenv("POSIXLY_CORRECT");
    char arg0[] = "install", arg1[] = "-v", arg2[] = "a", arg3[] = "-p";
    char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
    drovik::optind = 0;
    EXPECT_EQ(drovik::getopt_long(4, argv, install_options, install_table_, nullptr), 'v');
    setenv("POSIXLY_CORRECT", "1", 1);
    // If the variable were read again here, the scan would stop at "a" and return -1 instead of
    // reaching "-p".
    EXPECT_EQ(drovik::getopt_long(4, argv, install_options, install_table_, nullptr), 'p');
    EXPECT_EQ(drovik::getopt_long(4, argv, install_options, install_table_, nullptr), -1);
    // Both options now stand before the operand, "install -v -p a", so the first operand is at
    // index 3.
    EXPECT_EQ(drovik::optind, 3);

    // A new scan reads it again.
    char *again[] = {arg0, arg2, arg1, nullptr};
    drovik::optind = 0;
    EXPECT_EQ(drovik::getopt_long(3, again, install_options, install_table_, nullptr), -1);
    // The operand "a" comes first in this vector, so the scan ends at index 1 without ever
    // reporting "-v".
    EXPECT_EQ(drovik::optind, 1);
    unsetenv("POSIXLY_CORRECT");
}

// Covers the two outputs of a long option besides the return value: an entry with a flag pointer
// stores its value there and makes the call return 0, and the index argument receives the position
// of the matched entry in the table.
TEST(GetoptLong, FlagAndIndexOfALongOption)
{
    int quiet = 0;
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
    // "--qu" can only mean "quiet", the entry at position 2, so 7 goes into the variable and the
    // result is 0.
    EXPECT_EQ(drovik::getopt_long(3, argv, "", table, &index), 0);
    EXPECT_EQ(quiet, 7);
    EXPECT_EQ(index, 2);
    // Two names of one option share the abbreviation; the first one wins.
    EXPECT_EQ(drovik::getopt_long(3, argv, "", table, &index), 'c');
    EXPECT_EQ(index, 0);
    EXPECT_EQ(drovik::getopt_long(3, argv, "", table, &index), -1);
}

// Feeds an ambiguous name, an unknown letter and a missing argument to the parser with messages
// off; the results stay '?', and optopt still names the letter.
TEST(GetoptLong, OpterrZeroSilencesTheDiagnostics)
{
    char arg0[] = "install", arg1[] = "--ver", arg2[] = "-x", arg3[] = "-S";
    char *argv[] = {arg0, arg1, arg2, arg3, nullptr};
    drovik::optind = 0;
    drovik::opterr = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(drovik::getopt_long(4, argv, install_options, install_table_, nullptr), '?');
    EXPECT_EQ(drovik::getopt_long(4, argv, install_options, install_table_, nullptr), '?');
    EXPECT_EQ(drovik::optopt, 'x');
    // Turning messages off through opterr does not turn a missing argument into ':'; that takes a
    // leading colon in the optstring.
    EXPECT_EQ(drovik::getopt_long(4, argv, install_options, install_table_, nullptr), '?');
    EXPECT_EQ(drovik::optopt, 'S');
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The setting is global, so the default is restored for whatever runs next.
    drovik::opterr = 1;
}

TEST(GetoptLong, EmptyVectorChangesNothing)
{
    // Any value other than a plausible start would do; 5 shows that the call neither resets nor
    // advances optind when argc is 0.
    drovik::optind = 5;
    char *argv[] = {nullptr};
    EXPECT_EQ(drovik::getopt_long(0, argv, install_options, install_table_, nullptr), -1);
    EXPECT_EQ(drovik::optind, 5);
}

// The C library has a parser and globals of the same names: a program that
// calls ours must get ours, and the C library's state must stay untouched.
TEST(GetoptLong, IsNotTheCLibraryParser)
{
    // Different addresses prove that the names refer to separate variables and not to one shared
    // symbol.
    EXPECT_NE(&drovik::optind, &::optind);
    EXPECT_NE(&drovik::optarg, &::optarg);
    // The library's index is saved rather than assumed to be 1, since the test runner may have
    // used that parser itself.
    int library_optind = ::optind;
    parse_outcome outcome = run_parser({"install", "--ver"}, install_options, install_table_);
    EXPECT_EQ(outcome.errors,
              "install: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n");
    EXPECT_EQ(::optind, library_optind);
}

} // namespace
