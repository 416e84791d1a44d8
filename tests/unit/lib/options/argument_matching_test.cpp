/*
 * Checks how an option's argument is matched against a list of words that may be abbreviated, and
 * how a bad one is reported. match_argument returns the index of a word or one of two error codes;
 * list_valid_arguments and report_bad_argument print to standard error, and match_argument_or_fail
 * combines them and then calls a hook. The main fixtures are two parallel arrays, words and their
 * values, where equal values make two words synonyms.
 */
#include "options/argument_matching.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

namespace
{

// The null pointer ends the list, since no count is passed along with it.
const char *const backup_words[] = {"none", "off",      "simple", "never", "existing",
                                    "nil",  "numbered", "t",      nullptr};
// One value per word, by position, without an entry for the null. Words 0 and 1 share the value 0,
// so "none" and "off" mean the same setting; a word added above needs its value at the same place
// here.
const int32_t backup_values[] = {0, 0, 1, 1, 2, 2, 3, 3};

struct match_case {
    const char *arg;
    // The index of the matched word, or a code for no match or several differing ones.
    ptrdiff_t expected;
};

// "ni" fits "nil" alone and gives 5, and "ne" fits "never" alone and gives 3. "None" fails because
// case counts, and "offf" because an argument longer than the word is no abbreviation of it.
const match_case backup_cases[] = {
    {"sim", 2},
    {"nu", 6},
    {"ni", 5},
    {"ne", 3},
    {"no", 0},
    {"o", 1},
    {"of", 1},
    {"off", 1},
    {"e", 4},
    {"t", 7},
    {"existing", 4},
    {"n", argument_ambiguous}, // none, never, nil and numbered differ
    {"", argument_ambiguous},  // every word begins with it
    {"x", argument_invalid},
    {"None", argument_invalid},
    {"offf", argument_invalid},
};

TEST(MatchArgument, BackupControlWords)
{
    for (const match_case &row : backup_cases)
        EXPECT_EQ(match_argument(row.arg, backup_words, backup_values, sizeof backup_values[0]),
                  row.expected)
            << row.arg;
}

TEST(MatchArgument, SynonymsShareAnAbbreviation)
{
    const char *const words[] = {"colour", "color", "none", nullptr};
    const int32_t values[] = {1, 1, 2};
    // "col" begins both spellings, but they share the value 1, so the match is not ambiguous and
    // the first index, 0, is returned.
    EXPECT_EQ(match_argument("col", words, values, sizeof values[0]), 0);
    EXPECT_EQ(match_argument("color", words, values, sizeof values[0]), 1);
    // Without values no two words are synonyms.
    EXPECT_EQ(match_argument("col", words, nullptr, 0), argument_ambiguous);
    EXPECT_EQ(match_argument("colo", words, nullptr, 0), argument_ambiguous);
    // Only "colour" begins with "colou", so no values are needed to settle it.
    EXPECT_EQ(match_argument("colou", words, nullptr, 0), 0);
}

TEST(MatchArgument, ValuesAreComparedAsRawBytesOfTheGivenSize)
{
    const char *const words[] = {"alpha", "alpine", nullptr};
    // The same four bytes are read with two different element sizes, which shows that the size
    // argument alone sets what is compared.
    const char values[] = {'a', 'a', 'a', 'b'};
    // One byte each: 'a' and 'a', synonyms.
    EXPECT_EQ(match_argument("al", words, values, 1), 0);
    // Two bytes each: "aa" and "ab", different settings.
    EXPECT_EQ(match_argument("al", words, values, 2), argument_ambiguous);
}

std::string listing(const char *const *words, const void *values, size_t value_size)
{
    testing::internal::CaptureStderr();
    list_valid_arguments(words, values, value_size);
    return testing::internal::GetCapturedStderr();
}

TEST(ListValidArguments, AdjacentSynonymsShareALine)
{
    EXPECT_EQ(listing(backup_words, backup_values, sizeof backup_values[0]),
              "Valid arguments are:\n"
              "  - 'none', 'off'\n"
              "  - 'simple', 'never'\n"
              "  - 'existing', 'nil'\n"
              "  - 'numbered', 't'\n");
    // The values of "a" and "c" are equal but "b" stands between them, so "a" keeps a line to
    // itself; "c" and "d" are neighbours and share one.
    const char *const words[] = {"a", "b", "c", "d", nullptr};
    const int32_t values[] = {1, 2, 1, 1};
    EXPECT_EQ(listing(words, values, sizeof values[0]),
              "Valid arguments are:\n  - 'a'\n  - 'b'\n  - 'c', 'd'\n");
    // Without values nothing counts as a synonym, and each word gets its own line.
    EXPECT_EQ(listing(words, nullptr, 0),
              "Valid arguments are:\n  - 'a'\n  - 'b'\n  - 'c'\n  - 'd'\n");
}

TEST(ReportBadArgument, NamesTheWordAndTheContext)
{
    testing::internal::CaptureStderr();
    report_bad_argument("backup type", "x", argument_invalid);
    report_bad_argument("$VERSION_CONTROL", "n", argument_ambiguous);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "argument_matching_test: invalid argument 'x' for 'backup type'\n"
              "argument_matching_test: ambiguous argument 'n' for '$VERSION_CONTROL'\n");
}

// A failure hook that leaves a mark in the output and an unusual exit status, so a test can tell
// that it ran, and ran after the messages.
[[noreturn]] void leave_with_three(void)
{
    fputs("[hook]\n", stderr);
    fflush(stderr);
    // Ends the process at once, without the exit handlers inherited from the test program.
    _exit(3);
}

// A hook that breaks the rule that hooks do not return.
void return_anyway(void) {}

TEST(MatchArgumentOrFail, ReturnsTheMatchQuietly)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(match_argument_or_fail("backup type", "nu", backup_words, backup_values,
                                     sizeof backup_values[0], leave_with_three),
              6);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The call runs in a child process, since it is not meant to return. Eq compares the whole error
// output, so the order of report, list and hook is checked, not just their presence.
TEST(MatchArgumentOrFail, ReportsListsThenCallsTheHook)
{
    EXPECT_EXIT(match_argument_or_fail("backup type", "n", backup_words, backup_values,
                                       sizeof backup_values[0], leave_with_three),
                testing::ExitedWithCode(3),
                testing::Eq("argument_matching_test: ambiguous argument 'n' for 'backup type'\n"
                            "Valid arguments are:\n"
                            "  - 'none', 'off'\n"
                            "  - 'simple', 'never'\n"
                            "  - 'existing', 'nil'\n"
                            "  - 'numbered', 't'\n"
                            "[hook]\n"));
}

TEST(MatchArgumentOrFail, DefaultHookExitsWithTheFailureStatus)
{
    // A plain string is searched for as a pattern, so the list printed after the report does not
    // matter here.
    EXPECT_EXIT(match_argument_or_fail("backup type", "x", backup_words, backup_values,
                                       sizeof backup_values[0], argument_failure_hook),
                testing::ExitedWithCode(1), "invalid argument 'x' for 'backup type'\n");
}

TEST(MatchArgumentOrFail, AHookThatReturnsAborts)
{
    // The caller has no valid index to go on with, so a returning hook must end in SIGABRT.
    EXPECT_EXIT(match_argument_or_fail("backup type", "None", backup_words, backup_values,
                                       sizeof backup_values[0], return_anyway),
                testing::KilledBySignal(SIGABRT), "invalid argument 'None'");
}

} // namespace
