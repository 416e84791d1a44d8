// The expression grammar. The classic rules for one to four words are
// tried first; longer or unmatched word lists go to the general grammar of
// or-lists of and-chains of primaries, each primary a base behind any
// number of "!". The two call each other: a parenthesised group is counted
// and evaluated by the classic rules again. One left-to-right pass with at
// most three words of lookahead; every primary is evaluated, so every file
// named is examined and every error reported, even when the value is
// already decided.
#pragma once

// Evaluates `count` words (count >= 1, at least that many left) from
// next_word by the argument-count rules for one to four words, handing
// longer or unmatched word lists to the general grammar; consumes what it
// evaluated.
bool apply_argument_count_rules(int count);

// Evaluates words from next_word until one cannot continue the expression
// or the words run out; leaves next_word at the first word not consumed.
// Running out of words after "!", "(", "-a" or "-o", or before any word,
// is "missing argument after %s".
bool eval_expression(void);
