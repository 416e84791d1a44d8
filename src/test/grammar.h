// The general expression grammar: or-lists of and-chains of primaries,
// each primary a base behind any number of "!". One left-to-right pass with
// at most three words of lookahead; every primary is evaluated, so every
// file named is examined and every error reported, even when the value is
// already decided.
#pragma once

// Evaluates words from next_word until one cannot continue the expression
// or the words run out; leaves next_word at the first word not consumed.
// Running out of words after "!", "(", "-a" or "-o", or before any word,
// is "missing argument after %s".
bool eval_expression(void);

// Evaluates one primary: its leading "!" words and one base (a group, a
// binary test, a unary test or a string).
bool eval_primary(void);
