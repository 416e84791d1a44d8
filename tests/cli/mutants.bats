#!/usr/bin/env bats
# tools/mutants --texts: every row of the mutants' table finds the code it
# changes, so a change that moves or rewrites that code fails here, in the
# suite, and not only in CI's run of the mutants. A copy of the tool in a
# small tree shows that a missing or repeated text fails.
#
# locale runs: one

load lib/cases

setup() {
    tree=$(mktemp -d)
}

teardown() {
    rm -rf "$tree"
}

# expect_lines STATUS TEXT : the last run ended with STATUS and printed TEXT.
expect_lines() {
    [[ $status == "$1" && $output == "$2" ]] || {
        printf 'want status %s and:\n%s\ngot status %s and:\n%s\n' "$1" "$2" "$status" "$output" >&2
        return 1
    }
}

@test "every row of the mutants' table finds its text once in the tree" {
    run "$SOURCE_DIR/tools/mutants" --texts
    [[ $status == 0 ]] || {
        printf '%s\n' "$output" >&2
        return 1
    }
    [[ $output == "== "*" mutants, each text found once" ]]
}

@test "a text that is gone, or found twice, fails the check and names the row" {
    mkdir -p "$tree/tools" "$tree/src/install"
    cp "$SOURCE_DIR/tools/mutants" "$tree/tools/"
    # The tree holds one file of the table, with its first row's text twice.
    local file text
    file=$(sed -n 's/^mutant one-link-made \(.*\) \\$/\1/p' "$SOURCE_DIR/tools/mutants")
    [[ $file == src/install/installed_file.cpp ]]
    text='expected.status) && found.st_nlink == 1;'
    printf '%s\n%s\n' "$text" "$text" >"$tree/$file"
    run "$tree/tools/mutants" --texts 'one-link-*'
    expect_lines 1 "one-link-made: its text occurs 2 times in $file, not once
one-link-stripped: its text occurs 0 times in $file, not once"
    run "$tree/tools/mutants" --texts 'owner-of-private-directory'
    expect_lines 1 "owner-of-private-directory: no file src/install/private_directory.cpp"
}
