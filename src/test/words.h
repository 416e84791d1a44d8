// The evaluator's view of its command line: the words, how many there are,
// and the first one not yet consumed. Set once by the entry; every rule
// consumes words by advancing next_word, nothing moves it back.
#pragma once

// The argument vector; entry 0 is the program's name and entry word_count
// is the terminating null pointer.
extern char **word_list;
// Entries of word_list before the terminating null.
extern int word_count;
// Index of the first word not yet consumed.
extern int next_word;

// Makes `count` entries of `words` (null-terminated) the words to evaluate
// and points next_word at entry 1.
void set_words(int count, char **words);

// True when word `index` exists (index < word_count) and is exactly `text`.
bool word_is(int index, const char *text);

// True when `word` is exactly two bytes long and starts with "-".
bool is_dash_word(const char *word);

// Consumes the word at next_word and returns true when it is not empty: the
// value of a word standing alone.
bool consume_string_word(void);
