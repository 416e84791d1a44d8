#include "text/decode_char.h"

#include "core/user_locale.h"

#include <locale.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// setlocale's answer points into storage that another thread's setlocale
// may rewrite; the copy is taken under this lock.
pthread_mutex_t locale_name_lock = PTHREAD_MUTEX_INITIALIZER;

const size_t locale_name_size = 257;

// Copies the LC_CTYPE locale name into `name`; false when there is none or
// it does not fit.
bool query_ctype_locale_name(char (&name)[locale_name_size])
{
    expect_user_locale_selected();
    if (pthread_mutex_lock(&locale_name_lock) != 0)
        abort();
    const char *current = setlocale(LC_CTYPE, nullptr);
    bool fits = current && strlen(current) < locale_name_size;
    if (fits)
        strcpy(name, current);
    if (pthread_mutex_unlock(&locale_name_lock) != 0)
        abort();
    return fits;
}

} // namespace

bool locale_needs_strict_decoding(void)
{
    select_user_locale();
    char name[locale_name_size];
    if (!query_ctype_locale_name(name))
        return false;
    if (strcmp(name, "C") == 0 || strcmp(name, "POSIX") == 0)
        return MB_CUR_MAX > 1;
    return true;
}

ptrdiff_t decode_char(const char *bytes, size_t limit, mbstate_t *state, char32_t *code)
{
    if (limit == 0)
        return decode_incomplete;
    select_user_locale();
    wchar_t wide;
    size_t length = mbrtowc(&wide, bytes, limit, state);
    if (length == (size_t)-1 || length == (size_t)-2) {
        if (locale_needs_strict_decoding())
            return length == (size_t)-1 ? decode_invalid : decode_incomplete;
        memset(state, 0, sizeof *state);
        *code = (unsigned char)bytes[0];
        return 1;
    }
    *code = (char32_t)wide;
    return length == 0 ? 1 : (ptrdiff_t)length;
}
