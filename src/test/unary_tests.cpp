#include "test/unary_tests.h"

#include "test/integers.h"
#include "test/syntax_errors.h"
#include "test/words.h"
#include "text/quote.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr unary_operator unary_table[] = {
    {'b', unary_kind::file_type, S_IFBLK},
    {'c', unary_kind::file_type, S_IFCHR},
    {'d', unary_kind::file_type, S_IFDIR},
    {'e', unary_kind::exists, 0},
    {'f', unary_kind::file_type, S_IFREG},
    {'g', unary_kind::mode_bit, S_ISGID},
    {'G', unary_kind::group, 0},
    {'h', unary_kind::symbolic_link, 0},
    {'k', unary_kind::mode_bit, S_ISVTX},
    {'L', unary_kind::symbolic_link, 0},
    {'n', unary_kind::text_set, 0},
    {'N', unary_kind::modified, 0},
    {'O', unary_kind::owner, 0},
    {'p', unary_kind::file_type, S_IFIFO},
    {'r', unary_kind::access, R_OK},
    {'s', unary_kind::nonempty, 0},
    {'S', unary_kind::file_type, S_IFSOCK},
    {'t', unary_kind::terminal, 0},
    {'u', unary_kind::mode_bit, S_ISUID},
    {'w', unary_kind::access, W_OK},
    {'x', unary_kind::access, X_OK},
    {'z', unary_kind::text_empty, 0},
};
// The count the header gives is the number of rows above.
static_assert(unary_table[unary_operator_count - 1].letter != '\0');

namespace
{

const unary_operator *lookup_unary(char letter)
{
    for (const unary_operator &entry : unary_table)
        if (entry.letter == letter)
            return &entry;
    return nullptr;
}

bool modified_after_access(const struct stat &status)
{
    if (status.st_mtim.tv_sec != status.st_atim.tv_sec)
        return status.st_mtim.tv_sec > status.st_atim.tv_sec;
    return status.st_mtim.tv_nsec > status.st_atim.tv_nsec;
}

// The effective id equals `file_id`; an id query that fails (all ones with
// errno set) never matches.
template <typename Id> bool is_effective_id(Id (*query)(void), Id file_id)
{
    errno = 0;
    Id id = query();
    if (id == static_cast<Id>(-1) && errno != 0)
        return false;
    return id == file_id;
}

bool is_terminal(const char *operand)
{
    const char *number = parse_integer_arg(operand);
    errno = 0;
    long descriptor = strtol(number, nullptr, 10);
    if (errno == ERANGE || descriptor < 0 || descriptor > INT_MAX)
        return false;
    return isatty(static_cast<int>(descriptor));
}

// A file that cannot be examined makes every test of its status false.
bool evaluate(const unary_operator &op, const char *operand)
{
    struct stat status;
    switch (op.kind) {
    case unary_kind::file_type:
        return stat(operand, &status) == 0 && (status.st_mode & S_IFMT) == op.value;
    case unary_kind::exists:
        return stat(operand, &status) == 0;
    case unary_kind::nonempty:
        return stat(operand, &status) == 0 && status.st_size > 0;
    case unary_kind::mode_bit:
        return stat(operand, &status) == 0 && (status.st_mode & op.value);
    case unary_kind::modified:
        return stat(operand, &status) == 0 && modified_after_access(status);
    case unary_kind::owner:
        return stat(operand, &status) == 0 && is_effective_id(geteuid, status.st_uid);
    case unary_kind::group:
        return stat(operand, &status) == 0 && is_effective_id(getegid, status.st_gid);
    case unary_kind::symbolic_link: {
        char target;
        return readlink(operand, &target, 1) >= 0;
    }
    case unary_kind::access:
        return faccessat(AT_FDCWD, operand, static_cast<int>(op.value), AT_EACCESS) == 0;
    case unary_kind::text_set:
        return operand[0] != '\0';
    case unary_kind::text_empty:
        return operand[0] == '\0';
    case unary_kind::terminal:
        return is_terminal(operand);
    }
    return false;
}

} // namespace

bool apply_unary_test(void)
{
    const char *dash_word = word_list[next_word];
    const unary_operator *op = lookup_unary(dash_word[1]);
    if (!op)
        expression_error("%s: unary operator expected", quote_text(dash_word));
    if (next_word + 1 >= word_count)
        missing_argument_error();
    const char *operand = word_list[next_word + 1];
    next_word += 2;
    return evaluate(*op, operand);
}
