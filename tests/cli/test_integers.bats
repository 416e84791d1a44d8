#!/usr/bin/env bats
# Integer operands: their syntax, exact comparison at any length, "-l" on
# either side, string comparisons, and the descriptor test -t.
#
# locale runs: three

load lib/cases
load lib/test_rows

setup() {
    use_suite_locale
}

@test "integers compare by value, not as strings" {
    row 0 '' 10 -gt 9
    row 1 '' 9 -gt 10
    row 0 '' 007 -eq 7
    row 0 '' -0 -eq 0
    row 0 '' -000 -eq +0
    row 1 '' -0 -lt 0
    row 0 '' -5 -lt -4
    row 0 '' -10 -lt -9
    row 0 '' -1 -lt 0
    row 1 '' 0 -lt -1
    row 0 '' 5 -ne 6
    row 1 '' 5 -ne 05
    row 0 '' 5 -le 5
    row 0 '' 4 -le 5
    row 1 '' 6 -le 5
    row 0 '' 5 -ge 5
    row 1 '' 4 -ge 5
    row 0 '' -0099 -eq -99
    finish_table
}

@test "integers of any length compare exactly" {
    local nines22 nines23
    nines22=$(printf '9%.0s' {1..22}) nines23=$(printf '9%.0s' {1..23})
    row 0 '' "$nines23" -gt "${nines22}8"
    row 0 '' "-$nines23" -lt "-${nines22}8"
    row 0 '' "${nines22}8" -lt "${nines22}9"
    row 0 '' "-${nines22}9" -lt "-${nines22}8"
    row 0 '' "000000000000000000000000$nines22" -eq "$nines22"
    row 0 '' "-$nines22" -lt 0
    row 0 '' 18446744073709551616 -gt 18446744073709551615
    row 0 '' -9223372036854775809 -lt -9223372036854775808
    finish_table
}

@test "blanks around an integer and a leading plus are accepted" {
    row 0 '' +5 -eq 5
    row 0 '' ' 5 ' -eq 5
    row 0 '' $'\t\n\v\f\r 5\t\n\v\f\r ' -eq 5
    row 0 '' ' -5' -eq -5
    row 0 '' 5 -eq ' +5 '
    finish_table
}

@test "a word without the integer syntax is named, the left one first" {
    row 2 "invalid integer ${lq}5x${rq}" 5x -eq 5
    row 2 "invalid integer ${lq}x${rq}" x -eq y
    row 2 "invalid integer ${lq}y${rq}" 1 -eq y
    row 2 "invalid integer ${lq}${rq}" '' -eq 0
    row 2 "invalid integer ${lq} ${rq}" ' ' -eq 0
    row 2 "invalid integer ${lq}+${rq}" + -eq 0
    row 2 "invalid integer ${lq}-${rq}" - -eq 0
    row 2 "invalid integer ${lq}+-5${rq}" +-5 -eq 0
    row 2 "invalid integer ${lq}-+5${rq}" -+5 -eq 0
    row 2 "invalid integer ${lq}++5${rq}" ++5 -eq 0
    row 2 "invalid integer ${lq}5 5${rq}" '5 5' -eq 0
    row 2 "invalid integer ${lq}0x10${rq}" 0x10 -eq 16
    row 2 "invalid integer ${lq}1.0${rq}" 1.0 -eq 1
    row 2 "invalid integer ${lq}a\\nb${rq}" $'a\nb' -eq 1
    finish_table
}

@test "-l stands for the byte length of the next word on either side" {
    row 0 '' -l abc -eq 3
    row 0 '' 3 -eq -l abc
    row 0 '' -l '' -eq 0
    row 0 '' -l é -eq 2
    row 0 '' -l abc -eq -l xyz
    row 0 '' -l abcd -gt -l abc
    row 1 '' -l abc -lt 3
    row 0 '' -l -l -eq 2
    row 0 '' -l 5x -eq 2
    row 2 "invalid integer ${lq}-l${rq}" -l -eq 2
    row 2 "invalid integer ${lq}3x${rq}" 3x -eq -l abc
    row 0 '' '(' -l abc -eq 3 ')'
    finish_table
}

@test "-l beside a string operator is a plain word" {
    row 1 '' a = -l b
    row 0 '' -l = -l b
    row 0 '' a '!=' -l b
    row 2 "extra argument ${lq}c${rq}" a = -l b c
    row 0 '' -l a = a
    finish_table
}

@test "-l beside a file operator is refused" {
    row 2 '-nt does not accept -l' a -nt -l b
    row 2 '-ot does not accept -l' -l a -ot b
    row 2 '-ef does not accept -l' a -ef -l b
    row 2 '-ef does not accept -l' -l a -ef b
    finish_table
}

@test "string comparisons are byte for byte, order by the locale" {
    row 0 '' abc = abc
    row 0 '' abc == abc
    row 1 '' abc = abd
    row 0 '' abc '!=' abd
    row 1 '' abc '!=' abc
    row 0 '' '' = ''
    row 1 '' a = 'a '
    row 0 '' b '>' a
    row 1 '' a '>' b
    row 0 '' a '<' b
    row 1 '' b '<' a
    row 1 '' a '<' a
    row 1 '' a '>' a
    finish_table
}

@test "< and > collate in the suite's locale" {
    # By code point in C and C.UTF-8; in dictionary order, letters first
    # and lower case before upper case, in the English one.
    row "$(by_locale 0 0 1)" '' B '<' a
    row "$(by_locale 1 1 0)" '' B '>' a
    row "$(by_locale 0 0 1)" '' Zebra '<' apple
    row "$(by_locale 1 1 0)" '' b '<' B
    row "$(by_locale 1 1 0)" '' a '<' B
    finish_table
}

# dictionary_locale : selects a UTF-8 locale whose collation sorts letters
# case-blind first (installed, or compiled into $scratch), or skips.
dictionary_locale() {
    local name
    for name in en_US.UTF-8 en_US.utf8; do
        if [[ $(LC_ALL=$name locale charmap 2>/dev/null) == UTF-8 ]]; then
            export LC_ALL=$name
            return
        fi
    done
    [[ -d /usr/share/i18n/locales ]] && command -v localedef >/dev/null ||
        skip_or_fail "no dictionary-order locale and no locale sources to build one"
    scratch=$(mktemp -d)
    localedef -i en_US -f UTF-8 "$scratch/en_US.UTF-8" >/dev/null 2>&1 ||
        skip_or_fail "localedef cannot build en_US.UTF-8 here"
    export LOCPATH=$scratch LC_ALL=en_US.UTF-8
}

teardown() {
    [[ -z ${scratch-} ]] || rm -rf "$scratch"
}

@test "letters of different case sort by the locale's collation" {
    LC_ALL=C row 0 '' B '<' a
    LC_ALL=C row 1 '' B '>' a
    dictionary_locale
    row 0 '' a '<' B
    row 1 '' B '<' a
    row 0 '' B '>' a
    row 0 '' B '>' b
    finish_table
}

@test "-t answers for a descriptor open on a terminal" {
    local with_terminal=$HELPERS_DIR/with_terminal
    expect_run 0 '' '' "$with_terminal" "$TEST_PROGRAM" -t 0
    expect_run 0 '' '' "$with_terminal" "$TEST_PROGRAM" -t ' +00 '
    expect_run 1 '' '' "$with_terminal" "$TEST_PROGRAM" -t 1
    expect_run 1 '' '' "$with_terminal" "$TEST_PROGRAM" '!' -t 0 -o -t 3
    row 1 '' -t 0
    row 1 '' -t -1
    row 1 '' -t 99999999999999999999
    row 1 '' -t 2147483648
    row 1 '' -t 2147483647
    row 2 "invalid integer ${lq}1x${rq}" -t 1x
    row 2 "invalid integer ${lq}${rq}" -t ''
    row 2 "missing argument after ${lq}-t${rq}" x -a -t
    finish_table
}
