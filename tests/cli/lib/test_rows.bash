# Rows for the command-line tests of the test program. Load after cases;
# a file loads either these rows or those of install, never both.
! declare -F row >/dev/null || {
    echo "test_rows: row is already defined (install_rows loaded too?)" >&2
    return 1
}

# row STATUS MESSAGE ARGS... : the program run with ARGS exits with STATUS,
# writes nothing on standard output, and on standard error writes MESSAGE
# after the "test: " prefix, or nothing when MESSAGE is ''.
row() {
    local want_status=$1 message=$2
    shift 2
    row_wanted "$@" || return 0
    expect_run "$want_status" "${message:+test: $message}" '' "$TEST_PROGRAM" "$@"
}
