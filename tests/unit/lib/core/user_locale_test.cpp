// The user's locale is selected on first need: every locale-dependent entry
// point of the library selects it before it answers, so its answer is that
// of the environment's locale although nothing selected one at start-up.
// Each case runs in a child process of its own, which starts unselected.
#include "core/diagnostics.h"
#include "core/user_locale.h"
#include "options/help_output.h"
#include "text/decode_char.h"
#include "text/quote.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "skip_or_fail.h"

namespace
{

const char environment_locale[] = "C.UTF-8";

// Asked in a child, so that this process's own locale stays unselected.
bool locale_installed(const char *name)
{
    pid_t child = fork();
    if (child == 0)
        _exit(setlocale(LC_ALL, name) ? 0 : 1);
    int status;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool quotes_file_name(void)
{
    return strcmp(quote_file_name("caf\xC3\xA9"), "'caf\xC3\xA9'") == 0;
}

bool quotes_file_name_in_slot(void)
{
    return strcmp(quote_file_name_n(1, "caf\xC3\xA9"), "'caf\xC3\xA9'") == 0;
}

bool quotes_word(void)
{
    return strcmp(quote_text("a"), "\u2018a\u2019") == 0;
}

bool quotes_word_in_slot(void)
{
    return strcmp(quote_text_n(1, "a"), "\u2018a\u2019") == 0;
}

bool quotes_into_slot(void)
{
    quote_settings settings = {};
    settings.mode = locale_quoting_style;
    return strcmp(quote_into_slot(2, "a", &settings), "\u2018a\u2019") == 0;
}

bool quotes_into_buffer(void)
{
    char buffer[16];
    quote_into_buffer(buffer, sizeof buffer, "a", locale_quoting_style, 0, nullptr, nullptr,
                      nullptr);
    return strcmp(buffer, "\u2018a\u2019") == 0;
}

bool decodes_character(void)
{
    mbstate_t state = {};
    char32_t code = 0;
    return decode_char("\xC3\xA9", 2, &state, &code) == 2 && code == 0xE9;
}

bool asks_for_strict_decoding(void)
{
    // The C locale, which the process starts in, would answer false.
    return locale_needs_strict_decoding();
}

bool reports_error(void)
{
    report_error(0, ENOENT, "%s", "x");
    return true;
}

bool prints_help_footer(void)
{
    print_help_footer("install");
    return fflush(stdout) == 0;
}

bool spells_name(void)
{
    return strcmp(select_name_spelling("ascii", "utf8"), "utf8") == 0;
}

struct entry_point_case {
    const char *name;
    bool (*answers_for_environment)(void);
};

const entry_point_case entry_points[] = {
    {"quote_file_name", quotes_file_name},
    {"quote_file_name_n", quotes_file_name_in_slot},
    {"quote_text", quotes_word},
    {"quote_text_n", quotes_word_in_slot},
    {"quote_into_slot", quotes_into_slot},
    {"quote_into_buffer", quotes_into_buffer},
    {"decode_char", decodes_character},
    {"locale_needs_strict_decoding", asks_for_strict_decoding},
    {"report_error", reports_error},
    {"print_help_footer", prints_help_footer},
    {"select_name_spelling", spells_name},
};

// In the child: the environment names environment_locale, nothing has
// selected a locale yet; exits 0 when the entry point answered for the
// environment's locale and left it selected.
[[noreturn]] void run_unselected(const entry_point_case &entry)
{
    int null_output = open("/dev/null", O_WRONLY);
    if (null_output < 0 || dup2(null_output, STDOUT_FILENO) < 0)
        _exit(3);
    close(null_output);
    if (setenv("LC_ALL", environment_locale, 1) != 0 || user_locale_selected())
        _exit(4);
    bool answered = entry.answers_for_environment();
    const char *current = setlocale(LC_CTYPE, nullptr);
    bool selected = user_locale_selected() && current && strcmp(current, environment_locale) == 0;
    fprintf(stderr, "%s: answer %s, locale %s\n", entry.name, answered ? "right" : "wrong",
            selected ? "selected" : "not selected");
    _exit(answered && selected ? 0 : 1);
}

TEST(UserLocale, EveryEntryPointSelectsItBeforeAnswering)
{
    if (!locale_installed(environment_locale))
        SKIP_OR_FAIL("the locale C.UTF-8 is not installed");
    for (const entry_point_case &entry : entry_points)
        EXPECT_EXIT(run_unselected(entry), testing::ExitedWithCode(0),
                    std::string(entry.name) + ": answer right, locale selected")
            << entry.name;
}

TEST(UserLocale, IsSelectedOnceAndKeepsErrno)
{
    if (!locale_installed(environment_locale))
        SKIP_OR_FAIL("the locale C.UTF-8 is not installed");
    EXPECT_EXIT(
        {
            setenv("LC_ALL", environment_locale, 1);
            errno = EBADF;
            select_user_locale();
            bool kept_errno = errno == EBADF;
            // A locale chosen after the selection is not selected over.
            setlocale(LC_ALL, "C");
            select_user_locale();
            const char *current = setlocale(LC_ALL, nullptr);
            _exit(kept_errno && current && strcmp(current, "C") == 0 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

bool sanitized_build(void)
{
    const char *sanitized = getenv("SANITIZED");
    return sanitized && strcmp(sanitized, "1") == 0;
}

TEST(UserLocale, CheckingBuildsStopALocaleDependentCallBeforeTheSelection)
{
    if (!sanitized_build())
        GTEST_SKIP() << "the optimised build leaves assertions out";
    EXPECT_DEATH(expect_user_locale_selected(), "selected first");
}

} // namespace
