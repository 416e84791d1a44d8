#include "test/grammar.h"

#include "test/binary_tests.h"
#include "test/syntax_errors.h"
#include "test/unary_tests.h"
#include "test/words.h"
#include "text/quote.h"

namespace
{

// The classic rules for one to four words.

bool two_word_rule(void)
{
    if (word_is(next_word, "!")) {
        ++next_word;
        return !consume_string_word();
    }
    if (is_dash_word(word_list[next_word]))
        return apply_unary_test();
    missing_argument_error();
}

// "( X Y )" where X Y must be a negation or a unary test.
bool parenthesised_pair(void)
{
    ++next_word;
    bool value;
    if (word_is(next_word, "!")) {
        ++next_word;
        value = !consume_string_word();
    } else if (is_dash_word(word_list[next_word])) {
        value = apply_unary_test();
    } else {
        missing_argument_error();
    }
    ++next_word;
    return value;
}

// The three words at next_word: a binary operator word in the middle wins,
// then "!" forms, then "( w )", then "-a"/"-o" in the middle for the grammar;
// anything else is "%s: binary operator expected".
bool three_word_rule(void)
{
    const binop *op = lookup_binop(word_list[next_word + 1]);
    if (op)
        return apply_binary_test(/*left_is_length=*/false, op);
    if (word_is(next_word, "!")) {
        ++next_word;
        if (word_is(next_word, "!")) {
            ++next_word;
            return consume_string_word();
        }
        if (is_dash_word(word_list[next_word]))
            return !apply_unary_test();
        missing_argument_error();
    }
    if (word_is(next_word, "(") && word_is(next_word + 2, ")")) {
        ++next_word;
        bool value = consume_string_word();
        ++next_word;
        return value;
    }
    if (word_is(next_word + 1, "-a") || word_is(next_word + 1, "-o"))
        return eval_expression();
    expression_error("%s: binary operator expected", quote_text(word_list[next_word + 1]));
}

bool four_word_rule(void)
{
    if (word_is(next_word, "!")) {
        ++next_word;
        return !three_word_rule();
    }
    if (word_is(next_word, "(") && word_is(next_word + 3, ")"))
        return parenthesised_pair();
    return eval_expression();
}

// The general grammar, whose groups go back to the classic rules.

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
    bool value = apply_argument_count_rules(group_word_count(next_word));
    if (next_word >= word_count)
        expression_error("%s expected", quote_text(")"));
    if (!word_is(next_word, ")"))
        expression_error("%s expected, found %s", quote_text_n(0, ")"),
                         quote_text_n(1, word_list[next_word]));
    ++next_word;
    return value;
}

// Words a binary test with a plain left operand takes.
constexpr int binary_test_words = 3;

// The operator of a binary test with a plain left operand at next_word: a
// binary operator word second, with its right operand present; else null.
const binop *lookup_plain_binop(void)
{
    if (word_count - next_word < binary_test_words)
        return nullptr;
    return lookup_binop(word_list[next_word + 1]);
}

bool base(void)
{
    if (word_is(next_word, "("))
        return parenthesised_group();
    const binop *length_op = lookup_length_binop();
    if (length_op)
        return apply_binary_test(/*left_is_length=*/true, length_op);
    const binop *op = lookup_plain_binop();
    if (op)
        return apply_binary_test(/*left_is_length=*/false, op);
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

// One primary: its leading "!" words and one base (a group, a binary test,
// a unary test or a string).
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

} // namespace

bool apply_argument_count_rules(int count)
{
    switch (count) {
    case 1:
        return consume_string_word();
    case 2:
        return two_word_rule();
    case 3:
        return three_word_rule();
    case 4:
        return four_word_rule();
    default:
        return eval_expression();
    }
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
