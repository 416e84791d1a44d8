#include "test/evaluate.h"

#include "test/grammar.h"
#include "test/syntax_errors.h"
#include "test/words.h"
#include "text/quote.h"

int evaluate_command_line(int count, char **words)
{
    set_words(count, words);
    if (count < 2)
        return 1;
    bool value = apply_argument_count_rules(count - 1);
    if (next_word != word_count)
        expression_error("extra argument %s", quote_text(word_list[next_word]));
    return value ? 0 : 1;
}
