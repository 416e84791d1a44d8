#include "grammar.h"

#include "binary_tests.h"
#include "count_rules.h"
#include "syntax_errors.h"
#include "text/quote.h"
#include "unary_tests.h"
#include "words.h"

namespace
{

// The longest group the one-to-four-word rules can take.
constexpr int longest_counted_group = 4;

// Words of the group whose first word is at `first`: up to the first ")"
// within four words, else everything to the end of the command line.
int group_word_count(int first)
{
    for (int count = 1; count <= longest_counted_group; ++count)
        if (first + count >= word_count || word_is(first + count, ")"))
            return count;
    return word_count - first;
}

bool parenthesised_group(void)
{
    ++next_word;
    if (next_word >= word_count)
        missing_argument_error();
    bool value = posixtest(group_word_count(next_word));
    if (next_word >= word_count)
        expression_error("%s expected", quote_text(")"));
    if (!word_is(next_word, ")"))
        expression_error("%s expected, found %s", quote_text_n(0, ")"),
                         quote_text_n(1, word_list[next_word]));
    ++next_word;
    return value;
}

// The binary operator that word `index` is, or null; `remaining` words
// from next_word must be left for the triple to stand there.
const binop *operator_at(int index, int remaining)
{
    if (word_count - next_word < remaining)
        return nullptr;
    return lookup_binop(word_list[index]);
}

bool base(void)
{
    if (word_is(next_word, "("))
        return parenthesised_group();
    const binop *length_op = word_is(next_word, "-l") ? operator_at(next_word + 2, 4) : nullptr;
    if (length_op)
        return binary_operator(true, length_op);
    const binop *op = operator_at(next_word + 1, 3);
    if (op)
        return binary_operator(false, op);
    if (is_dash_word(word_list[next_word]))
        return apply_unary_test();
    return consume_string_word();
}

// Consumes the connective at next_word; words must follow it.
void consume_connective(void)
{
    ++next_word;
    if (next_word >= word_count)
        missing_argument_error();
}

} // namespace

bool eval_primary(void)
{
    bool negated = false;
    while (word_is(next_word, "!")) {
        ++next_word;
        negated = !negated;
        if (next_word >= word_count)
            missing_argument_error();
    }
    return base() != negated;
}

bool eval_expression(void)
{
    if (next_word >= word_count)
        missing_argument_error();
    bool or_value = false;
    bool and_value = true;
    for (;;) {
        and_value = eval_primary() && and_value;
        if (next_word >= word_count)
            return or_value || and_value;
        if (word_is(next_word, "-a")) {
            consume_connective();
        } else if (word_is(next_word, "-o")) {
            or_value = or_value || and_value;
            consume_connective();
            and_value = true;
        } else {
            return or_value || and_value;
        }
    }
}
