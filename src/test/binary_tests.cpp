#include "test/binary_tests.h"

#include "core/user_locale.h"
#include "fs/same_entry.h"
#include "test/integers.h"
#include "test/syntax_errors.h"
#include "test/words.h"

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

constexpr binop binop_table[] = {
    {"=", binop_kind::bytes, order_equal},
    {"==", binop_kind::bytes, order_equal},
    {"!=", binop_kind::bytes, order_less | order_greater},
    {"<", binop_kind::collation, order_less},
    {">", binop_kind::collation, order_greater},
    {"-eq", binop_kind::integer, order_equal},
    {"-ne", binop_kind::integer, order_less | order_greater},
    {"-lt", binop_kind::integer, order_less},
    {"-le", binop_kind::integer, order_less | order_equal},
    {"-gt", binop_kind::integer, order_greater},
    {"-ge", binop_kind::integer, order_greater | order_equal},
    {"-nt", binop_kind::file_time, order_greater},
    {"-ot", binop_kind::file_time, order_less},
    {"-ef", binop_kind::same_file, 0},
};
// The count the header gives is the number of rows above.
static_assert(binop_table[binop_count - 1].word != nullptr);

namespace
{

// The word before an operand that stands for the operand's length.
const char length_word[] = "-l";

// Words a binary test takes when its left operand is "-l STRING".
constexpr int length_test_words = 4;

// The operands of one triple, as apply_binary_test found them.
struct operands {
    const char *left;
    const char *op_word;
    const char *right;        // the word after the operator, "-l" included
    const char *left_length;  // the left word when a "-l" stands before it, or null
    const char *right_length; // the word after a right "-l", or null
};

// Only the sign counts, because strcmp and strcoll may return any magnitude.
unsigned order_of(int comparison)
{
    if (comparison < 0)
        return order_less;
    return comparison == 0 ? order_equal : order_greater;
}

// The number text of one integer operand: the length of `length_of` when
// it is set, else the parsed `word`.
const char *integer_operand(const char *word, const char *length_of,
                            char (&buffer)[length_digits_size])
{
    if (length_of)
        return format_length_decimal(strlen(length_of), buffer);
    return parse_integer_arg(word);
}

// Each side has its own buffer because both texts must still exist when they are compared. The
// left operand is parsed first, so of two bad integers the left one is reported.
int compare_integers(const operands &words)
{
    char left_buffer[length_digits_size];
    char right_buffer[length_digits_size];
    const char *left = integer_operand(words.left, words.left_length, left_buffer);
    const char *right = integer_operand(words.right, words.right_length, right_buffer);
    return compare_decimal_strings(left, right);
}

// A modification time as a (seconds, nanoseconds) pair.
struct file_time {
    int64_t seconds;
    long nanoseconds;
};

// A file that cannot be examined is older than any real file.
file_time modification_time(const char *name)
{
    struct stat status;
    // Real nanosecond counts start at 0, so -1 keeps this pair below them even at equal seconds.
    // Two files that cannot be examined compare equal, which makes both -nt and -ot false.
    if (stat(name, &status) != 0)
        return {INT64_MIN, -1};
    return {status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

int compare_times(file_time left, file_time right)
{
    if (left.seconds != right.seconds)
        return left.seconds < right.seconds ? -1 : 1;
    if (left.nanoseconds != right.nanoseconds)
        return left.nanoseconds < right.nanoseconds ? -1 : 1;
    return 0;
}

bool same_file(const char *left, const char *right)
{
    struct stat left_status, right_status;
    return stat(left, &left_status) == 0 && stat(right, &right_status) == 0 &&
           same_inode(&left_status, &right_status);
}

bool evaluate(const binop *op, const operands &words)
{
    bool uses_length = words.left_length || words.right_length;
    switch (op->kind) {
    case binop_kind::bytes:
        return op->accepted_orders & order_of(strcmp(words.left, words.right));
    case binop_kind::collation:
        // Must come before strcoll, which orders by the locale in force at the call.
        select_user_locale();
        return op->accepted_orders & order_of(strcoll(words.left, words.right));
    case binop_kind::integer:
        return op->accepted_orders & order_of(compare_integers(words));
    case binop_kind::file_time:
        if (uses_length)
            expression_error("%s does not accept -l", words.op_word);
        return op->accepted_orders & order_of(compare_times(modification_time(words.left),
                                                            modification_time(words.right)));
    case binop_kind::same_file:
        if (uses_length)
            expression_error("%s does not accept -l", words.op_word);
        return same_file(words.left, words.right);
    }
    return false;
}

} // namespace

const binop *lookup_binop(const char *word)
{
    for (const binop &entry : binop_table)
        if (strcmp(entry.word, word) == 0)
            return &entry;
    return nullptr;
}

const binop *lookup_length_binop(void)
{
    if (word_count - next_word < length_test_words || !word_is(next_word, length_word))
        return nullptr;
    return lookup_binop(word_list[next_word + 2]);
}

bool apply_binary_test(bool left_is_length, const binop *op)
{
    int left = next_word + left_is_length;
    int op_index = left + 1;
    bool right_is_length = op_index < word_count - 2 && word_is(op_index + 1, length_word);
    next_word = left + 3 + right_is_length;
    operands words = {word_list[left], word_list[op_index], word_list[op_index + 1],
                      left_is_length ? word_list[left] : nullptr,
                      right_is_length ? word_list[op_index + 2] : nullptr};
    return evaluate(op, words);
}
