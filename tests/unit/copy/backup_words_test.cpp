/*
 * Two choices made from text are checked here through tables: the backup type taken from a word or
 * VERSION_CONTROL, and the suffix taken from an explicit text or SIMPLE_BACKUP_SUFFIX. Both depend
 * on the process environment, so a row first puts its variable into the wanted state and only then
 * makes the call. The variables outlive a row, which is why rows that want one unset must say so.
 * Words that are refused end the process, so those calls run in a child whose exit status and
 * error output are compared.
 */
#include "copy/backup_names.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace
{

// Sets (or with null unsets) an environment variable for one test.
void set_variable(const char *name, const char *value)
{
    // An ASSERT macro returns from the function it stands in, so this helper must return void, and
    // a failure here does not by itself stop the calling test.
    if (value == nullptr)
        ASSERT_EQ(unsetenv(name), 0);
    else
        ASSERT_EQ(setenv(name, value, 1), 0);
}

struct word_case {
    const char *word;            // the --backup argument, null when none
    const char *version_control; // VERSION_CONTROL, null when unset
    backup_kind expected;
};

TEST(BackupTypeFromWords, WordsAbbreviationsAndTheEnvironment)
{
    // An abbreviation counts when it fits one type only: "ne" can only be "never", "ni" only
    // "nil". An empty word or variable counts as missing, so {"", "t"} falls through to the
    // variable and gives numbered backups.
    const word_case cases[] = {
        {nullptr, nullptr, numbered_existing_backups},
        {"", nullptr, numbered_existing_backups},
        {"", "", numbered_existing_backups},
        {nullptr, "", numbered_existing_backups},
        {"none", nullptr, no_backups},
        {"off", nullptr, no_backups},
        {"simple", nullptr, simple_backups},
        {"never", nullptr, simple_backups},
        {"existing", nullptr, numbered_existing_backups},
        {"nil", nullptr, numbered_existing_backups},
        {"numbered", nullptr, numbered_backups},
        {"t", nullptr, numbered_backups},
        {"sim", nullptr, simple_backups},
        {"nu", nullptr, numbered_backups},
        {"ni", nullptr, numbered_existing_backups},
        {"ne", nullptr, simple_backups},
        {"no", nullptr, no_backups},
        {"o", nullptr, no_backups},
        {"of", nullptr, no_backups},
        {"e", nullptr, numbered_existing_backups},
        {"s", nullptr, simple_backups},
        // The variable stands in only for a missing word.
        {nullptr, "never", simple_backups},
        {"", "t", numbered_backups},
        {nullptr, "nu", numbered_backups},
        {nullptr, "off", no_backups},
        {"numbered", "never", numbered_backups},
        {"simple", "bogus", simple_backups},
    };
    for (const word_case &c : cases) {
        SCOPED_TRACE(std::string("word ") + (c.word ? c.word : "(none)") + ", VERSION_CONTROL " +
                     (c.version_control ? c.version_control : "(unset)"));
        set_variable("VERSION_CONTROL", c.version_control);
        // The first argument only names the input in diagnostics, as the bad words below show.
        EXPECT_EQ(backup_type_from_words("backup type", c.word), c.expected);
    }
}

// Compared byte for byte after each diagnostic, so order, indentation and the final newline
// matter. Words on one line mean the same type.
const char valid_word_list[] = "Valid arguments are:\n"
                               "  - 'none', 'off'\n"
                               "  - 'simple', 'never'\n"
                               "  - 'existing', 'nil'\n"
                               "  - 'numbered', 't'\n";

struct bad_word_case {
    const char *word;
    const char *version_control;
    const char *diagnostic;
};

TEST(BackupTypeFromWords, ABadWordIsReportedWithTheValidWordsAndEndsTheRun)
{
    // The text after "for" tells which input was at fault. Matching respects case ("None"), a word
    // longer than a valid one is no abbreviation ("numberedx"), and a good variable does not
    // rescue a bad word (the last row).
    const bad_word_case cases[] = {
        {"x", nullptr, "invalid argument 'x' for 'backup type'"},
        {"n", nullptr, "ambiguous argument 'n' for 'backup type'"},
        {"None", nullptr, "invalid argument 'None' for 'backup type'"},
        {"numberedx", nullptr, "invalid argument 'numberedx' for 'backup type'"},
        {nullptr, "bogus", "invalid argument 'bogus' for '$VERSION_CONTROL'"},
        {"", "n", "ambiguous argument 'n' for '$VERSION_CONTROL'"},
        {"x", "never", "invalid argument 'x' for 'backup type'"},
    };
    for (const bad_word_case &c : cases) {
        SCOPED_TRACE(c.diagnostic);
        set_variable("VERSION_CONTROL", c.version_control);
        std::string expected =
            std::string("backup_words_test: ") + c.diagnostic + "\n" + valid_word_list;
        // The child inherits the variable set above. Eq takes the whole error output, so one extra
        // line would fail the row.
        EXPECT_EXIT(backup_type_from_words("backup type", c.word), testing::ExitedWithCode(1),
                    testing::Eq(expected));
    }
}

struct suffix_case {
    const char *explicit_suffix; // -S, null when not given
    const char *variable;        // SIMPLE_BACKUP_SUFFIX, null when unset
    const char *expected;
    bool from_explicit; // the result is the explicit text itself, not a copy
};

TEST(SelectBackupSuffix, UsesOnlyATextThatIsItsOwnFinalComponent)
{
    // Trailing slashes belong to the final component: "x/" is accepted, while "x/y/" is refused
    // because its final component is "y/". A refused explicit suffix gives "~" without a look at
    // the variable, as {"", ".bak"} shows.
    const suffix_case cases[] = {
        {".orig", "bak", ".orig", true}, {"", ".bak", "~", false},
        {"a/b", ".bak", "~", false},     {"/x", ".bak", "~", false},
        {"/", ".bak", "~", false},       {"x/", ".bak", "x/", true},
        {"x/y/", ".bak", "~", false},    {nullptr, nullptr, "~", false},
        {nullptr, "", "~", false},       {nullptr, ".bak", ".bak", false},
        {nullptr, "a/b", "~", false},    {nullptr, "/x", "~", false},
        {nullptr, "x/", "x/", false},    {nullptr, "x//", "x//", false},
        {nullptr, "~~", "~~", false},
    };
    for (const suffix_case &c : cases) {
        SCOPED_TRACE(std::string("-S ") + (c.explicit_suffix ? c.explicit_suffix : "(none)") +
                     ", SIMPLE_BACKUP_SUFFIX " + (c.variable ? c.variable : "(unset)"));
        set_variable("SIMPLE_BACKUP_SUFFIX", c.variable);
        const char *chosen = select_backup_suffix(c.explicit_suffix);
        ASSERT_NE(chosen, nullptr);
        EXPECT_STREQ(chosen, c.expected);
        if (c.from_explicit) {
            // On two char pointers EXPECT_EQ compares addresses, not text.
            EXPECT_EQ(chosen, c.explicit_suffix);
        }
    }
}

TEST(SelectBackupSuffix, PointsIntoTheEnvironmentWithoutCopying)
{
    set_variable("SIMPLE_BACKUP_SUFFIX", ".old");
    // Equal addresses mean the suffix is the variable's own storage, so it must not be used after
    // the variable is changed.
    EXPECT_EQ(select_backup_suffix(nullptr), getenv("SIMPLE_BACKUP_SUFFIX"));
}

} // namespace
