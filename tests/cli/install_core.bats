#!/usr/bin/env bats
# The installing sequence of one file as install drives it: stripping and
# the removal of a copy that could not be stripped, the source's times, the
# owner before the mode, the walk of the directory forms and the leading
# directories of -D.
#
# locale runs: three

load lib/cases

setup() {
    use_suite_locale
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT
    scratch=$(mktemp -d)
    chmod 755 "$scratch"
    cd "$scratch"
    printf 'alpha' >src
    printf 'beta' >other
    printf 'gamma' >bad
    touch -d '2001-02-03 04:05:06.123456789' src
    mkdir dir
    # A strip program that fails for names ending in "bad", and otherwise
    # rewrites the file (so its times are now).
    cat >mystrip <<'SCRIPT'
#!/bin/sh
case $1 in *bad) exit 1 ;; esac
printf ' stripped' >>"$1"
SCRIPT
    # A strip program that leaves a directory where the copy was.
    cat >dirstrip <<'SCRIPT'
#!/bin/sh
rm -f "$1" && mkdir "$1" && : >"$1/kept"
exit 1
SCRIPT
    # A strip program that leaves a link where the copy was: to nowhere,
    # or to the file named by $LINK_TARGET.
    cat >linkstrip <<'SCRIPT'
#!/bin/sh
rm -f "$1" && ln -s "${LINK_TARGET:-nowhere}" "$1"
SCRIPT
    chmod 755 mystrip dirstrip linkstrip
    I=$INSTALL_PROGRAM
}

teardown() {
    cd /
    rm -rf "$scratch"
}

# shows NAME... : "NAME MODE CONTENT" for each file, "NAME missing" when gone.
shows() {
    local name
    for name; do
        if [[ -f $name ]]; then
            printf '%s %s %s\n' "$name" "$(stat -c %a "$name")" "$(cat "$name")"
        else
            printf '%s missing\n' "$name"
        fi
    done
}

@test "a copy that cannot be stripped is removed and the next sources go on" {
    expect_run 1 "install: strip process terminated abnormally" '' \
        "$I" -s --strip-program=./mystrip src bad other dir
    finish_table
    [[ $(shows dir/src dir/bad dir/other) == "dir/src 755 alpha stripped
dir/bad missing
dir/other 755 beta stripped" ]]
}

@test "a failed strip whose copy cannot be removed ends the run" {
    expect_run 1 $'install: strip process terminated abnormally\ninstall: cannot unlink \'dir/src\': Is a directory' '' \
        "$I" -s --strip-program=./dirstrip src other dir
    finish_table
    [[ -d dir/src && ! -e dir/other ]]
}

@test "times and mode are never set through a link that a strip program put there" {
    expect_run 1 "install: not changing 'a', as it was replaced by another file" '' \
        "$I" -s --strip-program=./linkstrip src a
    expect_run 1 "install: not changing 'b', as it was replaced by another file" '' \
        "$I" -p -s --strip-program=./linkstrip src b
    # The file the link names keeps its mode and its times.
    printf 'kept' >victim
    chmod 640 victim
    touch -d '2002-03-04 05:06:07' victim
    LINK_TARGET=victim expect_run 1 "install: not changing 'c', as it was replaced by another file" '' \
        "$I" -p -m 4755 -s --strip-program=./linkstrip src c
    finish_table
    [[ $(readlink a) == nowhere && $(readlink b) == nowhere && $(readlink c) == victim ]]
    [[ $(stat -c '%a %Y' victim) == "640 $(date -d '2002-03-04 05:06:07' +%s)" ]]
}

@test "a stripped copy and a compared one end with the source's times under -p" {
    # Taken before install reads the source, which may move its access time.
    local want
    want=$(stat -c '%.9X %.9Y' src)
    expect_run 0 '' '' "$I" -p -s --strip-program=./mystrip src stripped
    expect_run 0 '' '' "$I" -p src plain
    cp -p plain compared
    touch -d '2010-01-01' compared
    expect_run 0 '' '' "$I" -p -C -m 755 src compared
    finish_table
    [[ $(stat -c '%.9X %.9Y' stripped) == "$want" ]]
    [[ $(stat -c '%.9Y' plain) == "${want#* }" ]]
    [[ $(stat -c '%.9Y' compared) == "${want#* }" ]]
    [[ $(cat stripped) == "alpha stripped" ]]
}

@test "-p reads the times of the file a symbolic link names" {
    ln -s src link
    expect_run 0 '' '' "$I" -p link copy
    finish_table
    [[ $(stat -c '%.9Y' copy) == "$(stat -c '%.9Y' src)" && ! -L copy ]]
}

@test "a source that cannot be examined under -p is not copied" {
    expect_run 1 "install: cannot stat 'missing': No such file or directory" '' \
        "$I" -p missing other dir
    finish_table
    [[ $(shows dir/missing dir/other) == "dir/missing missing
dir/other 755 beta" ]]
}

@test "-C leaves a matching destination alone and still sets its mode" {
    $PROGRAM_RUNNER "$I" -m 644 src same
    local inode change
    inode=$(stat -c %i same) change=$(stat -c %.9Z same)
    # Setting a mode moves the change time even when the mode stays.
    sleep 0.05
    expect_run 0 '' '' "$I" -C -m 644 src same
    expect_run 0 '' "'src' -> 'changed'" "$I" -C -v -m 600 src changed
    finish_table
    [[ $(stat -c %i same) == "$inode" && $(stat -c %a same) == 644 ]]
    [[ $(stat -c %.9Z same) != "$change" ]]
}

@test "the owner is changed before the mode, so set-id bits survive" {
    [[ $(id -u) == 0 ]] || skip "changing the owner needs root"
    expect_run 0 '' '' "$I" -o nobody -g nogroup -m 6755 src setid
    finish_table
    [[ $(stat -c '%a %U %G' setid) == "6755 nobody nogroup" ]]
}

@test "a refused owner change leaves the fresh copy with mode 0600" {
    local run=()
    if [[ $(id -u) == 0 ]]; then
        chown "$unprivileged_user" "$scratch"
        run=(as_unprivileged)
    fi
    expect_run 1 "install: cannot change ownership of 'copy': Operation not permitted" '' \
        "${run[@]}" "$I" -o root src copy
    finish_table
    [[ $(stat -c '%a' copy) == 600 ]]
}

@test "directory forms join names with one slash and keep a source's trailing slash" {
    expect_run 0 '' "'src' -> 'dir/src'" "$I" -v src dir//
    expect_run 0 '' "'src' -> '/tmp/src-$$'" "$I" -v -T src "/tmp/src-$$"
    rm -f "/tmp/src-$$"
    expect_run 1 "install: cannot stat 'src/': Not a directory" '' "$I" -p -t dir src/
    finish_table
}

@test "-D -t makes the missing target with its parents for the first source" {
    expect_run 0 '' "$I: creating directory 'new'
$I: creating directory 'new/sub'
'src' -> 'new/sub/src'
'other' -> 'new/sub/other'" "$I" -v -D -t new/sub src other
    finish_table
    [[ $(stat -c %a new new/sub) == $'755\n755' ]]
    [[ $(shows new/sub/src new/sub/other) == "new/sub/src 755 alpha
new/sub/other 755 beta" ]]
}

@test "-D -t with a target that cannot be made fails every source with one message" {
    # The target is missing, but its parent is a link to nowhere.
    ln -s nowhere/x blocker
    expect_run 1 "install: cannot create directory 'blocker': File exists" '' \
        "$I" -D -t blocker/sub src other
    finish_table
    [[ ! -e nowhere ]]
}

@test "-D makes the parents of DEST in the one-file form, and none without a slash" {
    expect_run 0 '' "$I: creating directory 'a'
$I: creating directory 'a/b'
'src' -> 'a/b/dest'" "$I" -v -D src a/b/dest
    expect_run 0 '' "'src' -> 'plain'" "$I" -v -D src plain
    expect_run 0 '' "$I: creating directory '$scratch/abs'
'$scratch/src' -> '$scratch/abs/dest'" "$I" -v -D "$scratch/src" "$scratch/abs/dest"
    : >file
    expect_run 1 "install: cannot create directory 'file': Not a directory" '' "$I" -D src file/x/dest
    finish_table
    [[ $(stat -c %a a a/b) == $'755\n755' && -f abs/dest ]]
}

@test "-s with an ignored child-termination signal still waits for strip" {
    (
        trap '' CHLD
        exec $PROGRAM_RUNNER "$I" -s --strip-program=./mystrip src stripped
    )
    [[ $(cat stripped) == "alpha stripped" ]]
}
