#!/usr/bin/env bats
# The 64-bit ARM build runs on this machine under user-mode emulation: the
# suite is worth something only if it really runs target code, sees the
# machine's own file system, and target programs can start target programs
# (the strip program, a forked copy, helpers that start the program under
# test).
#
# locale runs: one

load lib/cases

setup() {
    [[ -n $PROGRAM_RUNNER ]] || skip "native build: nothing is emulated"
    facts=$HELPERS_DIR/machine_facts
    target_facts=$'machine=aarch64 char=unsigned long=64\n'
}

# say_how_to_enable : the remedy, shown with a failed start.
say_how_to_enable() {
    echo "target programs do not start directly here: run cmake/aarch64-emulation.sh as root" >&2
}

@test "the suite runs 64-bit ARM code" {
    run_captured "$facts"
    [[ $status == 0 && $out == "$target_facts" && -z $err ]]
}

@test "a shell starts a target program directly" {
    run_captured bash -c '"$1"' _ "$facts"
    [[ $status == 0 && $out == "$target_facts" ]] || { say_how_to_enable; false; }
}

@test "a target program starts a target program, keeping the name it is given" {
    run_captured "$HELPERS_DIR/exec_as" "$HELPERS_DIR/runtime_probe" /opt/name output name
    [[ $status == 0 && $out == $'/opt/name|name\n' ]] || { say_how_to_enable; false; }
}

@test "target programs see the file system as it is, from \"/\" down" {
    local root
    root=$(stat -c '%d:%i' /)
    run_captured "$facts" root
    [[ $status == 0 && $out == "$root"$'\n' ]]
    # Started by the kernel's handler, as by a test that runs it itself.
    [[ $("$facts" root) == "$root" ]]
}
