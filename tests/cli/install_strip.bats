#!/usr/bin/env bats
# -s: every installed copy goes through the strip program, the system's or
# the one --strip-program names, found along PATH; a failed strip removes
# that copy and the run goes on.
#
# locale runs: three

load lib/cases
load lib/install_rows

setup() {
    use_suite_locale
    make_scratch
    command -v cc >/dev/null && command -v strip >/dev/null ||
        skip_or_fail "a C compiler and strip (gcc, binutils) to make and strip a program"
    mkdir built
    printf 'int answer(void) { return 42; }\nint main(void) { return answer() - 42; }\n' >built/hello.c
    cc -g -o built/hello built/hello.c
    touch -d @1000000000.5 built/hello
    strip -o built/stripped built/hello
    stripped=$(cd built && show_content stripped "$(stat -c %s stripped)" && printf %s "$content")
    cd "$scratch"
}

teardown() {
    remove_scratch
}

# script NAME BODY : an executable shell script.
script() {
    printf '#!/bin/sh\n%s\n' "$2" >"$1"
    chmod 755 "$1"
}

make_fixture() {
    cp -p "$scratch/built/hello" hello
    chmod 644 hello
    printf 'good' >good
    printf 'bad' >bad
    mkdir dir
    # Each strip program stands for one behaviour; logstrip notes the name
    # it was given in stripped.log.
    script logstrip 'printf "%s\n" "$1" >>stripped.log'
    script picky 'case $1 in *bad*) exit 3 ;; esac; printf "%s\n" "$1" >>stripped.log'
    script chatty 'echo "out $1"; echo "err $1" >&2'
    script killed 'kill -KILL $$'
    script remover 'rm -f "$1"'
    script environment 'printf "%s\n" "$STRIP_NOTE" >>stripped.log'
    # anew writes the stripped file as a new one in the old one's place.
    script anew 'cp "$1" "$1.new" && mv "$1.new" "$1"'
    mkdir sub
    printf 'other' >sub/good
    printf 'not a program' >plain
    chmod 755 plain
}

# log_entry NAMES... : the stripped.log entry after logstrip saw NAMES. The
# script writes it under the file-creation mask install gives it: the
# caller's, with group and other write masked, never install's own 0.
log_entry() {
    local text mask
    text=$(printf '%s\n' "$@"; printf x) text=${text%x}
    mask=$(($(umask) | 022))
    printf 'stripped.log %04o %q' $((0666 & ~mask)) "$text"
}

# with_umask MASK COMMAND... : the command started with that file-creation
# mask.
with_umask() {
    local mask=$1
    shift
    (umask "$mask" && exec "$@")
}

@test "the copy is stripped by the system's strip program" {
    row 0 '' '' "new 0755 $stripped" -s hello new
    row 0 '' "'hello' -> 'new'" "new 0755 $stripped" --strip -v hello new
    row 0 '' '' "dir/hello 0644 $stripped" -s -m 644 -t dir hello
    # The times are set again after stripping.
    row 0 '' '' "new 0755 $stripped m=1000000000.500000000" -s -p hello new
    finish_table
    enter_fresh_fixture
    run_captured "$program" -s hello new
    [[ $status == 0 ]] && ./new
}

@test "--strip-program is run with the destination name" {
    row 0 '' '' "new 0755 good; $(log_entry new)" -s --strip-program=./logstrip good new
    row 0 '' '' "dir/bad 0755 bad; dir/good 0755 good; $(log_entry dir/good dir/bad)" \
        -s --strip-program=./logstrip -t dir good bad
    # A name that could pass for an option is given with ./ in front.
    row 0 '' '' "-x 0755 good; $(log_entry ./-x)" -s --strip-program=./logstrip -- good -x
    row 0 'err new' 'out new' 'new 0755 good' -s --strip-program=./chatty good new
    row 0 '' '' "new 0755 good; $(log_entry new)" -s --strip-program=/bin/false --strip-program=./logstrip good new
    row_wrapper=(with_environment STRIP_NOTE=inherited)
    row 0 '' '' "new 0755 good; $(log_entry inherited)" -s --strip-program=./environment good new
    # A caller's mask of 0 still leaves group and other write masked.
    row_wrapper=(with_umask 0)
    row 0 '' '' "new 0755 good; $(umask 0 && log_entry new)" -s --strip-program=./logstrip good new
    finish_table
}

@test "a file the strip program wrote anew is not overwritten by a later operand" {
    row 1 "install: will not overwrite just-created 'dir/good' with 'sub/good'" '' \
        'dir/good 0755 good' -s --strip-program=./anew -t dir good sub/good
    finish_table
}

# strip_where NAMES... : runs install with -s and --strip-program=./where
# and the arguments given, in a fresh fixture with directories that others
# may change: "open" everyone may write (with a directory of install's user
# in it, open/sub), "group" its group may write. The program notes its
# working directory, that directory's mode, "own" when it belongs to
# install's user, and the name it was given in $PWD/where.log; what the
# directories hold afterwards is listed.
strip_where() {
    enter_fresh_fixture
    mkdir -p open/sub group
    chmod 777 open
    chmod 775 group
    script where 'owner=other
[ -O . ] && owner=own
printf "%s %s %s %s\n" "$(pwd -P)" "$(stat -c %04a .)" $owner "$1" >>"$STRIP_LOG"'
    STRIP_LOG=$PWD/where.log run_captured "$program" -s --strip-program=./where "$@"
    logged=$(sed "s|^$(pwd -P)|.|; s|/\.install\.[A-Za-z0-9]\{6\} | PRIVATE |" where.log 2>/dev/null)
    left=$(find open group -mindepth 1 ! -path open/sub | LC_ALL=C sort | tr '\n' ' ')
    cd "$scratch"
}

@test "where others may change a directory on the way, the strip program works on a private copy, elsewhere on the name given" {
    local row
    # The destination's directory is safe in open/sub/tool, one above it
    # is not; where none is, the program runs where install does.
    # ARGUMENTS | STATUS | STDERR | WHAT THE PROGRAM SAW | WHAT "open" HOLDS
    while IFS='|' read -r args want_status want_err want_logged want_left; do
        read -r -a row <<<"$args"
        strip_where "${row[@]}"
        if [[ $status != "$want_status" || $err != "$want_err" || $logged != "$want_logged" ||
            $left != "$want_left" ]]; then
            failures=$((failures + 1))
            printf 'row: %s\n  got: %s | %q | %s | %s\n' "$args" "$status" "$err" "$logged" "$left" >&2
        fi
    done <<'ROWS'
good open/tool|0||./open PRIVATE 0700 own tool|open/tool 
-t open good|0||./open PRIVATE 0700 own good|open/good 
good open|0||./open PRIVATE 0700 own good|open/good 
-- good open/-x|0||./open PRIVATE 0700 own ./-x|open/-x 
good group/tool|0||./group PRIVATE 0700 own tool|group/tool 
good open/sub/tool|0||./open/sub PRIVATE 0700 own tool|open/sub/tool 
good dir/tool|0||. 0755 own dir/tool|
good new|0||. 0755 own new|
-t dir good|0||. 0755 own dir/good|
good ./dir/new|0||. 0755 own ./dir/new|
-- good -x|0||. 0755 own ./-x|
ROWS
    # A strip program killed by a signal leaves nothing behind, nor does
    # one that fails.
    enter_fresh_fixture
    mkdir open
    chmod 777 open
    expect_run 1 'install: strip process terminated abnormally' '' \
        "$program" -s --strip-program=./killed good open/tool
    expect_run 1 'install: strip process terminated abnormally' '' \
        "$program" -s --strip-program=/bin/false -b good open/tool
    [[ -z $(ls -A open) ]] || { failures=$((failures + 1)); ls -lA open >&2; }
    # The system's strip program, in a directory everyone may write.
    expect_run 0 '' '' "$program" -s -m 4755 hello open/hello
    [[ $(ls -A open) == hello && $(stat -c %a open/hello) == 4755 ]] &&
        cmp -s open/hello "$scratch/built/stripped" || { failures=$((failures + 1)); ls -lA open >&2; }
    finish_table
}

@test "a failing strip removes that copy, and the next files are still installed" {
    local abnormal='install: strip process terminated abnormally'
    row 1 "$abnormal" '' '' -s --strip-program=/bin/false good new
    row 1 "$abnormal"$'\n'"$abnormal" '' '' -s --strip-program=/bin/false -t dir good bad
    row 1 "$abnormal" '' "dir/good 0755 good; $(log_entry dir/good)" \
        -s --strip-program=./picky bad good dir
    row 1 "$abnormal" '' '' -s --strip-program=./killed good new
    # The old file is gone with the failed copy.
    row 1 "$abnormal" '' '-bad' -s --strip-program=./picky good bad
    # A strip program that takes the file away leaves nothing to finish.
    row 1 "install: cannot change permissions of 'new': No such file or directory" '' '' \
        -s --strip-program=./remover good new
    row 1 "install: cannot set timestamps for 'new': No such file or directory" '' '' \
        -s -p --strip-program=./remover good new
    finish_table
}

@test "a strip program that cannot be run is a failed strip" {
    local abnormal='install: strip process terminated abnormally'
    row 1 "$abnormal" '' '' -s --strip-program=./nonexistent good new
    row 1 "$abnormal" '' '' -s --strip-program=nonexistent-strip-program good new
    row 1 "$abnormal" '' '' -s --strip-program=./plain good new
    row 1 "$abnormal" '' '' -s --strip-program=./dir good new
    finish_table
}

make_path_fixture() {
    make_fixture
    script strip 'printf "%s\n" "$1" >>stripped.log'
}

@test "strip is looked for along PATH, an empty element meaning the working directory" {
    fixture=make_path_fixture
    row_wrapper=(with_environment PATH=/nonexistent::/usr/bin)
    row 0 '' '' "new 0755 good; $(log_entry new)" -s good new
    row_wrapper=(with_environment PATH=/nonexistent:)
    row 0 '' '' "new 0755 good; $(log_entry new)" -s good new
    row_wrapper=(with_environment PATH=:/nonexistent)
    row 0 '' '' "new 0755 good; $(log_entry new)" -s good new
    # Only an empty element stands for the working directory.
    row_wrapper=(with_environment "PATH=$(dirname "$(command -v strip)")")
    row 0 '' '' "new 0755 $stripped" -s hello new
    row_wrapper=(with_environment PATH=/nonexistent)
    row 1 'install: strip process terminated abnormally' '' '' -s good new
    finish_table
}

@test "without PATH, strip is looked for in the system's default list, never in the working directory" {
    fixture=make_path_fixture
    row_wrapper=(with_environment -u PATH)
    row 0 '' '' "new 0755 $stripped" -s hello new
    row 1 'install: strip process terminated abnormally' '' '' -s --strip-program=logstrip good new
    # A name with a slash is used as given.
    row 0 '' '' "new 0755 good; $(log_entry new)" -s --strip-program=./logstrip good new
    finish_table
}

@test "-s waits for its child even when started with child signals ignored" {
    row_wrapper=(with_child_signal_ignored)
    row 0 '' '' "new 0755 good; $(log_entry new)" -s --strip-program=./logstrip good new
    row 1 'install: strip process terminated abnormally' '' '' -s --strip-program=/bin/false good new
    finish_table
}

@test "-s with owners: the stripped copy is given away afterwards" {
    needs_root "giving files away"
    local nobody
    nobody=$(id -u nobody)
    row 0 '' '' "new 4755 $nobody:0 $stripped" -s -o nobody -m 4755 hello new
    finish_table
}

@test "-s from a FIFO no one writes into a directory others may change: a signal ends it, leaving nothing" {
    # The source is opened before the private directory is made, and no
    # signal is held while install waits on it: TERM ends the run at once,
    # where holding it would take KILL, which leaves the directory.
    mkdir open
    chmod 777 open
    mkfifo fifo
    local status=0
    timeout -s TERM -k 3 1 "$INSTALL_PROGRAM" -s --strip-program=true fifo open/dst || status=$?
    [[ $status == 124 ]] || { echo "status $status, not ended by TERM (124)" >&2; return 1; }
    [[ -z $(ls -A open) ]] || { echo "left in open: $(ls -A open)" >&2; return 1; }
    # With a writer, the data comes through and the directory goes.
    (sleep 0.3 && printf data >fifo) &
    timeout -k 3 10 "$INSTALL_PROGRAM" -s --strip-program=true fifo open/dst || { echo "status $?" >&2; return 1; }
    wait
    [[ $(ls -A open) == dst && $(cat open/dst) == data ]] || { echo "open holds: $(ls -A open)" >&2; return 1; }
}
