#!/usr/bin/env bats
# The general grammar: connectives, negation, groups, lookahead, the
# messages of a group, no short-circuit, and very long command lines.
#
# locale runs: three

load lib/cases
load lib/test_rows

setup() {
    use_suite_locale
    scratch=$(mktemp -d)
}

teardown() {
    rm -rf "$scratch"
}

@test "-a binds tighter than -o, and every ! inverts once" {
    row 0 '' a -o '' -a b
    row 1 '' '' -a b -o ''
    row 1 '' '!' '!' '' -o ''
    row 0 '' '!' '!' '!' '' -o ''
    row 0 '' '' -o '' -o x
    row 1 '' x -a x -a ''
    row 0 '' x -a x -a x -a x
    row 1 '' '' -o '' -o '' -o ''
    row 0 '' '!' '' -a '!' '' -a x
    row 0 '' x -o x -a ''
    finish_table
}

@test "groups count their words before the word-count rules take them" {
    row 1 '' '(' x ')' -a '(' '' ')'
    row 0 '' '(' x ')' -o '(' '' ')'
    row 0 '' '(' '!' '' ')' -a '(' -n x ')'
    row 0 '' '(' a = a ')' -a x
    row 0 '' '!' '(' '' -o '' ')' -a x
    row 0 '' '(' x -a '(' y -o '' ')' ')' -a z
    row 1 '' '(' x -a y -a '' ')' -o ''
    row 2 "missing argument after ${lq})${rq}" '(' '(' x ')' ')'
    row 2 "${lq})${rq} expected" x -a '(' y
    row 2 "${lq})${rq} expected, found ${lq}b${rq}" '(' a b c d e ')'
    row 2 "${lq})${rq} expected, found ${lq}y${rq}" '(' x ')' -a '(' a -a b y ')'
    row 2 "missing argument after ${lq}(${rq}" x -a '('
    finish_table
}

@test "the words run out after a connective, a negation or a parenthesis" {
    row 2 "missing argument after ${lq}-a${rq}" x -a y -a
    row 2 "missing argument after ${lq}-o${rq}" x -o y -o
    row 2 "missing argument after ${lq}!${rq}" x -o '!'
    row 2 "missing argument after ${lq}!${rq}" x -a '!' '!'
    row 2 "missing argument after ${lq}-n${rq}" x -a y -a -n
    finish_table
}

@test "lookahead: operators in operand positions are plain words" {
    row 0 '' -n = -n -a x
    row 1 '' -n '!=' -n -a x
    row 2 "extra argument ${lq}!${rq}" '!' = '!' -a x
    row 0 '' -n -a -a x
    row 0 '' -z ')' -o x -a y
    row 0 '' -n '!' -a -n '('
    row 0 '' x -a -n -o
    row 0 '' -n -a -a -n -o
    row 1 '' '!' -n -a -o -z -o
    row 2 "${lq}-a${rq}: unary operator expected" -a -a -a -a -a
    row 1 '' '!' -a = -a -a x
    row 0 '' -l abc -eq 3 -a x
    row 0 '' x -a -l abc -lt 4
    finish_table
}

@test "every primary is evaluated, decided or not" {
    row 2 "${lq}-q${rq}: unary operator expected" x -o -q y
    row 2 "${lq}-q${rq}: unary operator expected" '' -a -q y
    row 2 "invalid integer ${lq}z${rq}" x -o z -eq 1
    row 2 "${lq})${rq} expected, found ${lq}y${rq}" x -o '(' x -a x y ')'
    finish_table
}

@test "words left after the expression are reported" {
    row 2 "extra argument ${lq}y${rq}" x y -a z
    row 2 "extra argument ${lq})${rq}" x -a y ')'
    row 2 "extra argument ${lq}x${rq}" a = a x y
    row 2 "extra argument ${lq})${rq}" '(' x ')' ')' -a x
    finish_table
}

@test "a very long word is quoted whole in a message" {
    local long
    long=$(printf 'w%.0s' {1..100000})
    row 2 "extra argument ${lq}$long${rq}" a = a "$long" b
    row 0 '' -l "$long" -eq 100000 -a "$long" = "$long"
    finish_table
}

# words_within_limit PER_WORD_BYTES : how many words of that many bytes
# (pointer and terminator included) fit in the argument space left beside
# the environment, with a margin.
words_within_limit() {
    local argument_space environment_bytes
    argument_space=$(getconf ARG_MAX)
    environment_bytes=$(env | wc -c)
    echo $(((argument_space - environment_bytes * 2 - 65536) / $1))
}

# repeated COUNT WORD... : the words, COUNT times over, one per line.
repeated() {
    local count=$1
    shift
    yes "$(printf '%s\n' "$@")" | head -n $((count * $#))
}

# The rows below hold too many words to print on a mismatch.
@test "nesting as deep as the argument space allows does not break the stack" {
    local count words
    count=$(words_within_limit 10)
    ((count > 100000)) || skip "the argument space holds only $count words"
    mapfile -t words < <(repeated "$count" '(')
    run_captured "$TEST_PROGRAM" "${words[@]}"
    [[ $status == 2 && $err == "test: ${lq}(${rq}: binary operator expected"$'\n' && -z $out ]]
}

@test "a deeply nested expression keeps its value" {
    local depth words closers
    depth=$(($(words_within_limit 24) / 4))
    mapfile -t words < <(repeated "$depth" '(' x -a)
    mapfile -t closers < <(repeated "$depth" ')')
    run_captured "$TEST_PROGRAM" "${words[@]}" x "${closers[@]}"
    [[ $status == 0 && -z $err ]]
    run_captured "$TEST_PROGRAM" "${words[@]}" '' "${closers[@]}"
    [[ $status == 1 && -z $err ]]
    run_captured "$TEST_PROGRAM" '!' "${words[@]}" x "${closers[@]}"
    [[ $status == 1 && -z $err ]]
    run_captured "$TEST_PROGRAM" "${words[@]}" x "${closers[@]:1}"
    [[ $status == 2 && $err == "test: ${lq})${rq} expected"$'\n' ]]
}
