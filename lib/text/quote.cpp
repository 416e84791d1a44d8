// The quoting engine: the two built styles over one output writer.
#include "text/quote.h"

#include "core/user_locale.h"
#include "text/decode_char.h"
#include "text/printable.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

namespace
{

// What a byte of the text is to the shell and to the backslash escapes.
enum byte_class : unsigned char {
    other_byte, // starts a character whose printability is decided apart
    safe_byte,
    shell_special,
    blank_byte,
    start_special, // special only as the first byte of the text
    lone_special,  // special only when it is the whole text
    question_mark,
    backslash_byte,
    single_quote,
    lettered_control,
};

struct byte_class_run {
    const char *bytes;
    byte_class of;
};

constexpr byte_class_run byte_class_runs[] = {
    {"%+,-./0123456789:ABCDEFGHIJKLMNOPQRSTUVWXYZ]_abcdefghijklmnopqrstuvwxyz", safe_byte},
    {"!\"$&()*;<=>[^`|", shell_special},
    {" ", blank_byte},
    {"#~", start_special},
    {"{}", lone_special},
    {"?", question_mark},
    {"\\", backslash_byte},
    {"'", single_quote},
    {"\a\b\t\n\v\f\r", lettered_control},
};

struct byte_class_table {
    unsigned char of[256];
};

constexpr byte_class_table make_byte_class_table()
{
    byte_class_table table{};
    for (const byte_class_run &run : byte_class_runs)
        for (const char *byte = run.bytes; *byte; ++byte)
            table.of[(unsigned char)*byte] = run.of;
    return table;
}

constexpr byte_class_table byte_classes = make_byte_class_table();

byte_class class_of(char byte)
{
    return (byte_class)byte_classes.of[(unsigned char)byte];
}

// The letter of a lettered control's escape: \a \b \t \n \v \f \r.
char control_letter(char byte)
{
    static const char controls[] = "\a\b\t\n\v\f\r";
    static const char letters[] = "abtnvfr";
    return letters[strchr(controls, byte) - controls];
}

// Writes what fits of the quoted form and counts all of it.
struct output {
    char *buffer;
    size_t size;
    size_t length;
};

void put(output &out, char byte)
{
    if (out.length < out.size)
        out.buffer[out.length] = byte;
    ++out.length;
}

void put_bytes(output &out, const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        put(out, bytes[i]);
}

void put_text(output &out, const char *text)
{
    put_bytes(out, text, strlen(text));
}

// Backslash and three octal digits per byte, high digit first.
void put_octal_escapes(output &out, const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        unsigned char byte = (unsigned char)bytes[i];
        put(out, '\\');
        put(out, (char)('0' + (byte >> 6)));
        put(out, (char)('0' + ((byte >> 3) & 7)));
        put(out, (char)('0' + (byte & 7)));
    }
}

// The text being quoted and how its characters are read.
struct text_reader {
    const char *start;
    const char *end;
    bool multibyte; // MB_CUR_MAX > 1 when the call began
    mbstate_t state;
};

// One character of the text, handled as a whole.
struct text_unit {
    size_t length;
    bool printable;
};

// Whether characters of the locale may take more than one byte.
bool multibyte_locale(void)
{
    expect_user_locale_selected();
    return MB_CUR_MAX > 1;
}

// The character that starts with a byte of the class other at `at`.
text_unit read_other(text_reader &reader, const char *at)
{
    if (!reader.multibyte) {
        unsigned char byte = (unsigned char)*at;
        return {1, byte >= 0x20 && byte <= 0x7E};
    }
    char32_t code;
    ptrdiff_t length = decode_char(at, (size_t)(reader.end - at), &reader.state, &code);
    if (length < 0)
        memset(&reader.state, 0, sizeof reader.state);
    if (length == decode_invalid)
        return {1, false};
    if (length == decode_incomplete)
        return {(size_t)(reader.end - at), false};
    return {(size_t)length, is_printable_char(code)};
}

// The character at `at`, whatever its first byte's class.
text_unit read_unit(text_reader &reader, const char *at)
{
    switch (class_of(*at)) {
    case other_byte:
        return read_other(reader, at);
    case lettered_control:
        return {1, false};
    case safe_byte:
    case shell_special:
    case blank_byte:
    case start_special:
    case lone_special:
    case question_mark:
    case backslash_byte:
    case single_quote:
        return {1, true};
    }
    return {1, true};
}

// True when the text holds a single quote and nothing that a double-quoted
// shell word would change or that would need an escape.
bool suits_double_quotes(text_reader reader)
{
    bool has_single_quote = false;
    for (const char *at = reader.start; at < reader.end;) {
        size_t length = 1;
        switch (class_of(*at)) {
        case safe_byte:
        case blank_byte:
            break;
        case single_quote:
            has_single_quote = true;
            break;
        case start_special:
            if (at != reader.start)
                return false;
            break;
        case lone_special:
            if (reader.end - reader.start != 1)
                return false;
            break;
        case other_byte: {
            text_unit unit = read_other(reader, at);
            if (!unit.printable)
                return false;
            length = unit.length;
            break;
        }
        case shell_special:
        case question_mark:
        case backslash_byte:
        case lettered_control:
            return false;
        }
        at += length;
    }
    return has_single_quote;
}

// Single quotes throughout; lettered controls and unprintable characters
// go into $'...' segments, each single quote becomes '\''.
void quote_shell_escape_always(output &out, text_reader &reader)
{
    if (suits_double_quotes(reader)) {
        put(out, '"');
        put_bytes(out, reader.start, (size_t)(reader.end - reader.start));
        put(out, '"');
        return;
    }
    put(out, '\'');
    bool escaping = false;
    for (const char *at = reader.start; at < reader.end;) {
        text_unit unit = read_unit(reader, at);
        if (class_of(*at) == single_quote) {
            put_text(out, "'\\''");
            escaping = false;
        } else if (!unit.printable) {
            if (!escaping)
                put_text(out, "'$'");
            escaping = true;
            if (class_of(*at) == lettered_control) {
                put(out, '\\');
                put(out, control_letter(*at));
            } else {
                put_octal_escapes(out, at, unit.length);
            }
        } else {
            if (escaping)
                put_text(out, "''");
            escaping = false;
            put_bytes(out, at, unit.length);
        }
        at += unit.length;
    }
    put(out, '\'');
}

struct quotation_marks {
    const char *left, *right;
};

// Curly marks where the locale decodes U+2018 from its UTF-8 bytes,
// plain apostrophes elsewhere.
quotation_marks locale_quotation_marks()
{
    static const char left_curly[] = "\xE2\x80\x98";
    mbstate_t state{};
    char32_t code;
    if (decode_char(left_curly, 3, &state, &code) == 3 && code == 0x2018)
        return {left_curly, "\xE2\x80\x99"};
    return {"'", "'"};
}

bool is_extra_char(const uint32_t *extra_chars, char byte)
{
    unsigned char value = (unsigned char)byte;
    return extra_chars && (extra_chars[value / 32] >> (value % 32)) & 1;
}

// The locale's marks around the text; backslash escapes for controls,
// backslashes, unprintable characters and the closing mark.
void quote_locale(output &out, text_reader &reader, const uint32_t *extra_chars)
{
    quotation_marks marks = locale_quotation_marks();
    size_t right_length = strlen(marks.right);
    put_text(out, marks.left);
    for (const char *at = reader.start; at < reader.end;) {
        if ((size_t)(reader.end - at) >= right_length &&
            memcmp(at, marks.right, right_length) == 0) {
            put(out, '\\');
            put_bytes(out, at, right_length);
            at += right_length;
            continue;
        }
        text_unit unit = read_unit(reader, at);
        if (class_of(*at) == lettered_control) {
            put(out, '\\');
            put(out, control_letter(*at));
        } else if (class_of(*at) == backslash_byte) {
            put_text(out, "\\\\");
        } else if (!unit.printable) {
            put_octal_escapes(out, at, unit.length);
        } else {
            if (unit.length == 1 && is_extra_char(extra_chars, *at))
                put(out, '\\');
            put_bytes(out, at, unit.length);
        }
        at += unit.length;
    }
    put_text(out, marks.right);
}

} // namespace

size_t quote_into_buffer(char *buffer, size_t size, const char *text, int mode, int option_bits,
                         const uint32_t *extra_chars, const char *open_mark, const char *close_mark)
{
    // A NUL-terminated text holds no NUL byte to drop, and the custom
    // style's marks belong to a style that is not built.
    (void)option_bits;
    (void)open_mark;
    (void)close_mark;

    int saved_errno = errno;
    // Which bytes are printable and which marks enclose a word are the
    // locale's.
    select_user_locale();
    output out = {buffer, size, 0};
    text_reader reader = {text, text + strlen(text), multibyte_locale(), {}};
    switch (mode) {
    case shell_escape_always_quoting_style:
        // shell-escape-always is shell-always with escapes; extra
        // characters change nothing where every byte is already quoted.
        quote_shell_escape_always(out, reader);
        break;
    case locale_quoting_style:
        quote_locale(out, reader, extra_chars);
        break;
    default:
        abort();
    }
    if (out.length < size)
        buffer[out.length] = '\0';
    errno = saved_errno;
    return out.length;
}
