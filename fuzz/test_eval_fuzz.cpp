// Drives the evaluator with word lists built from the input: words of the
// expression language (the operators of the evaluator's own tables,
// parentheses, connectives, numbers, "-l") and raw byte strings. Every
// word is a block of its own and the vector is exactly as long as its
// words, so a read outside them is caught. Each run must end with status
// 0, 1 or 2, with exactly one line on standard error for 2 and nothing
// otherwise.
#include "exit_capture.h"
#include "test/binary_tests.h"
#include "test/evaluate.h"
#include "test/unary_tests.h"
#include "word_list.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace
{

// The grouping and connective words, and "-l".
const char *const structure_words[] = {"(", ")", "!", "-a", "-o", "-l"};

// Values, and words that only look like operators.
const char *const other_words[] = {
    "-q",
    "--",
    "-",
    "",
    "x",
    "0",
    "-0",
    "007",
    "+5",
    " 12 ",
    "-5",
    "1x",
    "+-1",
    "99999999999999999999",
    "-99999999999999999999",
    "/",
    ".",
    "/dev/null",
    "/nonexistent",
    "--help",
    "]",
};

constexpr size_t structure_count = sizeof structure_words / sizeof structure_words[0];
constexpr size_t other_count = sizeof other_words / sizeof other_words[0];
constexpr size_t vocabulary_size =
    structure_count + binop_count + unary_operator_count + other_count;

// Every word a selector byte can pick, in the order the seeds were written
// for: the structure words, the binary operator words of the evaluator's
// table, its unary operators as dash words, the other words.
const char *vocabulary[vocabulary_size];
char unary_words[unary_operator_count][3];

void build_vocabulary(void)
{
    size_t at = 0;
    for (const char *word : structure_words)
        vocabulary[at++] = word;
    for (const binop &entry : binop_table)
        vocabulary[at++] = entry.word;
    for (int i = 0; i < unary_operator_count; ++i) {
        unary_words[i][0] = '-';
        unary_words[i][1] = unary_table[i].letter;
        unary_words[i][2] = '\0';
        vocabulary[at++] = unary_words[i];
    }
    for (const char *word : other_words)
        vocabulary[at++] = word;
}

constexpr size_t most_words = 64;
const word_list::word_source words_of_input = {.program = "test",
                                               .vocabulary = vocabulary,
                                               .vocabulary_size = vocabulary_size,
                                               .most_words = most_words,
                                               .newlines_kept = true};

size_t count_lines(const char *text, size_t length)
{
    size_t lines = 0;
    for (size_t i = 0; i < length; ++i)
        lines += text[i] == '\n';
    return lines;
}

// Runs one evaluation with standard error caught in memory; a syntax error
// leaves through exit, which comes back here.
int run_evaluation(size_t count, char **words, char **messages, size_t *messages_length)
{
    FILE *real_stderr = stderr;
    FILE *caught = open_memstream(messages, messages_length);
    if (!caught)
        abort();
    stderr = caught;
    int status = exit_capture::run_catching_exit(
        [&] { return evaluate_command_line(static_cast<int>(count), words); });
    stderr = real_stderr;
    fclose(caught);
    return status;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    build_vocabulary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *words[most_words + 2];
    size_t count = word_list::build_words(data, size, words_of_input, words);
    char *messages = nullptr;
    size_t messages_length = 0;
    int status = run_evaluation(count, words, &messages, &messages_length);
    if (status < 0 || status > 2)
        abort();
    size_t lines = count_lines(messages, messages_length);
    bool one_line = lines == 1 && messages[messages_length - 1] == '\n';
    if (status == 2 ? !one_line : messages_length != 0)
        abort();
    free(messages);
    word_list::free_words(words, count);
    return 0;
}
