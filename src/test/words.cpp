/*
 * Keeps the shared word cursor, which set_words resets and consume_string_word advances.
 */
#include "test/words.h"

#include <string.h>

char **word_list = nullptr;
int word_count = 0;
int next_word = 1;

void set_words(int count, char **words)
{
    word_list = words;
    word_count = count;
    next_word = 1;
}

bool word_is(int index, const char *text)
{
    // The bound comes first because strcmp cannot take the null at word_count.
    return index < word_count && strcmp(word_list[index], text) == 0;
}

bool is_dash_word(const char *word)
{
    return word[0] == '-' && word[1] != '\0' && word[2] == '\0';
}

bool consume_string_word(void)
{
    // Callers ensure next_word < word_count beforehand.
    return word_list[next_word++][0] != '\0';
}
