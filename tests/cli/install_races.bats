#!/usr/bin/env bats
# install as root against another user who races it for the destination's
# name: a racer that watches the directory with inotify swaps the name for
# a file, a symbolic link or a FIFO of their own at one step of install,
# which is held there for two seconds so that the swap always lands in that
# window. Whatever the name holds then must not get install's times, owner
# or mode, and install must not block on it.

load lib/cases
load lib/install_rows

setup() {
    needs_root "racing install as another user"
    needs_tracing
    export LC_ALL=C
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT
    umask 022
    # Without symbolic links in the name, as the traced calls are matched
    # by the name of the file they act on.
    scratch=$(realpath "$(mktemp -d)")
    chmod 755 "$scratch"
    cd "$scratch"
    # The one source of every row, outside the rows' trees, named as the
    # traced calls name it.
    source=$scratch/PROG
    printf 'prog' >"$source"
    touch -d '2010-01-01 00:00:00 UTC' "$source"
    # Its time as the listing of a row shows it.
    source_mtime=$(find "$source" -printf %T@)
    source_mtime=${source_mtime:0:20}
    their_uid=$(id -u "$unprivileged_user")
    theirs=$their_uid:$(getent group nogroup | cut -d: -f3)
}

teardown() {
    remove_scratch
}

# make_fixture : a directory the other user owns, with a file of theirs
# to put in place (own) and a copy of the source they own (same); a
# sticky directory everyone may write, with such a copy too; a file and a
# directory of root's outside both (secret, secret.d); and a strip program that appends to the
# file it is given.
make_fixture() {
    mkdir dir sticky
    printf 'forged' >dir/own
    printf 'prog' >dir/same
    printf 'prog' >sticky/same
    chmod 755 dir/own dir/same sticky/same
    chown -R "$unprivileged_user:nogroup" dir sticky/same
    chmod 1777 sticky
    printf 'secret' >secret
    touch -d '2001-02-03 04:05:06 UTC' secret
    mkdir secret.d
    chmod 700 secret.d
    printf '#!/bin/sh\nprintf +stripped >>"$1"\n' >mystrip
    chmod 755 mystrip
}

# What the row's racer does (name_racer's words: EVENT WATCHED NAME ACTION
# [ARGUMENT]) and where install is held (CALLS, then the name of the file
# they act on when only those calls are held), as set by race_row.
racer=()
hold=()

# against_racer PROGRAM ARGS... : PROGRAM, traced, with the racer running
# as the other user; PROGRAM starts once the racer watches, and each call
# of $hold is held for two seconds after it returned. What the racer said
# after "ready" is left in $racer_said.
against_racer() {
    local channel=$scratch/racer.channel from_racer racer_pid first='' status=0 filter=()
    rm -f "$channel" && mkfifo "$channel" || return 90
    as_unprivileged "$HELPERS_DIR/name_racer" "${racer[@]}" >"$channel" 2>&1 &
    racer_pid=$!
    exec {from_racer}<"$channel"
    if IFS= read -r -t 10 -u "$from_racer" first && [[ $first == ready ]]; then
        if ((${#hold[@]} > 1)); then
            local held=${hold[1]}
            [[ $held == /* ]] || held=$PWD/$held
            filter=(-P "$held")
        fi
        # A time limit by TERM, which strace passes on to install; killed
        # outright, strace would leave a blocked install behind. The leak
        # checker of a sanitized build cannot run under a tracer.
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
            timeout 20 strace -qq -o /dev/null "${filter[@]}" -e trace="${hold[0]}" \
            -e inject="${hold[0]}:delay_exit=2000000" "$@" {from_racer}<&- || status=$?
    else
        status=90
    fi
    wait "$racer_pid"
    racer_said=$(cat <&"$from_racer")
    [[ $first == ready ]] || racer_said="not ready: $first $racer_said"
    exec {from_racer}<&-
    rm -f "$channel"
    return "$status"
}

# race_row RACER HOLD REPORT STATUS STDERR CHANGES ARGS... : a row of
# install with ARGS against the racer RACER, held at HOLD (both as words
# in one text); the racer must report REPORT.
race_row() {
    read -r -a racer <<<"$1"
    read -r -a hold <<<"$2"
    local want_report=$3 want_status=$4 want_err=$5 want_changes=$6
    shift 6
    racer_said='(the racer did not start)'
    row_wrapper=(against_racer)
    row "$want_status" "$want_err" '' "$want_changes" "$@"
    row_wrapper=()
    [[ $racer_said == "$want_report" ]] || row_mismatch racer "$want_report" "$racer_said" "$@"
}

# replaced NAME : the message for a destination that another file took the
# place of.
replaced() {
    printf "install: not changing '%s', as it was replaced by another file" "$1"
}

@test "a file put in place of the copy in a directory the other user writes keeps its owner and mode" {
    # Swapped as soon as the copy is closed, and after the strip program.
    race_row 'close-write dir/tool dir/tool file dir/own' 'close dir/tool' \
        'moved dir/tool to dir/tool.moved and put dir/own there' \
        1 "$(replaced dir/tool)" "-dir/own; dir/tool 0755 $theirs forged; dir/tool.moved 0600 prog" \
        -o root -m 4755 "$source" dir/tool
    # The strip program works in a private directory there, so the name
    # holds nothing of install's until the stripped file is moved in whole.
    race_row 'close-write:2 dir/tool dir/tool file dir/own' 'wait4' \
        'gave up: no close-write of dir/tool within 30 seconds' \
        0 '' "dir/tool 4755 prog+stripped" \
        -o root -m 4755 -s --strip-program=./mystrip "$source" dir/tool
    finish_table
}

@test "a link put in a sticky directory once the copy is the other user's leads nowhere" {
    # Swapped as soon as the copy is given to the other user; install goes
    # on with its own file, now under the name the racer moved it to.
    local chown_calls='?chown,fchown,?lchown,fchownat'
    race_row 'attrib sticky/tool sticky/tool link ../secret' "$chown_calls" \
        'moved sticky/tool to sticky/tool.moved and put a link to ../secret there' \
        0 '' "sticky/tool -> ../secret; sticky/tool.moved 4755 $their_uid:0 prog" \
        -o nobody -m 4755 "$source" sticky/tool
    race_row 'attrib sticky/PROG sticky/PROG link ../secret' "$chown_calls" \
        'moved sticky/PROG to sticky/PROG.moved and put a link to ../secret there' \
        0 '' "sticky/PROG -> ../secret; sticky/PROG.moved 4755 $their_uid:0 prog" \
        -o nobody -m 4755 -t sticky "$source"
    race_row 'attrib sticky/tool sticky/tool link ../secret' "$chown_calls" \
        'moved sticky/tool to sticky/tool.moved and put a link to ../secret there' \
        0 '' "sticky/tool -> ../secret; sticky/tool.moved 4755 $their_uid:0 prog m=$source_mtime" \
        -p -o nobody -m 4755 "$source" sticky/tool
    # A file already theirs that -C leaves alone: swapped once it has been
    # compared, before its times and mode are set.
    race_row 'close-nowrite sticky/same sticky/same link ../secret' 'close sticky/same' \
        'moved sticky/same to sticky/same.moved and put a link to ../secret there' \
        1 "$(replaced sticky/same)" "sticky/same -> ../secret; sticky/same.moved 0755 $theirs prog" \
        -C -p -o nobody -g nogroup -m 755 "$source" sticky/same
    finish_table
}

@test "a FIFO put in place of a compared file does not block install, which replaces it" {
    # Swapped once the source is opened for the comparison, after the
    # destination was examined and before it is opened.
    race_row "open $source dir/same fifo" "openat $source" \
        'moved dir/same to dir/same.moved and put a FIFO there' \
        0 '' "dir/same.moved 0755 $theirs prog" \
        -C -o nobody -g nogroup -m 755 "$source" dir/same
    finish_table
}

@test "a link put in place of a directory just made is never followed" {
    # Swapped as soon as the directory is made, before it is opened for
    # its owner and mode.
    race_row 'create dir/made dir/made link ../secret.d' '?mkdir,mkdirat' \
        'moved dir/made to dir/made.moved and put a link to ../secret.d there' \
        1 "install: cannot create directory 'dir/made': Not a directory" \
        "dir/made -> ../secret.d; dir/made.moved/ 0700" \
        -d -o root -g root -m 2755 dir/made
    finish_table
}
