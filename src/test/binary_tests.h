// Binary tests: a left operand, one of the 14 operator words, a right
// operand; either operand of an integer comparison may be "-l STRING",
// which stands for the byte length of STRING.
#pragma once

// What an operator compares.
enum class binop_kind {
    bytes,     // the two words, byte for byte
    collation, // the two words in the locale's collating order
    integer,   // the two integer operands
    file_time, // the modification times of the two files
    same_file, // the device and inode numbers of the two files
};

// Orders an operator accepts, as a set of these bits.
constexpr unsigned order_less = 1;
constexpr unsigned order_equal = 2;
constexpr unsigned order_greater = 4;

// One entry of the binop table.
struct binop {
    const char *word;
    binop_kind kind;
    unsigned accepted_orders; // unused by same_file
};

// The table entry of `word`, or null when it is not a binary operator word.
const binop *lookup_binop(const char *word);

// The operator of a binary test whose left operand is "-l STRING" at
// next_word: "-l", STRING, a binary operator word and a right operand, all
// four present. Null when the words at next_word are not that form.
const binop *lookup_length_binop(void);

// Evaluates the triple at next_word, whose operator `op` is at next_word + 1,
// or at next_word + 2 when left_is_length says a "-l" stands at next_word.
// A "-l" after the operator makes the right operand a length too. Consumes
// the triple, the "-l" words included, and returns its value. Bad integers
// and "-l" beside a file operator end the run with status 2.
bool apply_binary_test(bool left_is_length, const binop *op);

// Number of binary operator words.
constexpr int binop_count = 14;

// For tests only: the binop table, one entry per binary operator word.
extern const binop binop_table[binop_count];
