/*
 * Checks the quoting functions at three levels: exact results from tables, the slots that hold
 * returned strings, and quote_into_buffer with buffers of many sizes. The table tests run in a
 * UTF-8 and in the C locale, because the locale decides both the marks and which bytes are
 * escaped. Results live in slot storage that the next call on the same slot reuses, so a test
 * compares or copies a result before that call. The property tests feed seeded random texts
 * through the same functions, and bash itself confirms that quoted names read back unchanged.
 */
#include "text/quote.h"

#include "locale_scope.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace
{

const char utf8_locale[] = "C.UTF-8";

// One input with the exact result expected from each style. In the file name style an unprintable
// byte closes the plain segment and opens a $'...' one: a, newline, b becomes 'a'$'\n''b', and a
// text that starts with such a byte begins with an empty ''. An apostrophe turns the whole name
// into a double-quoted word if nothing else in it forbids that, as in "it's"; otherwise each
// apostrophe becomes '\'' as in 'it'\''s $x'.
struct quoting_case {
    const char *text;
    const char *file_name; // quote_file_name
    const char *word;      // quote_text
};

// The two styles side by side; the curly marks are U+2018 and U+2019.
const quoting_case utf8_cases[] = {
    {"abc", "'abc'", "\u2018abc\u2019"},
    {"a b", "'a b'", "\u2018a b\u2019"},
    {"a:b", "'a:b'", "\u2018a:b\u2019"},
    {"it's", "\"it's\"", "\u2018it's\u2019"},
    {"it's $x", "'it'\\''s $x'", "\u2018it's $x\u2019"},
    {"a\nb", "'a'$'\\n''b'", "\u2018a\\nb\u2019"},
    {"\xff", "''$'\\377'", "\u2018\\377\u2019"},
    {"", "''", "\u2018\u2019"},
    {"-", "'-'", "\u2018-\u2019"},
    {"123", "'123'", "\u2018123\u2019"},
    // Lettered controls, other controls and a run of escapes in one segment.
    {"\a\b\t\v\f\r", "''$'\\a\\b\\t\\v\\f\\r'", "\u2018\\a\\b\\t\\v\\f\\r\u2019"},
    {"x\001\177y", "'x'$'\\001\\177''y'", "\u2018x\\001\\177y\u2019"},
    // A quote inside an escape segment closes it.
    {"\n'\n", "''$'\\n'\\'''$'\\n'", "\u2018\\n'\\n\u2019"},
    {"a\\b", "'a\\b'", "\u2018a\\\\b\u2019"},
    // Printable characters are copied whole; C1 controls, invalid bytes,
    // a truncated sequence and a line separator are escaped byte by byte.
    {"\u00e9t\u00e9", "'\u00e9t\u00e9'", "\u2018\u00e9t\u00e9\u2019"},
    {"\u0085", "''$'\\302\\205'", "\u2018\\302\\205\u2019"},
    {"a\xc3(", "'a'$'\\303''('", "\u2018a\\303(\u2019"},
    {"a\xe2\x80", "'a'$'\\342\\200'", "\u2018a\\342\\200\u2019"},
    {"\u2028", "''$'\\342\\200\\250'", "\u2018\\342\\200\\250\u2019"},
    {"\xed\xa0\x80", "''$'\\355\\240\\200'", "\u2018\\355\\240\\200\u2019"},
    // The closing mark inside the text gets a backslash.
    {"a\u2019b", "'a\u2019b'", "\u2018a\\\u2019b\u2019"},
    // The double-quote alternative only for texts a double-quoted word keeps.
    {"it's \u00e9@", "\"it's \u00e9@\"", "\u2018it's \u00e9@\u2019"},
    {"#it's", "\"#it's\"", "\u2018#it's\u2019"},
    {"it's#", "'it'\\''s#'", "\u2018it's#\u2019"},
    {"~'", "\"~'\"", "\u2018~'\u2019"},
    {"{'}", "'{'\\''}'", "\u2018{'}\u2019"},
    {"'?", "''\\''?'", "\u2018'?\u2019"},
    {"'\\", "''\\''\\'", "\u2018'\\\\\u2019"},
    {"'\n", "''\\'''$'\\n'", "\u2018'\\n\u2019"},
    {"'\xff", "''\\'''$'\\377'", "\u2018'\\377\u2019"},
};

// Single-byte characters: every byte from 128 up is unprintable, and the
// marks are apostrophes.
const quoting_case c_cases[] = {
    {"abc", "'abc'", "'abc'"},
    {"it's", "\"it's\"", "'it\\'s'"},
    {"a\nb", "'a'$'\\n''b'", "'a\\nb'"},
    {"@", "'@'", "'@'"},
    {"\u00e9", "''$'\\303\\251'", "'\\303\\251'"},
    {"\x80\xff", "''$'\\200\\377'", "'\\200\\377'"},
    {"it's \u00e9", "'it'\\''s '$'\\303\\251'", "'it\\'s \\303\\251'"},
    {"", "''", "''"},
};

// The count is passed because an array decays to a pointer here. Each result is compared before
// the next row overwrites its slot.
void expect_cases(const quoting_case *cases, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].text);
        EXPECT_STREQ(quote_file_name(cases[i].text), cases[i].file_name);
        EXPECT_STREQ(quote_text(cases[i].text), cases[i].word);
    }
}

TEST(Quoting, ShowsNamesAndWordsInAUtf8Locale)
{
    SELECT_LOCALE(utf8_locale);
    expect_cases(utf8_cases, sizeof utf8_cases / sizeof utf8_cases[0]);
}

TEST(Quoting, ShowsNamesAndWordsInTheCLocale)
{
    SELECT_LOCALE("C");
    expect_cases(c_cases, sizeof c_cases / sizeof c_cases[0]);
}

TEST(Quoting, EveryHighByteIsOctalInTheCLocale)
{
    SELECT_LOCALE("C");
    for (int byte = 128; byte < 256; ++byte) {
        // Where char is signed the cast makes the value negative, but the byte pattern stays the
        // same, and that is what the octal form shows: 128 gives \200 and 255 gives \377.
        char text[] = {(char)byte, '\0'};
        char file_name[16], word[16];
        snprintf(file_name, sizeof file_name, "''$'\\%03o'", byte);
        snprintf(word, sizeof word, "'\\%03o'", byte);
        EXPECT_STREQ(quote_file_name(text), file_name);
        EXPECT_STREQ(quote_text(text), word);
    }
}

TEST(Quoting, MarksFollowALocaleChangeAtTheNextCall)
{
    {
        SELECT_LOCALE(utf8_locale);
        EXPECT_STREQ(quote_text("x"), "\u2018x\u2019");
    }
    // The inner scope has ended, so apostrophes are expected again. Marks cached by the first call
    // would fail here.
    EXPECT_STREQ(quote_text("x"), "'x'");
}

// Slot 0 must still be small when this runs: the quoted name needs 1003 bytes with its two quotes
// and NUL, and has to force a new buffer for the two addresses to differ.
TEST(QuoteSlots, ALongNameInSlotZeroIsReturnedWhole)
{
    std::string name(1000, 'n');
    const char *short_result = quote_file_name("short");
    EXPECT_STREQ(short_result, "'short'");
    const char *long_result = quote_file_name(name.c_str());
    // The std::string operand makes this a comparison of text. The two checks after it have plain
    // pointers on both sides and so compare addresses; short_result is not read again once its
    // buffer has been replaced.
    EXPECT_EQ(long_result, "'" + name + "'");
    // The static buffer was left behind for a larger one.
    EXPECT_NE(long_result, short_result);
    // A shorter name must reuse the enlarged buffer rather than get another one.
    EXPECT_EQ(quote_file_name("again"), long_result);
}

// The results are read only after all three calls, so slots that shared storage would show the
// last text three times.
TEST(QuoteSlots, TwoSlotsHoldTwoResultsAtOnce)
{
    const char *first = quote_file_name_n(0, "from");
    const char *second = quote_file_name_n(1, "to");
    const char *word = quote_text_n(2, "word");
    EXPECT_STREQ(first, "'from'");
    EXPECT_STREQ(second, "'to'");
    EXPECT_STREQ(word, "'word'");
}

TEST(QuoteSlots, FirstUseOfSlotFiveGrowsTheVectorToEight)
{
    // In a freshly started child, so the vector has its initial single slot.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports through its exit status, 0 only if all five conditions hold. Slot 5 must
    // raise the count from 1 to 8, the earlier result must survive that growth at the same
    // address, and slot 7, the last of the eight, must work although it was not used before.
    EXPECT_EXIT(
        {
            const char *zero = quote_file_name("zero");
            bool fresh = quote_slot_count() == 1;
            const char *five = quote_file_name_n(5, "five");
            bool grown = quote_slot_count() == 8;
            bool kept = strcmp(zero, "'zero'") == 0 && strcmp(five, "'five'") == 0;
            bool slot0_moved_along = quote_file_name("zero") == zero;
            bool empty_slot = strcmp(quote_file_name_n(7, "seven"), "'seven'") == 0;
            exit(fresh && grown && kept && slot0_moved_along && empty_slot ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(QuoteSlots, ASlotBeyondTheLargestIntAborts)
{
    // The empty pattern accepts whatever the child prints; only its death counts. For INT_MAX, a
    // count of slot + 1 would no longer fit in an int.
    EXPECT_DEATH(quote_file_name_n(-1, "x"), "");
    EXPECT_DEATH(quote_text_n(INT_MAX, "x"), "");
}

TEST(QuoteSlots, ErrnoIsLeftAsItWas)
{
    SELECT_LOCALE(utf8_locale);
    // Each invalid byte becomes four characters such as \377, so the quoted file name is 20005
    // characters long: 20000 for the bytes and five for the surrounding ''$' and '.
    std::string long_name(5000, '\xff'); // invalid bytes, and a reallocation
    const char *texts[] = {"plain", "\xff\xfe", long_name.c_str()};
    // Counting up from 3 gives each text a slot of its own, so each quote_text_n call works on a
    // slot this test has not used yet.
    int slot = 3;
    for (const char *text : texts) {
        // The two checks use different values, so a value left from one cannot satisfy the other.
        errno = EXDEV;
        quote_file_name(text);
        EXPECT_EQ(errno, EXDEV);
        errno = ENOENT;
        quote_text_n(slot++, text);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST(QuoteIntoBuffer, StylesThatAreNotBuiltAbort)
{
    // The list leaves out the two styles that the other tests call, locale_quoting_style and
    // shell_escape_always_quoting_style. A style added to quote_into_buffer has to be taken out of
    // here.
    const int unbuilt[] = {
        literal_quoting_style,
        shell_quoting_style,
        shell_always_quoting_style,
        shell_escape_quoting_style,
        c_quoting_style,
        c_maybe_quoting_style,
        escape_quoting_style,
        clocale_quoting_style,
        custom_quoting_style,
        -1,
        11,
    };
    // Both marks are supplied below, so the custom style cannot be aborting merely for want of
    // them.
    char buffer[16];
    for (int mode : unbuilt)
        EXPECT_DEATH(quote_into_buffer(buffer, sizeof buffer, "x", mode, 0, nullptr, "<", ">"), "")
            << "mode " << mode;
}

TEST(QuoteIntoBuffer, ExtraCharactersGetABackslashInTheLocaleStyle)
{
    uint32_t extra[8] = {};
    // The set holds one bit per byte value, 256 bits in eight words. The colon is 58, so it sits
    // in word 1 at bit 26.
    extra[':' / 32] |= 1u << (':' % 32);
    char buffer[32];
    EXPECT_EQ(quote_into_buffer(buffer, sizeof buffer, "a:b", locale_quoting_style, 0, extra,
                                nullptr, nullptr),
              6u);
    EXPECT_STREQ(buffer, "'a\\:b'");
    // The shell style ignores the set: the same text comes back with no backslash, five characters
    // instead of six.
    EXPECT_EQ(quote_into_buffer(buffer, sizeof buffer, "a:b", shell_escape_always_quoting_style, 0,
                                extra, nullptr, nullptr),
              5u);
    EXPECT_STREQ(buffer, "'a:b'");
}

TEST(QuoteIntoBuffer, AShortBufferGetsAPrefixAndTheFullLength)
{
    // Eleven characters, so sizeof full is 12 with the NUL. The loop runs from 0 to 13, one size
    // past an exact fit.
    const char full[] = "'a'$'\\n''b'";
    for (size_t size = 0; size <= sizeof full + 1; ++size) {
        char buffer[32];
        memset(buffer, '#', sizeof buffer);
        size_t length = quote_into_buffer(buffer, size, "a\nb", shell_escape_always_quoting_style,
                                          0, nullptr, nullptr, nullptr);
        EXPECT_EQ(length, sizeof full - 1);
        // A size below 12 is filled completely and gets no NUL: size 5 yields 'a'$' and nothing
        // more. From 12 on the whole form and its NUL are written, and the byte after them must
        // still be the filler.
        size_t written = size < sizeof full ? size : sizeof full;
        EXPECT_EQ(std::string(buffer, written), std::string(full, written)) << size;
        EXPECT_EQ(buffer[written], '#') << size;
    }
}

// Random byte strings without NUL, biased towards the bytes the quoting
// treats specially and towards well-formed UTF-8.
std::vector<std::string> random_texts(unsigned seed, size_t count)
{
    static const char specials[] = "'\"\\$`!#~{}?*[]() \t\n\a@%-_:=;&|<>^";
    // A mix of characters copied whole and of ones escaped byte by byte, namely U+2028, U+0085 and
    // the noncharacter U+FFFE.
    static const char *const characters[] = {"\u00e9", "\u2018",     "\u2019",      "\u2028",
                                             "\u0085", "\U0001f600", "\xef\xbf\xbe"};
    // The standard fixes the output of mt19937, and the code takes remainders instead of using
    // distributions, whose results vary between libraries. A seed therefore gives the same texts
    // everywhere.
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
        // About one text in eight may be up to 399 bytes long, the others up to 23, and 0 gives an
        // empty text. The loop appends characters whole, so a text can end up to three bytes past
        // its length.
        size_t length = random() % 8 == 0 ? random() % 400 : random() % 24;
        std::string text;
        while (text.size() < length) {
            switch (random() % 4) {
            case 0:
                // The range is 1 to 255. A NUL would cut the text short, since the callers pass it
                // on as a C string.
                text += (char)(1 + random() % 255);
                break;
            case 1:
                // The subtraction keeps the NUL that ends the array from being picked.
                text += specials[random() % (sizeof specials - 1)];
                break;
            case 2:
                text += characters[random() % (sizeof characters / sizeof characters[0])];
                break;
            default:
                text += (char)('a' + random() % 26);
            }
        }
        texts.push_back(text);
    }
    return texts;
}

// An unset or empty TMPDIR falls back to /tmp. The process number keeps test processes that run at
// the same time from sharing a file.
std::string temporary_path(const char *stem)
{
    const char *folder = getenv("TMPDIR");
    return std::string(folder && *folder ? folder : "/tmp") + "/" + stem + "." +
           std::to_string(getpid());
}

// Runs one bash script that prints each quoted form as one word, NUL
// after each word, and returns what it printed split at the NULs.
std::vector<std::string> read_back_by_shell(const std::vector<std::string> &quoted)
{
    std::string script_path = temporary_path("quote-script");
    std::string output_path = temporary_path("quote-output");
    FILE *script = fopen(script_path.c_str(), "w");
    if (!script) {
        ADD_FAILURE() << "cannot create " << script_path << ": " << strerror(errno);
        return {};
    }
    // The quoted form goes into the script as it is, so bash has to undo the quoting. NUL can
    // separate the words because no text contains it, whereas newlines do occur in texts.
    for (const std::string &word : quoted)
        fprintf(script, "printf '%%s\\0' %s\n", word.c_str());
    // Closing flushes the script to disk; bash must not start before that.
    fclose(script);
    std::string command = "bash " + script_path + " > " + output_path;
    int status = system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    std::vector<std::string> words;
    FILE *output = fopen(output_path.c_str(), "r");
    if (!output)
        ADD_FAILURE() << "cannot open " << output_path << ": " << strerror(errno);
    if (status == 0 && output) {
        std::string word;
        // c is an int so that the byte 0xff stays distinct from EOF. Only a NUL completes a word,
        // so an unterminated tail is dropped and shows up as a wrong count in the caller.
        for (int c; (c = getc(output)) != EOF;) {
            if (c == '\0') {
                words.push_back(word);
                word.clear();
            } else {
                word += (char)c;
            }
        }
    }
    if (output)
        fclose(output);
    unlink(script_path.c_str());
    unlink(output_path.c_str());
    return words;
}

// ASSERT_EQ and GTEST_SKIP return from this function only, which is why it is void and why the
// tests do nothing after calling it.
void expect_shell_reads_back(const char *locale, unsigned seed)
{
    SELECT_LOCALE(locale);
    if (system("command -v bash >/dev/null") != 0)
        GTEST_SKIP() << "bash is not installed";
    std::vector<std::string> texts = random_texts(seed, 3000);
    // Stored as std::string copies, because every call writes its result to slot 0 again.
    std::vector<std::string> quoted;
    for (const std::string &text : texts)
        quoted.push_back(quote_file_name(text.c_str()));
    std::vector<std::string> words = read_back_by_shell(quoted);
    // The sizes must agree before the loop indexes both vectors.
    ASSERT_EQ(words.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i)
        ASSERT_EQ(words[i], texts[i]) << "quoted as " << quoted[i];
}

TEST(QuotingProperty, TheShellReadsEveryNameBackInAUtf8Locale)
{
    expect_shell_reads_back(utf8_locale, 17);
}

TEST(QuotingProperty, TheShellReadsEveryNameBackInTheCLocale)
{
    expect_shell_reads_back("C", 23);
}

// Every buffer size gives the same length, a prefix of the full form, a
// NUL only when it fits, and nothing written past the size.
void expect_buffer_sizes_agree(const char *locale, unsigned seed)
{
    SELECT_LOCALE(locale);
    const int modes[] = {shell_escape_always_quoting_style, locale_quoting_style};
    const char canary = '\x5a';
    for (const std::string &text : random_texts(seed, 600)) {
        for (int mode : modes) {
            // With size 0 nothing is written, so a null buffer serves to measure the length.
            size_t full =
                quote_into_buffer(nullptr, 0, text.c_str(), mode, 0, nullptr, nullptr, nullptr);
            std::vector<char> reference(full + 1);
            ASSERT_EQ(quote_into_buffer(reference.data(), full + 1, text.c_str(), mode, 0, nullptr,
                                        nullptr, nullptr),
                      full);
            ASSERT_EQ(reference[full], '\0');
            for (size_t size = 0; size <= full + 1; ++size) {
                // Eight extra bytes lie behind the size that is passed on, so an overrun lands in
                // memory the test owns and can inspect.
                std::vector<char> buffer(size + 8, canary);
                ASSERT_EQ(quote_into_buffer(buffer.data(), size, text.c_str(), mode, 0, nullptr,
                                            nullptr, nullptr),
                          full);
                // For abc in the shell style full is 5. Size 3 keeps the three bytes 'ab without a
                // NUL, and size 6 keeps all five characters and the NUL. Everything from kept
                // onwards must still be the canary.
                size_t kept = size <= full ? size : full + 1;
                ASSERT_EQ(memcmp(buffer.data(), reference.data(), kept), 0) << size;
                for (size_t i = kept; i < buffer.size(); ++i)
                    ASSERT_EQ(buffer[i], canary) << "byte " << i << " of size " << size;
            }
        }
    }
}

TEST(QuotingProperty, EveryBufferSizeGivesTheSameLengthInAUtf8Locale)
{
    expect_buffer_sizes_agree(utf8_locale, 5);
}

TEST(QuotingProperty, EveryBufferSizeGivesTheSameLengthInTheCLocale)
{
    expect_buffer_sizes_agree("C", 7);
}

} // namespace
