/*
 * Prints the parts of help and version output that programs share, and picks between two spellings
 * of a name. For an option paragraph, print_option_help finds where the option forms start and
 * end, then writes the text in three consecutive pieces with the bold and hyperlink sequences
 * around the middle one. Whether to decorate is settled once and kept in plain_help_output. The
 * footer depends on the message locale, so the user's locale has to be selected before its lines
 * are chosen.
 */
#include "options/help_output.h"

#include "core/user_locale.h"
#include "options/package_settings.h"
#include "text/decode_char.h"

#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

int plain_help_output = -1;

namespace
{

const char lead_bytes[] = " \t\n";
const char whitespace_bytes[] = " \t\n\v\f\r";
// Bytes that end the name used in a link anchor.
const char name_end_bytes[] = ",=[ \n";

const char link_terminator[] = "\033\\";
const char bold_on[] = "\033[1m";
const char bold_off[] = "\033[0m";
// An opener with an empty address ends the current hyperlink.
const char link_closer[] = "\033]8;;\033\\";

bool is_whitespace(char c)
{
    return c != '\0' && strchr(whitespace_bytes, c);
}

bool decide_plain_output(void)
{
    const char *term = getenv("TERM");
    return !term || !*term || strcmp(term, "dumb") == 0;
}

// Where the option forms begin; *long_form tells whether they may go on
// past a single blank.
const char *find_option_start(const char *start, bool *long_form)
{
    const char *dash = strchr(start, '-');
    *long_form = dash != nullptr;
    if (!dash || dash == start)
        return start;
    int blanks = 0;
    // Two blanks ahead of the first dash mean that the dash belongs to the description, as in
    // "FILE  read-only input"; the text then counts as having no dashed option.
    for (const char *p = start; p < dash && blanks < 2; ++p)
        blanks += is_whitespace(*p);
    if (blanks == 2) {
        *long_form = false;
        return start;
    }
    return dash;
}

// The end of the option forms, scanning on from the end of their name.
const char *find_option_end(const char *p, bool long_form)
{
    // In "-a, --all  show all" the scan starts at the comma, passes the single blank because a
    // dash follows, and stops at the first of the two blanks after "--all". A single blank before
    // an argument name, as in "-w COLS  width", is passed only while long_form holds.
    for (;; ++p) {
        char c = *p;
        if (c == '-') {
            if (p[1] == '-')
                long_form = false;
        } else if (c == '\0' || c == '\n' || c == '\t') {
            return p;
        } else if (c == ' ' || c == '\v' || c == '\f' || c == '\r') {
            if (is_whitespace(p[1]) || (!long_form && p[1] != '-'))
                return p;
        }
    }
}

bool links_to_home_page(const char *option)
{
    // Prefixes are compared because `option` points into the paragraph and runs on past the name.
    return strncmp(option, "--help", 6) == 0 || strncmp(option, "--version", 9) == 0;
}

void print_link_opener(const char *command_name, const char *option, int name_length)
{
    // The anchor joins command and option name, so "ls" and "--all" give "#ls--all". The precision
    // cuts the option off at its name, which has no terminator of its own.
    if (links_to_home_page(option))
        printf("\033]8;;%s%s#%s%.*s", home_page_address, command_name, command_name, name_length,
               option);
    else
        printf("\033]8;;%s#%s%.*s", manual_address, command_name, name_length, option);
    fputs(link_terminator, stdout);
}

// Whether the translation line belongs in the footer: not for a message
// locale whose name begins with "en_".
bool wants_translation_line(void)
{
    expect_user_locale_selected();
    // A null locale argument only queries the setting. "en_US" suppresses the line, while "C" and
    // "de_DE" keep it.
    const char *messages_locale = setlocale(LC_MESSAGES, nullptr);
    return messages_locale && strncmp(messages_locale, "en_", 3) != 0;
}

} // namespace

void print_option_help(const char *command_name, const char *paragraph)
{
    if (plain_help_output < 0)
        plain_help_output = decide_plain_output();
    if (plain_help_output) {
        fputs(paragraph, stdout);
        return;
    }
    size_t lead = strspn(paragraph, lead_bytes);
    const char *start = paragraph + lead;
    bool long_form;
    const char *option = find_option_start(start, &long_form);
    size_t name_length = strcspn(option, name_end_bytes);
    const char *end = find_option_end(option + name_length, long_form);

    // The indentation goes out before the link opens, so neither bold nor link covers it.
    fwrite(paragraph, 1, lead, stdout);
    print_link_opener(command_name, option, static_cast<int>(name_length));
    fputs(bold_on, stdout);
    fwrite(start, 1, end - start, stdout);
    fputs(bold_off, stdout);
    fputs(link_closer, stdout);
    fputs(end, stdout);
}

void print_help_footer(const char *command_name)
{
    // This must precede wants_translation_line, which expects the user's locale to be in force
    // already.
    select_user_locale();
    printf("\nReport bugs to: %s\n", bug_report_address);
    printf("%s home page: <%s>\n", package_name, home_page_address);
    printf("General help using Zelmar software: <%s>\n", general_help_address);
    if (wants_translation_line())
        printf("Report any translation bugs to <%s>\n", translation_team_address);
    printf("Full documentation <%s%s>\n", home_page_address, command_name);
    printf("or available locally via: info '(%s) %s%s'\n", info_manual_name, command_name,
           " invocation");
}

void print_version_info(FILE *stream, const char *command_name, const char *package,
                        const char *version, const char *author)
{
    if (command_name)
        fprintf(stream, "%s (%s) %s\n", command_name, package, version);
    else
        fprintf(stream, "%s %s\n", package, version);
    fprintf(stream, "%s\n", rights_notice);
    fputs(licence_notice, stream);
    fputs("\n", stream);
    fprintf(stream, "Written by %s.\n", author);
}

const char *select_name_spelling(const char *ascii, const char *utf8)
{
    static const char highest_two_byte_char[] = "\xDF\xBF"; // U+07FF
    mbstate_t state = {};
    char32_t code = 0;
    ptrdiff_t length = decode_char(highest_two_byte_char, 2, &state, &code);
    // In UTF-8 the bytes DF BF carry the bits 11111 and 111111, together 0x7FF. Checking both the
    // length and the code rejects a locale that decodes the first byte alone or maps the pair to
    // another character.
    return length == 2 && code == 0x7FF ? utf8 : ascii;
}
