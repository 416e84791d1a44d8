// Command lines built from a fuzz target's input: each byte below
// raw_word_selector picks a word of the target's vocabulary; one from
// there up starts a raw word of that many bytes less the selector, cut
// short at the input's end. Every word is a block of its own, and the
// vector is exactly as long as its words, so a read outside them is caught.
#pragma once

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace word_list
{

constexpr uint8_t raw_word_selector = 0xc0;

// What a target builds its words from.
struct word_source {
    const char *program;           // the first word
    const char *const *vocabulary; // the words a selector byte picks
    size_t vocabulary_size;        // their count
    size_t most_words;             // after the program's name
    bool newlines_kept;            // else a newline becomes \x01, as NUL always does
};

// `length` bytes as a word in a block of its own.
inline char *copy_word(const uint8_t *bytes, size_t length, bool newlines_kept)
{
    char *word = static_cast<char *>(malloc(length + 1));
    if (!word)
        abort();
    for (size_t i = 0; i < length; ++i) {
        bool replaced = bytes[i] == '\0' || (!newlines_kept && bytes[i] == '\n');
        word[i] = replaced ? '\x01' : static_cast<char>(bytes[i]);
    }
    word[length] = '\0';
    return word;
}

inline char *copy_text(const char *text, bool newlines_kept)
{
    return copy_word(reinterpret_cast<const uint8_t *>(text), strlen(text), newlines_kept);
}

// Splits the input into the program's name and at most source.most_words
// words after it, into `words` (room for most_words + 2), ended by a null
// pointer. The count of words, the name included.
inline size_t build_words(const uint8_t *data, size_t size, const word_source &source, char **words)
{
    size_t count = 0;
    words[count++] = copy_text(source.program, source.newlines_kept);
    size_t at = 0;
    while (at < size && count <= source.most_words) {
        uint8_t selector = data[at++];
        if (selector < raw_word_selector) {
            const char *word = source.vocabulary[selector % source.vocabulary_size];
            words[count++] = copy_text(word, source.newlines_kept);
            continue;
        }
        size_t length = selector - raw_word_selector;
        if (length > size - at)
            length = size - at;
        words[count++] = copy_word(data + at, length, source.newlines_kept);
        at += length;
    }
    words[count] = nullptr;
    return count;
}

inline void free_words(char **words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        free(words[i]);
}

} // namespace word_list
