#!/usr/bin/env bats
# tools/include-graph finds the include cycles of a tree, between files (a
# .cpp with its header) and between folders, and fails when it finds one;
# each fixture is a small tree made in the test.
#
# locale runs: one

load lib/cases

setup() {
    tree=$(mktemp -d)
}

teardown() {
    rm -rf "$tree"
}

include_graph() {
    "$SOURCE_DIR/tools/include-graph" "$@"
}

# code_file FILE INCLUDE... : FILE under the fixture tree, with one include
# line for each INCLUDE, written as given ("core/a.h" or <stdio.h>).
code_file() {
    local file=$tree/$1
    shift
    mkdir -p "$(dirname "$file")"
    : >"$file"
    local include
    for include in "$@"; do
        printf '#include %s\n' "$include" >>"$file"
    done
}

@test "a tree without cycles passes; system and unknown names are no edges" {
    code_file lib/core/a.h
    code_file lib/core/a.cpp '"core/a.h"' '<stdio.h>'
    code_file lib/text/b.cpp '"core/a.h"' '"not_in_tree.h"' '"text/b.cpp"'
    expect_run 0 '' 'no include cycles among 3 files' include_graph "$tree"
    finish_table
}

@test "a file that includes the header of a file that includes its own is a cycle" {
    code_file lib/core/a.h
    code_file lib/core/a.cpp '"core/a.h"' '"core/b.h"'
    code_file lib/core/b.h
    code_file lib/core/b.cpp '"core/b.h"' '"core/a.h"'
    expect_run 1 '' 'file cycle: lib/core/a <-> lib/core/b
    lib/core/a.cpp includes "core/b.h"
    lib/core/b.cpp includes "core/a.h"
1 include cycle(s) among 4 files' include_graph "$tree"
    finish_table
}

@test "two folders that lean on each other through different files are a folder cycle" {
    code_file lib/savewd/memo.cpp '"chdir-long/chdir_long.h"'
    code_file lib/chdir-long/chdir_long.h
    code_file lib/chdir-long/owner.cpp '"savewd/memo.h"'
    code_file lib/savewd/memo.h
    expect_run 1 '' 'folder cycle: lib/chdir-long <-> lib/savewd
    lib/chdir-long/owner.cpp includes "savewd/memo.h"
    lib/savewd/memo.cpp includes "chdir-long/chdir_long.h"
1 include cycle(s) among 4 files' include_graph "$tree"
    finish_table
}

@test "a longer loop is one cycle; a bare name is found beside its file before lib/" {
    code_file src/test/a.h
    code_file src/test/b.h
    code_file src/test/c.h
    code_file src/test/a.cpp '"b.h"'
    code_file src/test/b.cpp '"c.h"'
    code_file src/test/c.cpp '"a.h"'
    code_file src/test/main.cpp '"a.h"'
    code_file lib/b.h
    expect_run 1 '' 'file cycle: src/test/a <-> src/test/b <-> src/test/c
    src/test/a.cpp includes "b.h"
    src/test/b.cpp includes "c.h"
    src/test/c.cpp includes "a.h"
1 include cycle(s) among 8 files' include_graph "$tree"
    finish_table
}

@test "a folder without lib/ or src/ code is an error, not a pass" {
    mkdir "$tree/lib"
    expect_run 2 'include-graph: no source files under lib/ or src/' '' include_graph "$tree"
    finish_table
}
