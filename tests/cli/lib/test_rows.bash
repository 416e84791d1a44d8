# Rows for the command-line tests of the test program. Load after cases.

# row STATUS MESSAGE ARGS... : the program run with ARGS exits with STATUS,
# writes nothing on standard output, and on standard error writes MESSAGE
# after the "test: " prefix, or nothing when MESSAGE is ''.
row() {
    local want_status=$1 message=$2
    shift 2
    expect_run "$want_status" "${message:+test: $message}" '' "$TEST_PROGRAM" "$@"
}
