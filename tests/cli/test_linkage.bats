#!/usr/bin/env bats
# The test program as a file: what it exports and what it needs to start.

load lib/cases

setup() {
    [[ $SANITIZED != 1 ]] || skip "the sanitizers add their own runtime"
    command -v nm >/dev/null && command -v readelf >/dev/null || skip "binutils are not installed"
}

@test "the three diagnostic globals are exported" {
    local exported name
    exported=$(nm -D --defined-only "$TEST_PROGRAM")$'\n'
    for name in error_print_progname error_message_count error_one_per_line; do
        [[ $exported == *" $name"$'\n'* ]]
    done
}

@test "only the C library is needed at run time" {
    local needed
    needed=$(readelf -d "$TEST_PROGRAM" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [[ $needed =~ ^libc\.so\.[0-9]+$ ]]
}
