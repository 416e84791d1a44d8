// Quoting property, in process: for any text (no NUL), in the C and a UTF-8
// locale, the file-name form read back by the shell's rules and the word
// form read back by its backslash rules give the text again; and every
// buffer size gives the same length and nothing written past the size.
//
// The first input byte picks the locale; the rest, up to the first NUL, is
// the text.
#include "core/user_locale.h"
#include "text/quote.h"

#include <errno.h>
#include <locale.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace
{

[[noreturn]] void fail(const char *what)
{
    __builtin_trap();
    (void)what;
}

void require(bool holds, const char *what)
{
    if (!holds)
        fail(what);
}

const char *const lettered_escapes = "a\ab\bt\tn\nv\vf\fr\r";

// The character a lettered escape stands for, or 0.
char lettered(char letter)
{
    for (const char *pair = lettered_escapes; *pair; pair += 2)
        if (pair[0] == letter)
            return pair[1];
    return 0;
}

bool is_octal(char c)
{
    return c >= '0' && c <= '7';
}

// Reads `\NNN` at `at` (after the backslash) into `out`; false when there
// are not three octal digits.
bool read_octal(const std::string &quoted, size_t &at, std::string &out)
{
    if (at + 3 > quoted.size())
        return false;
    for (size_t i = 0; i < 3; ++i)
        if (!is_octal(quoted[at + i]))
            return false;
    int value = (quoted[at] - '0') * 64 + (quoted[at + 1] - '0') * 8 + (quoted[at + 2] - '0');
    if (value > 255)
        return false;
    out += (char)value;
    at += 3;
    return true;
}

// One shell word made of '...', $'...' (lettered and three-digit octal
// escapes only), "..." (nothing in it the shell would expand or unescape)
// and \' between them. Anything else, an unquoted byte included, fails.
std::string read_shell_word(const std::string &quoted)
{
    std::string word;
    size_t at = 0;
    require(!quoted.empty(), "empty quoted form");
    while (at < quoted.size()) {
        if (quoted.compare(at, 2, "$'") == 0) {
            for (at += 2; at < quoted.size() && quoted[at] != '\'';) {
                require(quoted[at] == '\\' && at + 1 < quoted.size(), "bare byte in $''");
                ++at;
                if (char control = lettered(quoted[at])) {
                    word += control;
                    ++at;
                } else {
                    require(read_octal(quoted, at, word), "unknown escape in $''");
                }
            }
            require(at < quoted.size(), "unterminated $''");
            ++at;
        } else if (quoted[at] == '\'') {
            size_t end = quoted.find('\'', at + 1);
            require(end != std::string::npos, "unterminated ''");
            word.append(quoted, at + 1, end - at - 1);
            at = end + 1;
        } else if (quoted[at] == '"') {
            size_t end = quoted.find('"', at + 1);
            require(end != std::string::npos, "unterminated \"\"");
            std::string inside = quoted.substr(at + 1, end - at - 1);
            require(inside.find_first_of("$`\\!") == std::string::npos,
                    "expansion inside double quotes");
            word += inside;
            at = end + 1;
        } else {
            require(quoted.compare(at, 2, "\\'") == 0, "unquoted byte");
            word += '\'';
            at += 2;
        }
    }
    return word;
}

// The locale style's form: the marks around backslash escapes and bytes
// that stand for themselves; the closing mark appears inside only escaped.
std::string read_locale_word(const std::string &quoted, const std::string &left,
                             const std::string &right)
{
    require(quoted.size() >= left.size() + right.size() &&
                quoted.compare(0, left.size(), left) == 0 &&
                quoted.compare(quoted.size() - right.size(), right.size(), right) == 0,
            "marks missing");
    std::string body = quoted.substr(left.size(), quoted.size() - left.size() - right.size());
    std::string word;
    for (size_t at = 0; at < body.size();) {
        if (body.compare(at, right.size(), right) == 0)
            fail("unescaped closing mark");
        if (body[at] != '\\') {
            word += body[at++];
            continue;
        }
        require(++at < body.size(), "trailing backslash");
        if (char control = lettered(body[at])) {
            word += control;
            ++at;
        } else if (body[at] == '\\') {
            word += '\\';
            ++at;
        } else if (body.compare(at, right.size(), right) == 0) {
            word += right;
            at += right.size();
        } else {
            require(read_octal(body, at, word), "unknown escape");
        }
    }
    return word;
}

// Every buffer size gives `full` and a prefix of `reference`; nothing past
// the size is touched.
void check_buffer_sizes(const char *text, int mode, const std::string &reference)
{
    const size_t full = reference.size();
    const size_t sizes[] = {0, 1, full / 2, full ? full - 1 : 0, full, full + 1, full + 7};
    const char canary = '\x5a';
    for (size_t size : sizes) {
        std::vector<char> buffer(size + 8, canary);
        size_t length =
            quote_into_buffer(buffer.data(), size, text, mode, 0, nullptr, nullptr, nullptr);
        require(length == full, "length depends on the buffer size");
        size_t kept = size <= full ? size : full + 1;
        require(memcmp(buffer.data(), reference.c_str(), kept) == 0, "prefix differs");
        for (size_t i = kept; i < buffer.size(); ++i)
            require(buffer[i] == canary, "written past the size");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    bool utf8 = data[0] & 1;
    const char *locale = utf8 ? "C.UTF-8" : "C";
    // The user's locale first, so that the first quoting keeps this one.
    select_user_locale();
    if (!setlocale(LC_ALL, locale))
        return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(strlen(text.c_str()));

    errno = EBADF;
    std::string file_name = quote_file_name(text.c_str());
    std::string word = quote_text_n(1, text.c_str());
    require(errno == EBADF, "errno changed");

    require(read_shell_word(file_name) == text, "shell word differs");
    std::string left = utf8 ? "\xe2\x80\x98" : "'", right = utf8 ? "\xe2\x80\x99" : "'";
    require(read_locale_word(word, left, right) == text, "locale word differs");

    check_buffer_sizes(text.c_str(), shell_escape_always_quoting_style, file_name);
    check_buffer_sizes(text.c_str(), locale_quoting_style, word);
    return 0;
}
