// Decoding of one multibyte character of the current locale, lenient where
// the locale is a plain single-byte one.
#pragma once

#include <stddef.h>
#include <uchar.h>
#include <wchar.h>

// decode_char results that are not lengths.
const ptrdiff_t decode_invalid = -1;
const ptrdiff_t decode_incomplete = -2;

// Decodes one character from the first `limit` bytes of `bytes` with the
// platform's mbrtowc and `state`. Returns its length (a NUL byte counts as
// 1) and stores its code point in *code, or returns decode_invalid or
// decode_incomplete. When locale_needs_strict_decoding() is false, an
// invalid or incomplete start is instead taken as a one-byte character whose
// code point is the byte value, and `state` is reset. A zero limit gives
// decode_incomplete. After decode_invalid or decode_incomplete `state` is
// unspecified; the caller resets it. Selects the user's locale first
// (core/user_locale.h).
ptrdiff_t decode_char(const char *bytes, size_t limit, mbstate_t *state, char32_t *code);

// True unless the character-type locale is one whose bytes may be taken one
// by one: a failed query of its name, or "C" or "POSIX" while MB_CUR_MAX is 1.
// Selects the user's locale first, then queries the name under a
// process-wide mutex; a failing lock aborts.
bool locale_needs_strict_decoding(void);
