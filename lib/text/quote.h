// Quoting of file names and user words in messages, so that any byte string
// is shown unambiguously and can be pasted back into a shell.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The quoting styles, numbered as the engine stores them. Only
// shell_escape_always_quoting_style and locale_quoting_style are built;
// asking for any other aborts like an impossible style. The others keep
// their names and numbers (docs/kept-interfaces.md).
enum quoting_style {
    literal_quoting_style = 0,
    shell_quoting_style = 1,
    // The form the shell styles are processed in.
    shell_always_quoting_style = 2,
    shell_escape_quoting_style = 3,
    // Every file name: single quotes with $'...' escapes.
    shell_escape_always_quoting_style = 4,
    // Double quotes: the fallback of the shell styles for texts that hold a
    // single quote and nothing a double-quoted shell word would change.
    c_quoting_style = 5,
    c_maybe_quoting_style = 6,
    escape_quoting_style = 7,
    // Every user word: the locale's quotation marks, backslash escapes.
    locale_quoting_style = 8,
    clocale_quoting_style = 9,
    custom_quoting_style = 10,
};

// option_bits: drop NUL bytes inside an explicitly sized text. The slot
// function always sets it; it has no effect on NUL-terminated texts.
const int quote_drop_nul_bytes = 1;

// How to quote. extra_chars: bit b of word w marks byte 32*w + b as one that
// must be quoted although the style would leave it alone. open_mark and
// close_mark are the custom style's quotation marks, null otherwise.
struct quote_settings {
    int mode;
    int option_bits;
    uint32_t extra_chars[8];
    const char *open_mark;
    const char *close_mark;
};
// Eight 32-bit words: one bit for each of the 256 byte values.
static_assert(sizeof(quote_settings::extra_chars) == 32 && sizeof(uint32_t) == 4);

// A file name, always in single quotes with $'...' escapes for unprintable
// bytes (shell-escape-always style), in slot 0.
const char *quote_file_name(const char *name);
// The same in result slot `slot`, so several names can share one message.
const char *quote_file_name_n(int slot, const char *name);
// A user-supplied word in the locale's quotation marks, in slot 0.
const char *quote_text(const char *text);
// The same in result slot `slot`.
const char *quote_text_n(int slot, const char *text);

// Each result stays valid until the next quoting call on the same slot.
// Every call leaves errno as it found it; none fails (memory exhaustion
// ends the process).

// Quotes the NUL-terminated `text` by `settings` into result slot `slot`
// (0 <= slot < INT_MAX; any other slot aborts) and returns the slot's
// NUL-terminated buffer. Grows the slot vector and the slot's buffer as
// needed; leaves errno unchanged.
const char *quote_into_slot(int slot, const char *text, const quote_settings *settings);

// Writes at most `size` bytes of the quoted form of the NUL-terminated
// `text` into `buffer`, then a NUL when there is room, and returns the full
// length of the quoted form (without the NUL) even when it did not fit.
// `extra_chars` is eight words as in quote_settings (null: none); in the
// locale style an extra character gets a backslash before it, while the
// shell style already quotes every byte. Aborts on a style that is not
// built. Selects the user's locale first (core/user_locale.h), as therefore
// do all the entry points above. Leaves errno unchanged.
size_t quote_into_buffer(char *buffer, size_t size, const char *text, int mode, int option_bits,
                         const uint32_t *extra_chars, const char *open_mark,
                         const char *close_mark);

// For tests only: the number of result slots the vector holds now (1
// until a slot above 0 is first used).
int quote_slot_count(void);
