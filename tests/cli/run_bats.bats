#!/usr/bin/env bats
# tools/run-bats runs one bats file, or one case of it, by hand in the
# environment ctest gives the file, and refuses a build that was never
# configured.
#
# locale runs: one

load lib/cases

setup() {
    scratch=$(mktemp -d)
    build_folder=${BIN_DIR%/bin}
}

teardown() {
    rm -rf "$scratch"
}

# run_bats ARGS... : the script against this run's build, as a function so
# that the rows do not hand it to the emulator of a cross build. The
# variables ctest set are removed first: the script must set them itself.
run_bats() {
    local unset_names=() name
    for name in $(compgen -e); do
        [[ $name != BATS_* ]] || unset_names+=(-u "$name")
    done
    env "${unset_names[@]}" -u TEST_PROGRAM -u INSTALL_PROGRAM -u BIN_DIR -u HELPERS_DIR \
        -u SOURCE_DIR -u SANITIZED -u PROGRAM_RUNNER BUILD_FOLDER="$build_folder" \
        "$SOURCE_DIR/tools/run-bats" "$@"
}

@test "one bats file runs with the build's settings, one case with -f" {
    local file=$SOURCE_DIR/tests/cli/test_counts.bats cases
    cases=$(grep -c '^@test' "$file")
    run_captured run_bats "$file"
    [[ $status == 0 && ${out%%$'\n'*} == "1..$cases" && $(grep -c '^ok ' <<<"$out") == "$cases" ]] || {
        printf 'status %s, output:\n%s%s\n' "$status" "$out" "$err" >&2
        failures=$((failures + 1))
    }
    expect_run 0 '' "1..1
ok 1 four words: a negated three-word rule or a group of two" run_bats "$file" -f '^four words'
    finish_table
}

@test "a case fails through run-bats as it does through ctest" {
    # Written with \x40 for the at sign, so that bats does not take the
    # inner case for one of this file.
    printf '\x40test "the program under test is the build'"'"'s" {
    [[ $TEST_PROGRAM == "$BIN_DIR/test" && -x $TEST_PROGRAM ]]
    "$TEST_PROGRAM" 1 -eq 2
}
' >"$scratch/fails.bats"
    run_captured run_bats "$scratch/fails.bats"
    [[ $status == 1 && $out == *'not ok 1 '*'"$TEST_PROGRAM" 1 -eq 2'*'failed'* ]] || {
        printf 'status %s, output:\n%s%s\n' "$status" "$out" "$err" >&2
        return 1
    }
}

@test "a build folder that was never configured is refused" {
    build_folder=$scratch/none
    expect_run 1 "run-bats: $scratch/none/tests/bats-environment is missing: configure $scratch/none with cmake first" '' \
        run_bats "$SOURCE_DIR/tests/cli/test_counts.bats"
    expect_run 2 'usage: run-bats FILE [BATS_OPTION...]' '' run_bats
    finish_table
}

@test "ROW_PATTERN runs only the rows of a case whose arguments it matches" {
    # Two rows of the test program, the second one wrong on purpose.
    printf '\x40test "two rows" {
    row 0 "" 1 -eq 1
    row 0 "" 1 -eq 2
    finish_table
}
' >"$scratch/rows.bats"
    sed -i "1i load $SOURCE_DIR/tests/cli/lib/cases\\nload $SOURCE_DIR/tests/cli/lib/test_rows" \
        "$scratch/rows.bats"
    local pattern want
    for pattern in '' '1 -eq 2' '* 2' '1 -eq 1' '*1' 'nothing'; do
        case $pattern in
        '1 -eq 1' | '*1') want=0 ;;
        *) want=1 ;;
        esac
        ROW_PATTERN=$pattern run_captured run_bats "$scratch/rows.bats"
        [[ $status == "$want" ]] || {
            failures=$((failures + 1))
            printf 'ROW_PATTERN=%q: status %s, want %s; output:\n%s%s\n' \
                "$pattern" "$status" "$want" "$out" "$err" >&2
        }
        [[ $pattern != nothing || $out == *'ROW_PATTERN=nothing matches no row here'* ]] || {
            failures=$((failures + 1))
            printf 'ROW_PATTERN=nothing does not say so:\n%s\n' "$out" >&2
        }
    done
    finish_table
}
