# Shared shapes of the command-line tests. Each table row is one call of
# expect_run; a row that does not match is reported and the table goes on,
# so one run shows every broken row. End a table with finish_table.

failures=0

# run_captured PROGRAM ARGS... : runs the program as a user would, standard
# input from /dev/null, and keeps $status, $out and $err byte for byte.
run_captured() {
    local out_file err_file runner=$PROGRAM_RUNNER
    out_file=$(mktemp) err_file=$(mktemp)
    status=0
    # A shell function (as_unprivileged, say) runs in this shell; the
    # programs it starts reach the emulator on their own.
    [[ $(type -t "$1") == file ]] || runner=
    # shellcheck disable=SC2086
    $runner "$@" </dev/null >"$out_file" 2>"$err_file" || status=$?
    out=$(cat "$out_file"; printf x) out=${out%x}
    err=$(cat "$err_file"; printf x) err=${err%x}
    rm -f "$out_file" "$err_file"
}

# with_line TEXT : TEXT followed by a newline, or nothing when TEXT is empty.
with_line() {
    [[ -z $1 ]] || printf '%s\n' "$1"
}

# expect_run STATUS STDERR STDOUT PROGRAM ARGS... : one row. STDERR and
# STDOUT are the expected lines without their final newline ('' for none).
expect_run() {
    local want_status=$1 want_err want_out
    want_err=$(with_line "$2"; printf x) want_err=${want_err%x}
    want_out=$(with_line "$3"; printf x) want_out=${want_out%x}
    shift 3
    run_captured "$@"
    if [[ $status != "$want_status" || $err != "$want_err" || $out != "$want_out" ]]; then
        failures=$((failures + 1))
        {
            printf 'row: %q' "${@:1:1}"; printf ' %q' "${@:2}"; printf '\n'
            printf '  status: want %s, got %s\n' "$want_status" "$status"
            printf '  stderr: want %q\n          got  %q\n' "$want_err" "$err"
            printf '  stdout: want %q\n          got  %q\n' "$want_out" "$out"
        } >&2
    fi
}

# row_wanted ARGS... : whether the row of a program run with ARGS runs.
# All do, unless ROW_PATTERN is set (by hand, to run one row of a case):
# then only those whose ARGS, joined by spaces, match that shell pattern.
rows_wanted=0
row_wanted() {
    if [[ -n ${ROW_PATTERN:-} ]]; then
        local IFS=' '
        # shellcheck disable=SC2053
        [[ "$*" == $ROW_PATTERN ]] || return 1
    fi
    rows_wanted=$((rows_wanted + 1))
}

finish_table() {
    if ((failures)); then
        printf '%d row(s) failed\n' "$failures" >&2
        return 1
    fi
    if [[ -n ${ROW_PATTERN:-} ]] && ((rows_wanted == 0)); then
        printf 'ROW_PATTERN=%q matches no row here\n' "$ROW_PATTERN" >&2
        return 1
    fi
}

# skip_or_fail REASON : skips the test for REASON, what it needs being
# absent; under CI, which installs everything the suite needs, the absence
# is a failure instead.
skip_or_fail() {
    if [[ ${CI:-} == true ]]; then
        echo "needed under CI: $1" >&2
        return 1
    fi
    skip "$1"
}

# needs_root REASON : skips the test unless the suite runs as root.
needs_root() {
    [[ $(id -u) == 0 ]] || skip "$1 needs root"
}

# tree_entries : every entry below the working directory, one line each in
# byte order of the names, its fields separated by tabs: name, type (f, d,
# l, p, ...), mode in octal, UID:GID, USER:GROUP, size, modification time
# (seconds.nanoseconds), link target.
tree_entries() {
    find . -mindepth 1 -printf '%P\t%y\t%m\t%U:%G\t%u:%g\t%s\t%T@\t%l\n' 2>/dev/null |
        LC_ALL=C sort -t $'\t' -k1,1
}

# with_child_signal_ignored COMMAND... : COMMAND started with the signal
# of ended children ignored, a setting that survives exec.
with_child_signal_ignored() {
    env --ignore-signal=CHLD "$@"
}

# as_unprivileged COMMAND... : the command as an ordinary user when the
# suite runs as root (root reads and writes everything). A command named by
# a path runs as a copy that user can reach.
unprivileged_user=nobody
as_unprivileged() {
    local command=$1
    shift
    [[ $command != */* ]] || command=$(reachable_program "$command") || return 1
    setpriv --reuid="$unprivileged_user" --regid=nogroup --clear-groups -- "$command" "$@"
}

# reachable_program PATH : prints the name of a copy of the program PATH
# that every user can run. The tree under test may sit where only its owner
# can enter (a clone in a private folder), so the copy lives in the test
# run's own temporary folder, opened for searching only.
reachable_program() {
    local folder=$BATS_RUN_TMPDIR/reachable-programs
    if [[ ! -d $folder ]]; then
        chmod 711 "$BATS_RUN_TMPDIR" && mkdir -p "$folder" && chmod 755 "$folder" || {
            echo "cannot prepare $folder for other users" >&2
            return 1
        }
    fi
    local copy
    copy=$folder/$(basename "$1")
    if [[ ! -x $copy ]] && ! { cp "$1" "$copy" && chmod 755 "$copy"; }; then
        echo "cannot copy $1 to $folder" >&2
        return 1
    fi
    printf '%s\n' "$copy"
}

# with_time_limit COMMAND... : the command, killed after 20 seconds with
# everything it started.
with_time_limit() {
    timeout -s KILL 20 "$@"
}

# needs_tracing : skips the test unless strace can trace the programs
# here (natively run, tracing allowed); a missing strace fails under CI.
needs_tracing() {
    [[ -z $PROGRAM_RUNNER ]] || skip "tracing needs the program to run natively"
    command -v strace >/dev/null || skip_or_fail "strace is not installed"
    strace -qq -o /dev/null true || skip "this machine does not allow tracing"
}

# traced OPTIONS... -- PROGRAM ARGS... : PROGRAM under strace with OPTIONS,
# within the time limit. Children are followed up to their exec: a forked
# copy of install is traced, a strip program it starts runs untraced.
# Addresses are not randomised, so that two runs make the same calls with
# the same values, down to the program break.
traced() {
    local options=()
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    # The leak checker of a sanitized build needs to trace the process
    # itself, which a traced process cannot allow: it is off here.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        with_time_limit setarch -R strace -f -b execve -qq "${options[@]}" "$@"
}

# with_error CALLS:error=NAME[:when=N] [PATH] -- PROGRAM ARGS... : PROGRAM
# traced, the system calls CALLS failing with the error NAME; only those
# on PATH when a PATH is given. Any other injection of strace may stand
# for error=NAME, such as retval=VALUE.
with_error() {
    local inject=$1 filter=()
    shift
    [[ $1 == -- ]] || {
        filter=(-P "$1")
        shift
    }
    shift
    traced -o /dev/null "${filter[@]}" -e inject="$inject" -- "$@"
}

# The locales the command-line suites run in: the character set each has,
# and the quotation marks that words are shown in there. SUITE_LOCALE names
# one of them (ctest has a run of the suites per locale); without it the
# suites run in a UTF-8 locale.
declare -gA suite_charmap=([C]=ANSI_X3.4-1968 [C.UTF-8]=UTF-8 [en_US.ISO-8859-1]=ISO-8859-1)
declare -gA suite_left_mark=([C]="'" [C.UTF-8]='‘' [en_US.ISO-8859-1]="'")
declare -gA suite_right_mark=([C]="'" [C.UTF-8]='’' [en_US.ISO-8859-1]="'")

# use_suite_locale : exports the suite's locale as LC_ALL, its table name as
# suite_locale, and its quotation marks of words as lq and rq; skips (fails
# under CI) when the machine lacks the locale.
use_suite_locale() {
    local name=${SUITE_LOCALE:-} candidate
    if [[ -z $name ]]; then
        for candidate in C.UTF-8 C.utf8 en_US.UTF-8; do
            if [[ $(LC_ALL=$candidate locale charmap 2>/dev/null) == UTF-8 ]]; then
                name=$candidate
                break
            fi
        done
        [[ -n $name ]] || skip_or_fail "no UTF-8 locale on this machine"
        suite_locale=C.UTF-8
    else
        [[ -n ${suite_charmap[$name]+set} ]] || {
            echo "SUITE_LOCALE=$name is none of: ${!suite_charmap[*]}" >&2
            return 1
        }
        [[ $(LC_ALL=$name locale charmap 2>/dev/null) == "${suite_charmap[$name]}" ]] ||
            skip_or_fail "the locale $name is not installed (localedef -i ${name%%.*} -f ${suite_charmap[$name]} $name)"
        suite_locale=$name
    fi
    export LC_ALL=$name
    lq=${suite_left_mark[$suite_locale]} rq=${suite_right_mark[$suite_locale]}
}

# by_locale C_TEXT UTF8_TEXT LATIN1_TEXT : prints the text that holds in the
# suite's locale (C, C.UTF-8 or en_US.ISO-8859-1), for output that differs
# beyond the quotation marks.
by_locale() {
    case $suite_locale in
    C) printf '%s' "$1" ;;
    C.UTF-8) printf '%s' "$2" ;;
    en_US.ISO-8859-1) printf '%s' "$3" ;;
    esac
}
