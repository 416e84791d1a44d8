#!/usr/bin/env bats
# -d: each operand made with its missing parents, the last one given the
# mode, owner and group asked for; existing directories brought to them;
# the verbose lines; and the same from a working directory that cannot be
# saved, where a child process does the work.
#
# locale runs: three

load lib/cases
load lib/install_rows

setup() {
    use_suite_locale
    make_scratch
}

teardown() {
    remove_scratch
}

make_fixture() {
    mkdir existing sgid_dir ro locked
    chmod 700 existing
    chmod 2755 sgid_dir
    printf 'alpha' >src
    printf 'x' >file
    printf 'x' >"it's"
    chmod 644 src file "it's"
    chmod 555 ro
    chmod 000 locked
}

# made NAMES... : the verbose lines for the directories NAMES.
made() {
    local name lines=()
    for name; do
        lines+=("$program: creating directory '$name'")
    done
    local IFS=$'\n'
    printf '%s' "${lines[*]}"
}

@test "-d makes every missing component, the last with the mode asked for" {
    row 0 '' '' 'a/ 0755; a/b/ 0755; a/b/c/ 0755' -d a/b/c
    row 0 '' "$(made a a/b a/b/c)" 'a/ 0755; a/b/ 0755; a/b/c/ 0755' -d -v a/b/c
    row 0 '' '' 'a/ 0755; a/b/ 0700' -d -m 700 a/b
    row 0 '' "$(made a a/b)" 'a/ 0755; a/b/ 0700' -v -d --mode=u=rwx a/b
    row 0 '' '' 'a/ 0111' -d -m a+X a
    row 0 '' '' 'a/ 0555' -d -m a=rX a
    row 0 '' '' 'a/ 1000' -d -m +t a
    row 0 '' '' 'a/ 2755' -d -m 2755 a
    row 0 '' '' 'a/ 0755; b/ 0755' -d a/../b
    row 0 '' "$(made ./x ./x//y/)" 'x/ 0755; x/y/ 0755' -d -v ./x//y/
    row 0 '' "$(made a b)" 'a/ 0755; b/ 0755' -d -v a b
    row 0 '' '' 'existing/a/ 0755' -d existing/a
    finish_table
}

@test "-d on an existing directory sets its mode without a word" {
    row 0 '' '' 'existing/ 0755' -d existing
    row 0 '' '' 'existing/ 0755' -d -v existing
    row 0 '' '' '' -d -m 700 existing
    row 0 '' '' 'existing/ 0750' -d -m 750 existing/
    # The set-group-id bit of a directory stays unless the mode names it.
    row 0 '' '' 'sgid_dir/ 0755' -d sgid_dir
    row 0 '' '' '' -d -m 755 sgid_dir
    row 0 '' '' '' -d -m u=rwx,go=rx sgid_dir
    row 0 '' '' 'sgid_dir/ 0755' -d -m 00755 sgid_dir
    row 0 '' '' 'sgid_dir/ 0755' -d -m g-s sgid_dir
    row 0 '' '' '' -d -m 2755 sgid_dir
    finish_table
}

@test "a directory made inside a set-group-id one keeps the bit only where the mode leaves it" {
    row 0 '' '' 'sgid_dir/x/ 0755' -d sgid_dir/x
    row 0 '' '' 'sgid_dir/x/ 2755' -d -m 755 sgid_dir/x
    row 0 '' '' 'sgid_dir/x/ 0755' -d -m 00755 sgid_dir/x
    # Parents made on the way are not fixed up: they inherit the bit.
    row 0 '' '' 'sgid_dir/a/ 2755; sgid_dir/a/b/ 0755' -d sgid_dir/a/b
    row 0 '' '' 'sgid_dir/a/ 2755; sgid_dir/a/new 0755 alpha' -D src sgid_dir/a/new
    row 0 '' '' 'sgid_dir/x/ 6000' -d -m +s sgid_dir/x
    finish_table
}

@test "-d reports each operand that cannot be made and goes on" {
    row 1 "install: cannot create directory ${lq}file${rq}: File exists" '' '' -d file
    row 1 "install: cannot create directory ${lq}file${rq}: Not a directory" '' '' -d file/sub
    row 1 "install: cannot create directory ${lq}file${rq}: File exists" '' 'a/ 0755; b/ 0755' -d a file b
    row 1 "install: cannot create directory ${lq}src${rq}: Not a directory" '' '' -d src/x/
    row 1 "install: cannot create directory $(by_locale "'it\\'s'" "‘it's’" "'it\\'s'"): File exists" '' '' -d "it's"
    finish_table
}

@test "directory messages quote with apostrophes in the C locale" {
    export LC_ALL=C
    row 1 "install: cannot create directory 'file': File exists" '' '' -d file
    row 1 "install: cannot create directory 'it\\'s': File exists" '' '' -d "it's"
    finish_table
}

@test "-d with absolute and relative operands comes back between them" {
    run_captured "$program" -d "$scratch/abs/x" rel/y "$scratch/abs2" rel2
    [[ $status == 0 && -z $err && -z $out ]]
    [[ -d abs/x && -d rel/y && -d abs2 && -d rel2 ]]
    [[ ! -e rel/y/rel2 && ! -e abs/x/rel/y ]]
}

@test "-d -o and -g give away the last directory only" {
    needs_root "giving directories away"
    local nobody nogroup
    nobody=$(id -u nobody) nogroup=$(getent group nogroup | cut -d: -f3)
    row 0 '' '' "a/ 0755; a/b/ 0755 $nobody:$nogroup" -d -o nobody -g nogroup a/b
    row 0 '' '' "a/ 0755 $nobody:0" -d --owner="$nobody" a
    row 0 '' '' "a/ 2770 0:$nogroup" -d -g nogroup -m 2770 a
    row 0 '' '' "existing/ 0755 $nobody:0" -d -o nobody existing
    row 0 '' '' "existing/ 0700 $nobody:0" -d -o nobody -m 700 existing
    row 1 "install: invalid user 'nosuchuser'" '' '' -d -o nosuchuser a
    finish_table
}

# protect_fixture : after the fixture was handed to the ordinary user,
# one directory stays root's.
protect_fixture() {
    mkdir rootdir
    chmod 755 rootdir
}

@test "-d as an ordinary user: refused owners, unwritable and unsearchable parents" {
    run_unprivileged
    local eperm="Operation not permitted" eacces="Permission denied"
    row 1 "install: cannot create directory ${lq}ro/x${rq}: $eacces" '' '' -d ro/x
    row 1 "install: cannot create directory ${lq}locked${rq}: $eacces" '' '' -d locked/x
    row 1 "install: cannot create directory ${lq}ro/x${rq}: $eacces" '' '' -d ro/x/y
    row 1 "install: cannot change owner and permissions of ${lq}x${rq}: $eperm" '' 'x/ 0700' -d -o root x
    row 1 "install: cannot change owner and permissions of ${lq}x${rq}: $eperm" '' 'x/ 0700' -d -g root -m 775 x
    row 1 "install: cannot change owner and permissions of ${lq}existing${rq}: $eperm" '' '' -d -o root existing
    row 0 '' '' 'x/ 0755' -d -o "$unprivileged_user" x
    if [[ $(id -u) == 0 ]]; then
        row 1 "install: cannot change permissions of ${lq}rootdir${rq}: $eperm" '' '' -d -m 700 rootdir
        row 1 "install: cannot create directory ${lq}rootdir/x${rq}: $eacces" '' '' -d rootdir/x
    fi
    finish_table
}

@test "from a working directory that cannot be saved, a child process does the work" {
    run_unprivileged
    row_directory_mode=0311
    row 0 '' '' 'a/ 0755; a/x/ 0755; b/ 0755; b/y/ 0755' -d a/x b/y
    row 0 '' '' 'a/ 0755; a/b/ 0700; c/ 0700; d/ 0700' -d -m 700 a/b c d
    row 1 "install: cannot create directory ${lq}file${rq}: Not a directory" '' \
        'a/ 0755; a/x/ 0755; b/ 0755; b/z/ 0755' -d a/x file/y b/z
    row 1 "install: cannot create directory ${lq}file${rq}: Not a directory" '' \
        'a/ 0755; a/x/ 0755' -d a/x file/y
    row 0 '' '' 'a/ 0755; a/b/ 0755; a/b/dest 0755 alpha' -D src a/b/dest
    row 0 '' '' 'n/ 0755; n/d/ 0755; n/d/file 0755 x; n/d/src 0755 alpha' -D -t n/d src file
    finish_table
}

@test "the child's verbose lines are not lost" {
    run_unprivileged
    row_directory_mode=0311
    row 0 '' "$(made a a/x b b/y)" 'a/ 0755; a/x/ 0755; b/ 0755; b/y/ 0755' -d -v a/x b/y
    finish_table
}
