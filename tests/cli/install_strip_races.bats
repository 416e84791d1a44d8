#!/usr/bin/env bats
# install -s as root, with the system's strip program, against another user
# who may write the destination's directory and races install and strip
# there (lib/races). The strip program opens the name it is given to read
# the program, then again to write the stripped one in place; whatever the
# other user renames, links or swaps between those steps, and between the
# steps of install around them, no file but the copy install made is
# stripped, given install's owner and mode, or removed, and no file of
# root's elsewhere is written.
#
# Where install keeps the strip program away from the names the other user
# can change, the events some racers wait for never come: those rows judge
# install's result and the tree, not what the racer managed.
#
# locale runs: one (it judges what is left on disk; its few messages name files)

load lib/cases
load lib/install_rows
load lib/races

setup() {
    enter_race_scratch
    command -v cc >/dev/null && command -v strip >/dev/null ||
        skip_or_fail "a C compiler and strip (gcc, binutils) to make and strip programs"
    # Two programs with symbols to strip: install's, and the other user's;
    # the same bytes in every test, whatever the scratch directory's name.
    mkdir built src
    printf 'int main(void) { return 0; }\n' >built/good.c
    printf 'int main(void) { return 7; }\n' >built/theirs.c
    local name
    for name in good theirs; do
        cc -g -fdebug-prefix-map="$scratch"=. -o "built/$name" "built/$name.c" || return
    done
    strip -o built/good.stripped built/good && strip -o built/theirs.stripped built/theirs
    stripped_good=$(content_of built/good.stripped)
    stripped_theirs=$(content_of built/theirs.stripped)
    # The sources, outside the rows' trees, named as the held calls name
    # them: the program, and a text that strip cannot process.
    tool=$scratch/src/tool
    cp built/good "$tool"
    text=$scratch/src/text
    printf 'not a program\n' >"$text"
}

teardown() {
    remove_scratch
}

# content_of FILE : prints FILE's content as a listing shows it.
content_of() {
    show_content "$1" "$(stat -c %s "$1")"
    printf '%s' "$content"
}

# make_fixture : a directory the other user owns (dir), holding their
# program to put in place (own) and two files of root's, a program
# (unrelated) and a private text (private); a root-owned set-user-id file
# outside it (victim). And a directory the other user owns (a) with a
# directory of root's in it (a/sub), beside root's directory safe and its
# file safe/tool, and root's own directory home, which others may only
# read and enter.
make_fixture() {
    mkdir dir
    cp "$scratch/built/theirs" dir/own
    chmod 755 dir/own
    chown -R "$unprivileged_user:nogroup" dir
    cp "$scratch/built/theirs" dir/unrelated
    printf 'private' >dir/private
    chmod 600 dir/unrelated dir/private
    printf 'victim' >victim
    chmod 4755 victim
    mkdir -p a/sub safe home
    chown "$unprivileged_user:nogroup" a
    printf 'secret' >safe/tool
}

# Where strip is held: after install closes its copy (so that the first
# swap is made before strip starts), and before strip opens the name a
# second time, to write (so that the second is made before that).
strip_hold='close:when=1 openat:enter:when=2 dir/tool'

@test "a program swapped in while strip reads never becomes a set-user-id program of root's" {
    # Their program is under the name when strip opens it to read, and
    # install's copy is back when strip opens it to write.
    local swap='close-write dir/tool dir/tool file dir/own then open dir/tool dir/tool back dir/tool.moved'
    race_row "$swap" "$strip_hold" '' 0 '' "dir/tool 4755 $stripped_good" \
        -s -o root -g root -m 4755 "$tool" dir/tool
    race_row "$swap" "$strip_hold" '' 0 '' "dir/tool 4755 $stripped_good" \
        -s -o root -g root -m 4755 -t dir "$tool"
    race_row "$swap" "$strip_hold" '' 0 '' "dir/tool 4755 $stripped_good" \
        -s -o root -g root -m 4755 "$tool" dir
    finish_table
}

@test "a link put under the name while strip works leaves root's files elsewhere as they were" {
    # Their program is under the name when strip opens it to read, and a
    # link to root's set-user-id file when strip opens it to write.
    race_row 'close-write dir/tool dir/tool file dir/own then open dir/tool dir/tool link ../victim' \
        "$strip_hold" '' 0 '' "dir/tool 4755 $stripped_good" \
        -s -o root -g root -m 4755 "$tool" dir/tool
    finish_table
}

@test "a copy strip cannot process is removed where it was made, whatever directory is swapped in" {
    # Once strip is done with the copy, before install removes it, the
    # directory it was made in is swapped for a link to root's directory.
    local failed='install: strip process terminated abnormally'
    race_row 'close-nowrite a/sub/tool a/sub link ../safe' 'wait4' '' \
        1 "strip: tool: file format not recognized"$'\n'"$failed" '' \
        -s -o root -g root -m 4755 "$text" a/sub/tool
    finish_table
}

@test "after the strip program only the copy made gets the mode, in a directory the other user writes" {
    # Root's unrelated program moved under the name before strip runs is
    # not stripped; root's private file moved there after it is not made
    # readable by all.
    race_row 'close-write dir/tool dir/tool file dir/unrelated' 'close:when=1 dir/tool' '' \
        0 '' "dir/tool 0755 $stripped_good" -s -m 755 -t dir "$tool"
    race_row 'close-write:2 dir/tool dir/tool file dir/private' 'wait4' '' \
        0 '' "dir/tool 0755 $stripped_good" -s -m 755 -t dir "$tool"
    finish_table
}

@test "a file a strip program makes beside the copy is never one the other user can write" {
    # A strip program that writes its result to a new file beside its
    # argument and renames it over the argument (llvm-strip does) makes
    # that file with the mask it was given. The other user opens every
    # new file in root's own directory for writing, and writes their
    # program through what they got once install has given the file its
    # owner and mode. The strip program is held before its rename, so that
    # they have the time to open the new file.
    local llvm=/usr/bin/llvm-strip binutils=/usr/bin/strip
    [[ -x $llvm ]] || skip_or_fail "llvm-strip (llvm) as $llvm"
    local stripped_by_llvm
    "$llvm" -o "$scratch/built/good.llvm" "$scratch/built/good" || return
    stripped_by_llvm=$(content_of "$scratch/built/good.llvm")
    local writer='writer home dir/own' none='opened 0 of 2 new files for writing'
    race_row "$writer" 'rename:enter' "$none" 0 '' "home/tool 4755 $stripped_by_llvm" \
        -s --strip-program="$llvm" -o root -g root -m 4755 "$tool" home/tool
    # binutils strip writes the argument in place, through a file of its
    # own it makes for itself alone; it is held before it removes that.
    race_row "$writer" 'unlink:enter' "$none" 0 '' "home/tool 4755 $stripped_good" \
        -s --strip-program="$binutils" -o root -g root -m 4755 "$tool" home/tool
    finish_table
}

@test "a private directory the other user moves away is emptied where they put it, and install fails" {
    # They rename it once install has opened it; install goes on through
    # its handle, so the copy is stripped there and put under its name,
    # and the directory left where they put it is empty. The name no longer
    # holds it, so it is not removed by that name: install says so.
    # The first open of the directory is install's, just made; it is held
    # just after, at the first inherited ACL it takes off.
    local moved="install: cannot remove 'dir/.install.XXXXXX', as another process moved it"
    local move_away='open dir/.install.* dir/.install.* to dir/taken'
    local taken='renamed dir/.install.XXXXXX to dir/taken'
    race_row "$move_away" 'fremovexattr:when=1' "$taken" 1 "$moved" \
        "dir/taken/ 0700; dir/tool 4755 $stripped_good" -s -o root -g root -m 4755 "$tool" dir/tool
    race_row "$move_away" 'fremovexattr:when=1' "$taken" 1 "$moved" \
        "dir/taken/ 0700; dir/tool 4755 $stripped_good" -s -o root -g root -m 4755 -t dir "$tool"
    finish_table
}

# set_open_default_acl DIRECTORY : a default ACL on DIRECTORY whose owner
# entry lets the owner only read and enter, the other user and everyone
# else anything.
set_open_default_acl() {
    local status=0
    "$HELPERS_DIR/grant_acl" --default "$1" "$(id -u "$unprivileged_user")" 7 5 || status=$?
    ((status != 97)) || skip_or_fail "default ACLs on the scratch file system"
    return "$status"
}

# A team's set-group-id directory, and one every user may write whose
# default ACL gives the owner only r-x: the private directory made there
# would inherit both.
team_fixture() {
    mkdir team shared
    chgrp staff team && chmod 2775 team
    chmod 777 shared
    set_open_default_acl shared
}

@test "a copy is stripped in a set-group-id team directory and under a default ACL, leaving nothing behind" {
    getent group staff >/dev/null || skip_or_fail "the group staff"
    fixture=team_fixture
    row 0 '' '' "team/tool 0755 $stripped_good" -s -m 755 "$tool" team/tool
    row 0 '' '' "shared/tool 0755 $stripped_good" -s -m 755 "$tool" shared/tool
    finish_table
}
