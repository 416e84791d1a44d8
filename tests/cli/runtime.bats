#!/usr/bin/env bats
# The shared runtime seen from outside: names, diagnostics, exit-time closing
# of the standard streams, and memory exhaustion.
#
# locale runs: one

load lib/cases

setup() {
    export LC_ALL=C
    probe=$HELPERS_DIR/runtime_probe
    scratch=$(mktemp -d)
}

teardown() {
    rm -rf "$scratch"
}

@test "diagnostics carry the program name and the system text" {
    expect_run 0 'runtime_probe: x' '' "$probe" output report 0 0 x
    expect_run 0 'runtime_probe: x: No such file or directory' '' "$probe" output report 0 2 x
    expect_run 3 'runtime_probe: gone' '' "$probe" output report 3 0 gone
    expect_run 0 $'runtime_probe: a\nruntime_probe: b' '' "$probe" output report 0 0 a report 0 0 b
    expect_run 1 'runtime_probe: memory exhausted' '' "$probe" output overflow
    finish_table
}

# one_write_per_line LINES PROGRAM ARGS... : one row; the program, traced,
# writes LINES lines on standard error, each whole in one call of its own.
one_write_per_line() {
    local want=$1 trace=$scratch/trace errors=$scratch/errors calls whole lines
    shift
    traced -o "$trace" -e trace=write -e signal=none -s 1000000 -xx -- "$@" \
        </dev/null >/dev/null 2>"$errors" || true
    calls=$(grep -cE '^([0-9]+ +)?write\(2, ' "$trace" || true)
    # The call's bytes hold one newline, at their end, and all were written.
    whole=$(grep -cE '^([0-9]+ +)?write\(2, "(\\x([^0].|0[^a]))*\\x0a", ([0-9]+)\) = \4$' "$trace" || true)
    lines=$(grep -c '' "$errors")
    if [[ $lines != "$want" || $calls != "$want" || $whole != "$want" ]]; then
        failures=$((failures + 1))
        printf 'row: %.100s: want %s lines, got %s lines in %s writes, %s of them one whole line\n' \
            "$*" "$want" "$lines" "$calls" "$whole" >&2
    fi
}

@test "each diagnostic line leaves the program in one write" {
    needs_tracing
    cd "$scratch"
    local long
    long=$(printf '%*s' 100000 '' | tr ' ' m)
    one_write_per_line 1 "$INSTALL_PROGRAM" missing dest
    one_write_per_line 2 "$INSTALL_PROGRAM" -t . missing other
    one_write_per_line 2 "$INSTALL_PROGRAM"
    one_write_per_line 1 "$TEST_PROGRAM" a b c
    one_write_per_line 1 "$TEST_PROGRAM" '(' "$long"
    one_write_per_line 1 "$probe" output report 0 2 "$long"
    finish_table
}

@test "output written before a diagnostic stays in front of it" {
    run_captured bash -c '"$1" output write before report 0 0 after 2>&1' _ "$probe"
    [[ $out == $'beforeruntime_probe: after\n' ]]
}

@test "a closed standard output that is never written is no failure" {
    run_captured bash -c '"$1" output >&-' _ "$probe"
    [[ $status == 0 && -z $err ]]
}

@test "a lost write at exit becomes a write error" {
    expect_run 1 'runtime_probe: write error: No space left on device' '' \
        bash -c '"$1" output write x >/dev/full' _ "$probe"
    expect_run 1 'runtime_probe: write error: Broken pipe' '' \
        "$HELPERS_DIR/with_closed_pipe" "$probe" output write x
    expect_run 0 '' '' "$HELPERS_DIR/with_closed_pipe" "$probe" output
    expect_run 1 'runtime_probe: write error: Bad file descriptor' '' \
        bash -c '"$1" output write x >&-' _ "$probe"
    finish_table
}

@test "standard input gives back what was read ahead but not consumed" {
    printf '0123456789abcdef' >"$scratch/input"
    run_captured bash -c '{ "$1" input read 5; cat; } <"$2"' _ "$probe" "$scratch/input"
    [[ $status == 0 && $out == 56789abcdef && -z $err ]]
    run_captured bash -c '{ "$1" input read 0; cat; } <"$2"' _ "$probe" "$scratch/input"
    [[ $out == 0123456789abcdef ]]
    run_captured bash -c 'printf abc | "$1" input read 1' _ "$probe"
    [[ $status == 0 && -z $err ]]
}

@test "the display name follows argv[0]" {
    local exec_as=$HELPERS_DIR/exec_as
    expect_run 0 '' '/usr/bin/install|install' "$exec_as" "$probe" /usr/bin/install output name
    expect_run 0 '' 'install|lt-install' "$exec_as" "$probe" dir/.libs/lt-install output name
    expect_run 0 '' 'install|install' "$exec_as" "$probe" dir/.libs/install output name
    expect_run 0 '' '.libs/lt-x|lt-x' "$exec_as" "$probe" .libs/lt-x output name
    expect_run 0 '' '|' "$exec_as" "$probe" --none
    finish_table
}

# locale_loading WANT PROGRAM ARGS... : one row; the program, run under
# strace in a UTF-8 locale, opens the locale's files (WANT loads) or none of
# them (WANT none).
locale_loading() {
    local want=$1 got=none trace=$scratch/trace
    shift
    strace -f -qq -o "$trace" -e trace=open,openat env LC_ALL="$utf8_locale" "$@" \
        </dev/null >/dev/null 2>&1 || true
    # The environment program itself selects no locale.
    if grep -v 'ld\.so\|/lib' "$trace" | grep -q 'locale'; then
        got=loads
    fi
    if [[ $got != "$want" ]]; then
        failures=$((failures + 1))
        printf 'row: %s: want %s, got %s\n' "$*" "$want" "$got" >&2
    fi
}

@test "the locale is loaded only when something shown depends on it" {
    command -v strace >/dev/null || skip_or_fail "strace is not installed"
    strace -qq -o /dev/null true || skip "this machine does not allow tracing"
    utf8_locale=C.UTF-8
    [[ $(LC_ALL=$utf8_locale locale charmap 2>/dev/null) == UTF-8 ]] ||
        skip_or_fail "the locale C.UTF-8 is not installed"
    cd "$scratch"
    printf 'data' >src
    locale_loading none "$INSTALL_PROGRAM" src quiet
    locale_loading none "$INSTALL_PROGRAM" -C -m 644 src quiet
    locale_loading none "$TEST_PROGRAM" -f src
    locale_loading none "$TEST_PROGRAM" a = b
    locale_loading loads "$INSTALL_PROGRAM" -v src shown
    locale_loading loads "$INSTALL_PROGRAM" missing new
    locale_loading loads "$INSTALL_PROGRAM" --version
    locale_loading loads "$TEST_PROGRAM" a '<' b
    locale_loading loads "$TEST_PROGRAM" a -eq 1
    finish_table
}
