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

finish_table() {
    if ((failures)); then
        printf '%d row(s) failed\n' "$failures" >&2
        return 1
    fi
}

# as_unprivileged COMMAND... : the command as an ordinary user when the
# suite runs as root (root reads and writes everything).
unprivileged_user=nobody
as_unprivileged() {
    setpriv --reuid="$unprivileged_user" --regid=nogroup --clear-groups -- "$@"
}
