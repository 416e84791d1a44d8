#!/usr/bin/env bats
# The project installs itself: cmake --install lays out both programs and
# their manual pages under a prefix, and tools/self-install does the same
# with the built install program; the installed copies then pass the
# command-line tests of test and a few rows of install.
#
# locale runs: one

load lib/cases

build_folder=${BIN_DIR%/bin}

# self_install ARGS... : the script, as a function, so that the rows do not
# hand it to the emulator of a cross build (it runs the program through
# that emulator itself).
self_install() {
    "$SOURCE_DIR/tools/self-install" "$@"
}

setup() {
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT TERM
    umask 022
    scratch=$(mktemp -d)
    prefix=$scratch/prefix
}

teardown() {
    rm -rf "$scratch"
}

# installed_tree : each file and directory under the prefix as
# "PATH TYPE MODE", with PATH relative to the prefix.
installed_tree() {
    (cd "$prefix" && find . -mindepth 1 -printf '%P %y %m\n' | LC_ALL=C sort)
}

wanted_tree='bin d 755
bin/install f 755
bin/test f 755
share d 755
share/man d 755
share/man/man1 d 755
share/man/man1/install.1 f 644
share/man/man1/test.1 f 644'

# same_content : the installed files are byte for byte what was built.
same_content() {
    cmp "$BIN_DIR/test" "$prefix/bin/test" &&
        cmp "$BIN_DIR/install" "$prefix/bin/install" &&
        cmp "$SOURCE_DIR/man/install.1" "$prefix/share/man/man1/install.1" &&
        cmp "$SOURCE_DIR/man/test.1" "$prefix/share/man/man1/test.1"
}

@test "cmake --install puts the programs and the pages under the prefix" {
    run cmake --install "$build_folder" --prefix "$prefix"
    ((status == 0)) || { echo "$output" >&2; return 1; }
    [[ $(installed_tree) == "$wanted_tree" ]] || { installed_tree >&2; return 1; }
    same_content
}

@test "self-install installs with the built install, and again over the first" {
    local made=$build_folder/bin/install
    local first_run="$made: creating directory '$prefix'
$made: creating directory '$prefix/bin'
'$BIN_DIR/test' -> '$prefix/bin/test'
'$BIN_DIR/install' -> '$prefix/bin/install'
$made: creating directory '$prefix/share'
$made: creating directory '$prefix/share/man'
$made: creating directory '$prefix/share/man/man1'
'$SOURCE_DIR/man/install.1' -> '$prefix/share/man/man1/install.1'
'$SOURCE_DIR/man/test.1' -> '$prefix/share/man/man1/test.1'"
    expect_run 0 '' "$first_run" self_install "$prefix" "$build_folder"
    [[ $(installed_tree) == "$wanted_tree" ]] || { installed_tree >&2; return 1; }
    same_content
    # A second run removes each file and writes a new one; it makes no
    # directory.
    # A hard link to the first copy shows whether it was written in place.
    ln "$prefix/bin/install" "$scratch/first-install"
    expect_run 0 '' "removed '$prefix/bin/test'
'$BIN_DIR/test' -> '$prefix/bin/test'
removed '$prefix/bin/install'
'$BIN_DIR/install' -> '$prefix/bin/install'
removed '$prefix/share/man/man1/install.1'
'$SOURCE_DIR/man/install.1' -> '$prefix/share/man/man1/install.1'
removed '$prefix/share/man/man1/test.1'
'$SOURCE_DIR/man/test.1' -> '$prefix/share/man/man1/test.1'" self_install "$prefix" "$build_folder"
    [[ $(stat -c %h "$prefix/bin/install") == 1 && ! "$prefix/bin/install" -ef "$scratch/first-install" ]] || {
        echo "the second run wrote the installed install in place" >&2
        failures=$((failures + 1))
    }
    [[ $(installed_tree) == "$wanted_tree" ]] || { installed_tree >&2; return 1; }
    same_content
    finish_table
}

@test "self-install refuses a build folder without the programs" {
    mkdir "$scratch/empty-build"
    expect_run 1 "self-install: $scratch/empty-build/bin/test is not built" '' \
        self_install "$prefix" "$scratch/empty-build"
    expect_run 2 "usage: self-install PREFIX [BUILD_FOLDER]" '' self_install
    [[ ! -e $prefix ]] || { echo "a prefix was made" >&2; failures=$((failures + 1)); }
    finish_table
}

@test "self-install answers its options and refuses unknown ones, making no prefix" {
    cd "$scratch"
    local usage="usage: self-install PREFIX [BUILD_FOLDER]"
    local help="$usage
Installs build/bin/test, build/bin/install and their manual pages under PREFIX
with the built install program."
    expect_run 0 '' "$help" self_install --help
    expect_run 0 '' "$help" self_install -h "$build_folder"
    expect_run 2 "self-install: unknown option --prefix=$prefix
$usage" '' self_install --prefix="$prefix" "$build_folder"
    expect_run 2 "self-install: unknown option -x
$usage" '' self_install -x
    [[ -z $(ls -A "$scratch") ]] || {
        echo "the options made files: $(ls -A "$scratch")" >&2
        failures=$((failures + 1))
    }
    # After "--" a prefix may start with a dash.
    expect_run 0 '' '' with_output_dropped self_install -- -dash "$build_folder"
    [[ -x $scratch/-dash/bin/install && -f $scratch/-dash/share/man/man1/test.1 ]] || {
        echo "nothing installed under ./-dash" >&2
        failures=$((failures + 1))
    }
    finish_table
}

# with_output_dropped COMMAND... : the command with its standard output
# thrown away.
with_output_dropped() {
    "$@" >/dev/null
}

@test "self-install warns when the prefix's programs would hide the system's on PATH" {
    local warning="self-install: warning: $prefix/bin comes before the system's folders on PATH; its test and install hide the system's programs of those names"
    PATH=$prefix/bin:$PATH expect_run 0 "$warning" '' with_output_dropped self_install "$prefix" "$build_folder"
    # The same folder named through a link is the same folder.
    ln -s "$prefix" "$scratch/link"
    PATH=$scratch/link/bin:$PATH expect_run 0 "$warning" '' with_output_dropped self_install "$prefix" "$build_folder"
    # After the system's folders it hides nothing; away from PATH neither.
    PATH=$PATH:$prefix/bin expect_run 0 '' '' with_output_dropped self_install "$prefix" "$build_folder"
    expect_run 0 '' '' with_output_dropped self_install "$prefix" "$build_folder"
    finish_table
}

# inner_bats FILE : runs the bats file FILE against the installed copies,
# in an environment without this run's own bats state.
inner_bats() {
    local unset_bats=() name
    for name in $(compgen -e); do
        [[ $name != BATS_* ]] || unset_bats+=(-u "$name")
    done
    env "${unset_bats[@]}" TEST_PROGRAM="$prefix/bin/test" INSTALL_PROGRAM="$prefix/bin/install" \
        bats "$1"
}

@test "the command-line tests of test and of both programs' linkage pass against the installed copies" {
    self_install "$prefix" "$build_folder" >/dev/null
    local file result
    for file in "$SOURCE_DIR"/tests/cli/test_*.bats "$SOURCE_DIR/tests/cli/linkage.bats"; do
        if ! result=$(inner_bats "$file" 2>&1); then
            failures=$((failures + 1))
            printf '%s against the installed copies:\n%s\n' "${file##*/}" "$result" >&2
        fi
    done
    finish_table
}

@test "the inner runs use the installed copies: a broken test program fails them" {
    mkdir -p "$prefix/bin"
    printf '#!/bin/sh\nexit 3\n' >"$prefix/bin/test"
    chmod 755 "$prefix/bin/test"
    if inner_bats "$SOURCE_DIR/tests/cli/test_counts.bats" >/dev/null 2>&1; then
        echo "test_counts.bats passed with a test program that always exits 3" >&2
        return 1
    fi
}

# file_state NAME : "MODE CONTENT" of a regular file, "MODE/" of a directory.
file_state() {
    if [[ -d $1 ]]; then
        printf '%s/\n' "$(stat -c %a "$1")"
    else
        printf '%s %s\n' "$(stat -c %a "$1")" "$(cat "$1")"
    fi
}

# expect_state NAME STATE : one row on the tree the installed install made.
expect_state() {
    local got
    got=$(file_state "$1" 2>&1)
    [[ $got == "$2" ]] || {
        failures=$((failures + 1))
        printf '%s: want %q, got %q\n' "$1" "$2" "$got" >&2
    }
}

@test "the installed install copies, backs up, makes directories and reports" {
    self_install "$prefix" "$build_folder" >/dev/null
    local installed=$prefix/bin/install
    cd "$scratch"
    printf 'new' >source
    printf 'old' >kept
    expect_run 0 '' '' "$installed" -m 644 source copy
    expect_state copy '644 new'
    expect_run 0 '' "'source' -> 'kept' (backup: 'kept~')" "$installed" -v -b -m 600 source kept
    expect_state kept '600 new'
    expect_state kept~ '644 old'
    expect_run 0 '' '' "$installed" -d -m 700 made/private
    expect_state made '755/'
    expect_state made/private '700/'
    expect_run 1 "$installed: unrecognized option '--bogus'
Try '$installed --help' for more information." '' "$installed" --bogus source copy
    run_captured "$installed" --version
    [[ $status == 0 && ${out%%$'\n'*} == 'install (Zelmar drovik) 9.11' ]] || {
        failures=$((failures + 1))
        printf 'install --version: status %s, first line %q\n' "$status" "${out%%$'\n'*}" >&2
    }
    finish_table
}
