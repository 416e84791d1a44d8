// Unary tests: a dash word whose second byte names the test, then one
// operand word. File tests examine without changing anything, and a file
// that cannot be examined simply makes the test false.
#pragma once

// How an operator examines its operand.
enum class unary_kind {
    file_type,     // stat; the type bits equal `value`
    exists,        // stat succeeds
    nonempty,      // stat; size greater than 0
    mode_bit,      // stat; the mode bit `value` is set
    modified,      // stat; modified later than accessed
    owner,         // stat; owned by the effective user
    group,         // stat; group is the effective group
    symbolic_link, // readlink succeeds
    access,        // faccessat with the effective ids and mode `value`
    text_set,      // the operand is not empty
    text_empty,    // the operand is empty
    terminal,      // the operand names a descriptor open on a terminal
};

// One entry of the unary operator table: the second byte of the dash word.
struct unary_operator {
    char letter;
    unary_kind kind;
    unsigned value;
};

// Evaluates the dash word at next_word with the word after it as operand,
// consumes both and returns the value. A letter that is no unary operator,
// a missing operand, and a bad integer for -t end the run with status 2.
bool apply_unary_test(void);

// Number of unary operators.
constexpr int unary_operator_count = 22;

// For tests only: the unary operator table, one entry per letter.
extern const unary_operator unary_table[unary_operator_count];
