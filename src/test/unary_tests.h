// Unary tests: a dash word whose second byte names the test, then one
// operand word. File tests examine without changing anything, and a file
// that cannot be examined simply makes the test false.
#pragma once

// Evaluates the dash word at next_word with the word after it as operand,
// consumes both and returns the value. A letter that is no unary operator,
// a missing operand, and a bad integer for -t end the run with status 2.
bool apply_unary_test(void);
