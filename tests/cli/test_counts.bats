#!/usr/bin/env bats
# The rules for one to four words, the exit statuses, and the messages of
# the entry.
#
# locale runs: three

load lib/cases
load lib/test_rows

setup() {
    use_suite_locale
}

@test "no expression is false, one word is true unless empty" {
    row 1 ''
    row 1 '' ''
    row 0 '' x
    local word
    for word in -n '!' '(' ')' -a -o -z --help --version ']' '-' ' '; do
        row 0 '' "$word"
    done
    finish_table
}

@test "two words: a negation, a unary test, or a missing argument" {
    row 1 '' '!' x
    row 0 '' '!' ''
    row 0 '' -n x
    row 1 '' -z x
    row 0 '' -z ''
    row 1 '' '!' '!'
    row 2 "missing argument after ${lq}b${rq}" a b
    row 2 "missing argument after ${lq}!${rq}" '(' '!'
    row 2 "${lq}--${rq}: unary operator expected" -- x
    row 2 "${lq}-q${rq}: unary operator expected" -q x
    row 2 "${lq}-a${rq}: unary operator expected" -a x
    finish_table
}

@test "three words: a binary operator in the middle wins" {
    row 0 '' '(' x ')'
    row 1 '' '(' '' ')'
    row 0 '' '!' '!' x
    row 1 '' '!' '!' ''
    row 0 '' '!' -n ''
    row 1 '' '!' -z ''
    row 1 '' '!' = x
    row 0 '' '!' = '!'
    row 0 '' '(' = '('
    row 0 '' -eq = -eq
    row 0 '' -n = -n
    row 0 '' a -a b
    row 0 '' a -o ''
    row 1 '' '' -a b
    row 2 "${lq}b${rq}: binary operator expected" a b c
    row 2 "${lq}x${rq}: binary operator expected" '(' x y
    row 2 "missing argument after ${lq}c${rq}" '!' b c
    row 2 "${lq}-q${rq}: unary operator expected" '!' -q x
    finish_table
}

@test "four words: a negated three-word rule or a group of two" {
    row 1 '' '!' a = a
    row 0 '' '!' a = b
    row 0 '' '!' x -a ''
    row 0 '' '(' '!' '' ')'
    row 1 '' '(' '!' x ')'
    row 0 '' '(' -z '' ')'
    row 0 '' '(' -n x ')'
    row 2 "missing argument after ${lq})${rq}" '(' a b ')'
    row 2 "extra argument ${lq}c${rq}" a = b c
    row 0 '' x -a -n y
    row 2 "${lq}b${rq}: binary operator expected" '!' a b c
    finish_table
}

@test "standard output stays untouched and may be closed" {
    run_captured bash -c '"$1" x >&-' _ "$TEST_PROGRAM"
    [[ $status == 0 && -z $err ]]
    run_captured bash -c '"$1" a b >&-' _ "$TEST_PROGRAM"
    [[ $status == 2 && $err == "test: missing argument after ${lq}b${rq}"$'\n' ]]
}

@test "the messages quote with apostrophes in the C locale" {
    export LC_ALL=C
    row 2 "missing argument after 'b'" a b
    row 2 "'--': unary operator expected" -- x
    row 2 "extra argument 'it\\'s'" a = b "it's"
    row 2 "')' expected, found 'b'" '(' a b c d e ')'
    finish_table
}

@test "the program name prefix is the name the program was started under" {
    expect_run 2 "test: extra argument ${lq}c${rq}" '' "$HELPERS_DIR/exec_as" "$TEST_PROGRAM" \
        /some/dir/test a = b c
    expect_run 1 '' '' "$HELPERS_DIR/exec_as" "$TEST_PROGRAM" --none
    finish_table
}
