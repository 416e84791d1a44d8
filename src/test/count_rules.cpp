/*
 * Chooses how an expression is read from its number of words, so that short ones keep a fixed
 * meaning even when an operand looks like an operator. The rules look ahead from the shared
 * next_word, move it past what they use and return the value, or end in an error. Four words
 * starting with "!" negate the three-word rule, and longer lists go straight to eval_expression.
 */
#include "count_rules.h"

#include "binary_tests.h"
#include "grammar.h"
#include "syntax_errors.h"
#include "text/quote.h"
#include "unary_tests.h"
#include "words.h"

namespace
{

bool two_word_rule(void)
{
    if (word_is(next_word, "!")) {
        next_word += 2;
        // The negation of a lone word is true when that word is empty; the index steps back
        // because next_word is already past both.
        return word_list[next_word - 1][0] == '\0';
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
        value = word_list[next_word + 1][0] == '\0';
        next_word += 2;
    } else if (is_dash_word(word_list[next_word])) {
        value = apply_unary_test();
    } else {
        missing_argument_error();
    }
    ++next_word;
    return value;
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

} // namespace

bool three_word_rule(void)
{
    // Looked up before "!" and "(" are considered, so ! = ! and ( = ) compare two strings.
    const binop *op = lookup_binop(word_list[next_word + 1]);
    if (op)
        return binary_operator(false, op);
    if (word_is(next_word, "!")) {
        ++next_word;
        if (word_is(next_word, "!")) {
            next_word += 2;
            return word_list[next_word - 1][0] != '\0';
        }
        if (is_dash_word(word_list[next_word]))
            return !apply_unary_test();
        missing_argument_error();
    }
    if (word_is(next_word, "(") && word_is(next_word + 2, ")")) {
        next_word += 3;
        return word_list[next_word - 2][0] != '\0';
    }
    // These two are not in the operator table, so the lookup above did not catch them.
    if (word_is(next_word + 1, "-a") || word_is(next_word + 1, "-o"))
        return eval_expression();
    expression_error("%s: binary operator expected", quote_text(word_list[next_word + 1]));
}

bool posixtest(int count)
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
