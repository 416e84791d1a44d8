// install's option table under the library's parser: the abbreviations its
// names allow, and its letters agreeing with their long names. What each
// long name does is checked through the command line
// (cli/install_usage.bats).
#include "install/option_table.h"

#include "option_trace.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

using namespace install_table;
using option_trace::parse_outcome;
using option_trace::run_parser;

// "install" and `words`, scanned with install's tables.
parse_outcome parse_install(const std::vector<std::string> &words)
{
    // With this variable set, getopt-style parsers stop at the first word that is not an option;
    // removing it keeps the traces independent of the caller's environment.
    unsetenv("POSIXLY_CORRECT");
    // The program name fills index 0, so scanning starts at index 1 and the positions in the
    // traces count from there. It is also the prefix of the expected error messages.
    std::vector<std::string> args = {"install"};
    args.insert(args.end(), words.begin(), words.end());
    return run_parser(args, short_options, long_options);
}

struct abbreviation_case {
    const char *title;
    std::vector<std::string> words;
    const char *trace;
    const char *errors;
};

// In the traces "?" marks a refused option and the braces hold what the parser reports about it: 0
// for an ambiguous name, m when --mode lacks its argument. "--strip" is accepted although
// "--strip-program" also begins with it, because a whole name wins over a longer one; "--stri" has
// no such match and is refused.
TEST(InstallOptionTable, AbbreviationsAreMatchedInTheTablesOrder)
{
    // The messages list candidates in the order of long_options, so adding, renaming or moving an
    // entry there means changing these texts too. The row with the empty name is affected by every
    // such change, as it lists the whole table.
    const abbreviation_case cases[] = {
        {"a unique start", {"--verb"}, "v@2 -1@2", ""},
        {"a start of two names",
         {"--ver"},
         "?{0}@2 -1@2",
         "install: option '--ver' is ambiguous; possibilities: '--verbose' '--version'\n"},
        {"the possibilities in the table's order, with the value typed",
         {"--pre=x"},
         "?{0}@2 -1@2",
         "install: option '--pre=x' is ambiguous; possibilities: '--preserve-timestamps' "
         "'--preserve-context'\n"},
        {"a whole name before a longer one", {"--strip"}, "s@2 -1@2", ""},
        {"a start of a name and of a longer one",
         {"--stri"},
         "?{0}@2 -1@2",
         "install: option '--stri' is ambiguous; possibilities: '--strip' '--strip-program'\n"},
        {"an empty name starts every name",
         {"--=x"},
         "?{0}@2 -1@2",
         "install: option '--=x' is ambiguous; possibilities: '--backup' '--compare' '--context' "
         "'--debug' '--directory' '--group' '--mode' '--no-target-directory' '--owner' "
         "'--preserve-timestamps' '--preserve-context' '--strip' '--strip-program' '--suffix' "
         "'--target-directory' '--verbose' '--help' '--version'\n"},
        {"a missing argument names the whole option",
         {"--mod"},
         "?{m}@2 -1@2",
         "install: option '--mode' requires an argument\n"},
    };
    for (const abbreviation_case &row : cases) {
        SCOPED_TRACE(row.title);
        parse_outcome outcome = parse_install(row.words);
        EXPECT_EQ(outcome.trace, row.trace);
        EXPECT_EQ(outcome.errors, row.errors);
    }
}

// A long option with a letter and its letter take an argument alike, except
// that an optional argument has no short form: -b and -Z take none.
TEST(InstallOptionTable, EachLetterTakesAnArgumentAsItsLongNameDoes)
{
    // The table ends with an entry whose name is null, and the loop relies on it to stop.
    for (const drovik::option *entry = long_options; entry->name; ++entry) {
        // Values from debug_option upward belong to options that have only a long name, so there
        // is no letter to look up. This holds as long as such values are numbered above the
        // letters.
        if (entry->val >= debug_option)
            continue;
        SCOPED_TRACE(entry->name);
        const char *letter = strchr(short_options, entry->val);
        // Must stop the test on failure, because the next check reads through the pointer.
        ASSERT_NE(letter, nullptr);
        // Reading one past the letter stays within the string, since at worst it meets the
        // terminator. For g both sides are true: a colon follows and --group requires an argument.
        // For b both are false, as an optional argument is not a required one.
        EXPECT_EQ(letter[1] == ':', entry->has_arg == drovik::required_argument);
    }
}

} // namespace
