#!/usr/bin/env bats
# install as root against another user who races it for the destination's
# name: a racer that watches the directory with inotify swaps the name for
# a file, a symbolic link or a FIFO of their own at one step of install,
# which is held there for two seconds so that the swap always lands in that
# window. Whatever the name holds then must not get install's times, owner
# or mode, and install must not block on it.
#
# locale runs: one (it judges what is left on disk; its few messages name files)

load lib/cases
load lib/install_rows
load lib/races

setup() {
    enter_race_scratch
    # The one source of every row, outside the rows' trees, named as the
    # traced calls name it.
    source=$scratch/PROG
    printf 'prog' >"$source"
    touch -d '2010-01-01 00:00:00 UTC' "$source"
    # Its time as the listing of a row shows it.
    source_mtime=$(find "$source" -printf %T@)
    source_mtime=${source_mtime:0:20}
}

teardown() {
    [[ -z ${protected_hardlinks_was-} ]] ||
        echo "$protected_hardlinks_was" >/proc/sys/fs/protected_hardlinks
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

@test "a file put in place of the copy in a directory the other user writes keeps its owner and mode" {
    # Swapped as soon as the copy is closed, and after the strip program.
    race_row 'close-write dir/tool dir/tool file dir/own' 'close dir/tool' \
        'moved dir/tool to dir/tool.moved and put dir/own there' \
        1 "$(replaced dir/tool)" "-dir/own; dir/tool 0755 $theirs forged; dir/tool.moved 0600 prog" \
        -o root -m 4755 "$source" dir/tool
    # The strip program works in a private directory there, so the name
    # holds nothing of install's until the stripped file is moved in whole:
    # the racer's event may never come.
    race_row 'close-write:2 dir/tool dir/tool file dir/own' 'wait4' '' \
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
    race_row "open $source dir/same fifo" "openat openat2 $source" \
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
    # Trailing slashes would have the kernel follow the link.
    race_row 'create dir/made dir/made link ../secret.d' '?mkdir,mkdirat' \
        'moved dir/made to dir/made.moved and put a link to ../secret.d there' \
        1 "install: cannot create directory 'dir/made/': Not a directory" \
        "dir/made -> ../secret.d; dir/made.moved/ 0700" \
        -d -o root -g root -m 2755 dir/made/
    finish_table
}

# own_directory_fixture : make_fixture, and a directory of the other
# user's, with a file of theirs in it, beside the name install makes.
own_directory_fixture() {
    make_fixture
    mkdir dir/own.d
    printf 'planted' >dir/own.d/tool
    chmod 700 dir/own.d
    chown -R "$unprivileged_user:nogroup" dir/own.d
}

@test "a directory of the other user's put in place of a directory just made gets neither owner nor mode" {
    fixture=own_directory_fixture
    race_row 'create dir/made dir/made file dir/own.d' '?mkdir,mkdirat' \
        'moved dir/made to dir/made.moved and put dir/own.d there' \
        1 "$(replaced dir/made)" \
        "dir/made/ 0700 $theirs; dir/made.moved/ 0700; dir/made/tool 0644 $theirs planted; -dir/own.d; -dir/own.d/tool" \
        -d -o root -g root -m 2755 dir/made
    race_row 'create dir/made dir/made file dir/own.d' '?mkdir,mkdirat' \
        'moved dir/made to dir/made.moved and put dir/own.d there' \
        1 "$(replaced dir/made)" \
        "dir/made/ 0700 $theirs; dir/made.moved/ 0755; dir/made/tool 0644 $theirs planted; -dir/own.d; -dir/own.d/tool" \
        -d -m 4777 dir/made
    finish_table
}

# nested_fixture : make_fixture, and a directory the other user owns (a)
# holding one of root's (a/sub) with two files of root's in it: tool, of
# the source's size and install's mode, so that -C compares its bytes,
# and other; beside them root's directory safe, with a file tool.
nested_fixture() {
    make_fixture
    mkdir -p a/sub safe
    printf 'Prog' >a/sub/tool
    chmod 755 a/sub/tool
    printf 'old' >a/sub/other
    chown "$unprivileged_user:nogroup" a
    printf 'secret' >safe/tool
}

@test "a directory on the way swapped for a link between two steps of one file leaves root's files elsewhere alone" {
    fixture=nested_fixture
    local swap='moved a/sub to a/sub.moved and put a link to ../safe there'
    # Swapped once -C has compared the destination, before it is examined
    # and removed.
    race_row 'close-nowrite a/sub/tool a/sub link ../safe' 'close a/sub/tool' "$swap" \
        0 '' 'a/sub -> ../safe; a/sub.moved/ 0755; a/sub.moved/other 0644 old; a/sub.moved/tool 0755 prog; -a/sub/other; -a/sub/tool' \
        -C -o root -g root -m 755 "$source" a/sub/tool
    # Swapped once the directory is read for numbered backups, before the
    # old file is moved to its backup name and the copy is made.
    race_row 'open a/sub a/sub link ../safe' "openat openat2 $source" "$swap" \
        0 '' "a/sub -> ../safe; a/sub.moved/ 0755; a/sub.moved/other 4755 prog; a/sub.moved/other~ 0644 old; a/sub.moved/tool 0755 Prog; -a/sub/other; -a/sub/tool" \
        -b -o root -g root -m 4755 "$source" a/sub/other
    finish_table
}

# directory_fixture : make_fixture, and in the sticky directory a
# directory of the other user's under the name install is given (PROG)
# and a file of theirs (own).
directory_fixture() {
    make_fixture
    mkdir sticky/PROG
    printf 'forged' >sticky/own
    chown "$unprivileged_user:nogroup" sticky/PROG sticky/own
}

@test "with backups, what the other user swaps in for their directory at the destination is only moved to the backup name" {
    fixture=directory_fixture
    # Swapped once the source is opened; install takes whatever the name
    # holds then as the file to back up, and never opens it.
    race_row "open $source sticky/PROG file sticky/own" "openat openat2 $source" \
        'moved sticky/PROG to sticky/PROG.moved and put sticky/own there' \
        0 '' "sticky/PROG 4755 prog; sticky/PROG.moved/ 0755 $theirs; sticky/PROG~ 0644 $theirs forged; -sticky/own" \
        -b -o root -g root -m 4755 "$source" sticky/
    race_row "open $source sticky/PROG link ../secret" "openat openat2 $source" \
        'moved sticky/PROG to sticky/PROG.moved and put a link to ../secret there' \
        0 '' "sticky/PROG 4755 prog; sticky/PROG.moved/ 0755 $theirs; sticky/PROG~ -> ../secret" \
        -b -o root -g root -m 4755 "$source" sticky/
    race_row "open $source sticky/PROG fifo" "openat openat2 $source" \
        'moved sticky/PROG to sticky/PROG.moved and put a FIFO there' \
        0 '' "sticky/PROG 4755 prog; sticky/PROG.moved/ 0755 $theirs; sticky/PROG~| 0644" \
        -b -o root -g root -m 4755 "$source" sticky/
    finish_table
}

# allow_hard_links : lets every user give a second name to files they do
# not own (fs.protected_hardlinks 0, the kernel's own default) until the
# test's teardown.
allow_hard_links() {
    local setting=/proc/sys/fs/protected_hardlinks was
    was=$(cat "$setting") || skip_or_fail "cannot read $setting"
    [[ $was != 0 ]] || return 0
    echo 0 2>/dev/null >"$setting" ||
        skip_or_fail "cannot set $setting to 0 for hard links to others' files"
    protected_hardlinks_was=$was
}

@test "a second name given to the copy before its owner and mode are set stops install" {
    allow_hard_links
    race_row 'close-write dir/tool dir/tool hardlink dir/tool.link' 'close dir/tool' \
        'made dir/tool.link a second name of dir/tool' \
        1 "$(replaced dir/tool)" 'dir/tool 0600 prog; dir/tool.link 0600 prog' \
        -o root -g root -m 4755 "$source" dir/tool
    race_row 'close-write dir/PROG dir/PROG hardlink dir/PROG.link' 'close dir/PROG' \
        'made dir/PROG.link a second name of dir/PROG' \
        1 "$(replaced dir/PROG)" 'dir/PROG 0600 prog; dir/PROG.link 0600 prog' \
        -o root -g root -m 4755 -t dir "$source"
    finish_table
}
