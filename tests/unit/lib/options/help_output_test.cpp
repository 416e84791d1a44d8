/*
 * Checks the text printed for help and version requests: option paragraphs, either plain or
 * decorated with terminal links and bold type, the closing footer and the version block. Helpers
 * capture the output as a string, which is compared with text put together from the same address
 * constants. The paragraph tests depend on plain_help_output, which holds the decision taken from
 * TERM, so start_with_term resets it first. The locale tests build private locales once, select
 * them by name and return to the C locale afterwards; they are skipped when the locales cannot be
 * built.
 */
#include "core/user_locale.h"
#include "options/help_output.h"
#include "options/package_settings.h"

#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace
{

const char directory_paragraph[] = "  -d, --directory\n"
                                   "         treat all arguments as directory names;\n"
                                   "         create all components of the specified directories\n";

// Returns exactly what print_option_help writes to standard output for one paragraph.
std::string help_of(const char *paragraph, const char *command_name = "install")
{
    testing::internal::CaptureStdout();
    print_option_help(command_name, paragraph);
    // The capture works on the file descriptor, so text still held in the stdio buffer would be
    // missing without this flush.
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Starts a new run with TERM as given (null: unset).
void start_with_term(const char *term)
{
    if (term)
        setenv("TERM", term, 1);
    else
        unsetenv("TERM");
    // Minus one stands for undecided; the next paragraph printed looks at TERM again and stores
    // its decision here.
    plain_help_output = -1;
}

// The link opener for `target` followed by "#" and `anchor`.
std::string link_to(const std::string &target, const char *anchor)
{
    // The sequence ESC ]8;; followed by an address opens a terminal hyperlink, and ESC with a
    // backslash ends the sequence.
    return std::string("\033]8;;").append(target).append("#").append(anchor).append("\033\\");
}

std::string manual_link(const char *anchor)
{
    return link_to(manual_address, anchor);
}

std::string home_page_link(const char *anchor)
{
    // The address is specific to the install command; a test for another command has to build its
    // link with link_to.
    return link_to(std::string(home_page_address).append("install"), anchor);
}

std::string bold(const char *text)
{
    // Bold is switched on, the text follows and the attributes are reset; the hyperlink sequence
    // with an empty address then closes the link that the opener began.
    return std::string("\033[1m").append(text).append("\033[0m\033]8;;\033\\");
}

TEST(PrintOptionHelp, PlainTerminalsGetTheParagraphUnchanged)
{
    // An unset, an empty and a "dumb" TERM all have to count as a terminal without decoration.
    const char *plain_terms[] = {nullptr, "", "dumb"};
    for (const char *term : plain_terms) {
        start_with_term(term);
        EXPECT_EQ(help_of(directory_paragraph), directory_paragraph) << (term ? term : "unset");
        EXPECT_EQ(plain_help_output, 1);
    }
}

// Changes TERM after the first paragraph, once in each direction, to show that a run keeps its
// first decision and does not mix plain and decorated paragraphs.
TEST(PrintOptionHelp, DecidedOnceFromTerm)
{
    start_with_term("dumb");
    // The output is ignored; the call is there to make the decision while TERM is still "dumb".
    help_of(directory_paragraph);
    setenv("TERM", "xterm", 1);
    EXPECT_EQ(help_of(directory_paragraph), directory_paragraph);
    start_with_term("xterm");
    help_of(directory_paragraph);
    unsetenv("TERM");
    EXPECT_NE(help_of(directory_paragraph), directory_paragraph);
}

// One paragraph and the pieces its decorated form consists of; joined without the escape
// sequences, lead, option_part and rest give the paragraph back.
struct decoration_case {
    const char *paragraph;
    // Expected: lead, link opener, bold option part and link closer, rest.
    const char *lead;
    // The anchor is the command name directly followed by the option as written, without its
    // argument: "--backup[=CONTROL]" gives "install--backup". If there is a short option it
    // supplies the anchor, as in "install-d".
    std::string link;
    const char *option_part;
    const char *rest;
};

TEST(PrintOptionHelp, DecoratesTheOptionPart)
{
    // Output goes to a captured file, not a terminal: TERM alone decides.
    start_with_term("xterm-256color");
    // The rows for --help and --version expect the home page as target, the others the manual. The
    // later rows pin down where the option part begins and ends when the paragraph has an unusual
    // layout.
    const decoration_case cases[] = {
        {directory_paragraph, "  ", manual_link("install-d"), "-d, --directory",
         "\n         treat all arguments as directory names;\n"
         "         create all components of the specified directories\n"},
        {"      --help\n         display this help and exit\n", "      ",
         home_page_link("install--help"), "--help", "\n         display this help and exit\n"},
        {"      --version\n         output version information and exit\n", "      ",
         home_page_link("install--version"), "--version",
         "\n         output version information and exit\n"},
        {"      --backup[=CONTROL]\n         make a backup\n", "      ",
         manual_link("install--backup"), "--backup[=CONTROL]", "\n         make a backup\n"},
        {"  -g, --group=GROUP\n         set group\n", "  ", manual_link("install-g"),
         "-g, --group=GROUP", "\n         set group\n"},
        // Without any dash the leading word is the option part.
        {"verbatim words\n  more\n", "", manual_link("installverbatim"), "verbatim",
         " words\n  more\n"},
        // A blank and a word end the part once "--" was seen.
        {"  -X, --long word\n", "  ", manual_link("install-X"), "-X, --long", " word\n"},
        // Two blanks end it at once.
        {"  -b  like\n", "  ", manual_link("install-b"), "-b", "  like\n"},
        // One blank before the first dash: the option starts at the dash,
        // the bold part at the first word.
        {"see -x now\n", "", manual_link("install-x"), "see -x now", "\n"},
        // Two blanks before the first dash: the first word is the option.
        {"a b -x\n", "", manual_link("installa"), "a", " b -x\n"},
        {"\n\t-t, --tab\n", "\n\t", manual_link("install-t"), "-t, --tab", "\n"},
    };
    for (const decoration_case &row : cases) {
        std::string expected =
            std::string(row.lead).append(row.link).append(bold(row.option_part)).append(row.rest);
        EXPECT_EQ(help_of(row.paragraph), expected) << row.paragraph;
    }
}

TEST(PrintOptionHelp, LinksToTheCallersCommand)
{
    // Both paragraphs are printed for "other", so a command name fixed inside the printing code
    // would show up in the anchor or the address.
    start_with_term("xterm");
    EXPECT_EQ(help_of("  -x  exit\n", "other"),
              std::string("  ") + manual_link("other-x") + bold("-x") + "  exit\n");
    EXPECT_EQ(help_of("  --help  show\n", "other"),
              std::string("  ") +
                  link_to(std::string(home_page_address).append("other"), "other--help") +
                  bold("--help") + "  show\n");
}

// Locales built for this test only, so no system locale or root is needed.
struct private_locales {
    // Stays empty until a test first asks for the locales; the clean-up takes an empty string to
    // mean that there is nothing to remove.
    char directory[4096] = "";
    // Remembers the attempt, not its success, so that a failed build is not repeated for each
    // locale test.
    bool tried = false;
    bool built = false;
};

private_locales locales;

// Removes the locales after all tests have run, because the tests share one directory and none of
// them can know that it is the last.
struct remove_private_locales : testing::Environment {
    void TearDown() override
    {
        if (locales.directory[0])
            std::filesystem::remove_all(locales.directory);
    }
};

// Registered while globals are initialised, before the tests start. The framework takes ownership
// of the object, so nothing here deletes it.
testing::Environment *const locale_cleanup =
    testing::AddGlobalTestEnvironment(new remove_private_locales);

// Compiles one locale into the private directory and tells whether it can be used, judging by the
// LC_CTYPE file that a finished locale contains.
bool build_locale(const char *source, const char *charmap, const char *name)
{
    std::string command = std::string("localedef -i ") + source + " -f " + charmap + " " +
                          locales.directory + "/" + name + " >/dev/null 2>&1";
    int status = system(command.c_str());
    std::string ctype = std::string(locales.directory) + "/" + name + "/LC_CTYPE";
    (void)status; // warnings make the status non-zero; the result is what counts
    return access(ctype.c_str(), R_OK) == 0;
}

// Builds the locales on the first call and afterwards just repeats the answer.
bool have_private_locales(void)
{
    if (!locales.tried) {
        locales.tried = true;
        // An empty TMPDIR is treated like an unset one, so the path never starts at the root by
        // accident.
        const char *temporary = getenv("TMPDIR");
        snprintf(locales.directory, sizeof locales.directory, "%s/help-locales.XXXXXX",
                 temporary && *temporary ? temporary : "/tmp");
        // The call replaces the six X characters in the buffer itself, so from here on the buffer
        // holds the real name.
        if (!mkdtemp(locales.directory))
            return false;
        // French comes in two encodings so that the effect of the encoding can be told apart from
        // that of the language. The first failure ends the chain, as the tests need all three.
        locales.built = build_locale("fr_FR", "UTF-8", "fr_FR.UTF-8") &&
                        build_locale("fr_FR", "ISO-8859-1", "fr_FR.ISO-8859-1") &&
                        build_locale("en_US", "ISO-8859-1", "en_US.ISO-8859-1");
        // The C library looks for locales in this directory, so the variable must be set before a
        // test calls setlocale with one of the names.
        setenv("LOCPATH", locales.directory, 1);
    }
    return locales.built;
}

class LocaleTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        // A skip during set-up also keeps the test body from running, so no test goes on without
        // its locales.
        if (!have_private_locales())
            GTEST_SKIP() << "localedef or the locale sources (package locales) are missing";
    }
    void TearDown() override
    {
        // The locale is a setting of the whole process; tests that run later expect the C locale.
        setlocale(LC_ALL, "C");
    }
    // After the user's locale, so that the footer does not select it over
    // `name`.
    void use_locale(const char *name)
    {
        select_user_locale();
        ASSERT_NE(setlocale(LC_ALL, name), nullptr) << name;
    }
};

// Captures the footer for install, flushing first for the same reason as help_of.
std::string footer(void)
{
    testing::internal::CaptureStdout();
    print_help_footer("install");
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

const std::string translation_line =
    std::string("Report any translation bugs to <") + translation_team_address + ">\n";

// Compares the footer as a whole; the C locale is set explicitly so that the expected text does
// not hang on what ran before.
TEST(PrintHelpFooter, CLocaleGetsTheTranslationLine)
{
    setlocale(LC_ALL, "C");
    EXPECT_EQ(footer(), std::string("\nReport bugs to: ") + bug_report_address +
                            "\nZelmar drovik home page: <" + home_page_address +
                            ">\nGeneral help using Zelmar software: <" + general_help_address +
                            ">\n" + translation_line + "Full documentation <" + home_page_address +
                            "install>\nor available locally via: info '(drovik) install "
                            "invocation'\n");
}

TEST_F(LocaleTest, TranslationLineForFrenchNotForEnglish)
{
    use_locale("fr_FR.UTF-8");
    EXPECT_NE(footer().find(translation_line), std::string::npos);
    // The English locale uses another encoding than the French one before it, but the missing line
    // must come from the language.
    use_locale("en_US.ISO-8859-1");
    std::string english = footer();
    EXPECT_EQ(english.find("translation"), std::string::npos);
    EXPECT_NE(english.find("Full documentation"), std::string::npos);
}

// Only the last of the three locales uses UTF-8. The two French ones differ in nothing but the
// encoding, so the language cannot be what selects the UTF-8 spelling.
TEST_F(LocaleTest, Utf8SpellingOnlyWhereU07ffDecodes)
{
    use_locale("C");
    EXPECT_STREQ(select_name_spelling(author_name.ascii, author_name.utf8), author_name.ascii);
    use_locale("fr_FR.ISO-8859-1");
    EXPECT_STREQ(select_name_spelling(author_name.ascii, author_name.utf8), author_name.ascii);
    use_locale("fr_FR.UTF-8");
    EXPECT_STREQ(select_name_spelling(author_name.ascii, author_name.utf8), author_name.utf8);
}

// Returns the version text as a string by letting print_version_info write to a stream in memory.
std::string version_block(const char *command_name)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    print_version_info(stream, command_name, package_name, "9.11", "A. Writer");
    // Closing the stream brings text and size up to date, so both are read only afterwards; the
    // buffer then belongs to this function and is freed below.
    fclose(stream);
    std::string block(text, size);
    free(text);
    return block;
}

TEST(PrintVersionInfo, SevenLines)
{
    std::string block = version_block("install");
    EXPECT_EQ(block, std::string("install (Zelmar drovik) 9.11\n") + rights_notice + "\n" +
                         licence_notice + "\nWritten by A. Writer.\n");
    // The expected text above shows four line ends, so the two notices must contain three more
    // between them to reach seven.
    size_t lines = 0;
    for (char c : block)
        lines += c == '\n';
    EXPECT_EQ(lines, 7u);
    // Without a command name the line starts with the package name and has no parentheses; 19 is
    // the length of the expected line with its line end.
    EXPECT_EQ(version_block(nullptr).substr(0, 19), "Zelmar drovik 9.11\n");
}

} // namespace
