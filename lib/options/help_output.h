// The parts of --help and --version output that do not depend on the
// program: option paragraphs that capable terminals show bold and linked
// into the manual, the closing lines of a help text, and the version block.
#pragma once

#include <stdio.h>

// -1 until the first paragraph is printed; then 1 when paragraphs are
// printed unchanged (TERM unset, empty or "dumb") and 0 when their option
// part is made bold and a hyperlink.
extern int plain_help_output;

// Writes one help paragraph (leading blanks, the option forms, the
// description, a final newline) of the program `command_name` to standard
// output. Decorated, it inserts escape sequences only around the leading
// option part, linking it to the command's entry in the manual, so every
// byte of the paragraph still appears once and in order. The decision is
// taken from TERM on the first call and kept.
void print_option_help(const char *command_name, const char *paragraph);

// Writes the closing lines of a help text to standard output: where to
// report bugs, the home page, general help, a line for translation bugs
// unless the message locale's name begins with "en_", and where the full
// documentation is. Selects the user's locale first (core/user_locale.h).
void print_help_footer(const char *command_name);

// Writes the version block to `stream`: "COMMAND (PACKAGE) VERSION" (or
// "PACKAGE VERSION" when command_name is null), the rights notice, the
// three-line licence notice, an empty line and "Written by AUTHOR.".
void print_version_info(FILE *stream, const char *command_name, const char *package,
                        const char *version, const char *author);

// The utf8 spelling when the current locale decodes the two UTF-8 bytes of
// U+07FF into that code point, otherwise the ascii one. Selects the user's
// locale first, as decode_char does.
const char *select_name_spelling(const char *ascii, const char *utf8);
