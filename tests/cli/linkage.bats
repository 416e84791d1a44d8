#!/usr/bin/env bats
# The programs as files: what they export and what they need to start.
#
# locale runs: one

load lib/cases

setup() {
    [[ $SANITIZED != 1 ]] || skip "the sanitizers add their own runtime"
    command -v nm >/dev/null && command -v readelf >/dev/null || skip_or_fail "binutils are not installed"
}

programs=("$TEST_PROGRAM" "$INSTALL_PROGRAM")

@test "the three diagnostic globals are exported" {
    local exported name program
    for program in "${programs[@]}"; do
        exported=$(nm -D --defined-only "$program")$'\n'
        for name in error_print_progname error_message_count error_one_per_line; do
            [[ $exported == *" $name"$'\n'* ]] || {
                echo "$program does not export $name" >&2
                return 1
            }
        done
    done
}

@test "only the C library is needed at run time" {
    local needed program
    for program in "${programs[@]}"; do
        needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
        [[ $needed =~ ^libc\.so\.[0-9]+$ ]] || {
            echo "$program needs: $needed" >&2
            return 1
        }
    done
}
