# Rows for the command-line tests of the test program. Load after cases.

# row STATUS MESSAGE ARGS... : the program run with ARGS exits with STATUS,
# writes nothing on standard output, and on standard error writes MESSAGE
# after the "test: " prefix, or nothing when MESSAGE is ''.
row() {
    local want_status=$1 message=$2
    shift 2
    expect_run "$want_status" "${message:+test: $message}" '' "$TEST_PROGRAM" "$@"
}

# use_utf8_locale : selects a UTF-8 locale for the messages' quotation
# marks, or skips the test when the machine has none.
use_utf8_locale() {
    local name
    for name in C.UTF-8 C.utf8 en_US.UTF-8; do
        if [[ $(LC_ALL=$name locale charmap 2>/dev/null) == UTF-8 ]]; then
            export LC_ALL=$name
            return
        fi
    done
    skip "no UTF-8 locale on this machine"
}
