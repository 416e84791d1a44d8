// The classic rules for one to four words, tried before the general
// grammar; a parenthesised group is evaluated through them as well.
#pragma once

// Evaluates `count` words (count >= 1, at least that many left) from
// next_word by the one-to-four-word rules, handing longer or unmatched word
// lists to the general grammar; consumes what it evaluated.
bool posixtest(int count);

// Evaluates the three words at next_word: a binary operator word in the
// middle wins, then "!" forms, then "( w )", then "-a"/"-o" in the middle
// for the grammar; anything else is "%s: binary operator expected".
bool three_word_rule(void);
