#!/usr/bin/env bats
# Installing files: the destination forms, modes, owners, times, the
# verbose and debug lines, backups, and the refusals that keep data safe.
# Every row compares the whole tree afterwards (see lib/install_rows).
#
# locale runs: three

load lib/cases
load lib/install_rows

setup() {
    use_suite_locale
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT
    make_scratch
}

teardown() {
    remove_scratch
}

# texts NAME TEXT... : regular files with these names and contents.
texts() {
    while (($#)); do
        printf '%s' "$2" >"$1"
        shift 2
    done
}

make_fixture() {
    mkdir dir sub ro locked
    texts src alpha exe beta empty '' sub/src gamma dest old num n0 num.~1~ n1 num.~3~ n3 \
        nines n nines.~99~ n99 old o old~ o~ ro/file r unreadable secret
    chmod 644 src sub/src dest num num.~1~ num.~3~ nines nines.~99~ old old~ ro/file
    chmod 755 exe
    chmod 555 ro
    chmod 000 locked unreadable
    touch -d @1000000000.123456789 src
    touch -d @1100000000.5 dest
    ln dest dest_hard
    ln -s src link
    ln -s missing dangling
    ln -s dir dirlink
    texts "it's" q 'a b' s 'x$y' d
}

@test "one file to a destination name gets mode 0755 and the source's bytes" {
    row 0 '' '' 'new 0755 alpha' src new
    row 0 '' '' 'new 0755 beta' exe new
    row 0 '' '' 'new 0755 alpha' link new
    row 0 '' "'src' -> 'new'" 'new 0755 alpha' -v src new
    row 0 '' "'src' -> 'new'" 'new 0755 alpha' --verbose src new
    row 0 '' '' "new 0755 ''" empty new
    row 0 '' '' "new 0755 ''" /dev/null new
    row 0 '' '' '-x 0755 alpha' -- src -x
    finish_table
}

@test "-m sets the mode, numeric or symbolic, special bits included" {
    local pair
    for pair in 644:0644 0644:0644 00755:0755 4755:4755 04755:4755 7777:7777 0:0000 \
        u=rw,go=r:0644 a=rX:0444 u=rwx,go=rx:0755 +t:1000 g+s:2000 u+s:4000 u=rw,g=u:0660 \
        =:0000 u=rw+x:0700 +755:0755 go-w:0000 o=:0000 a+X:0000 u=rwx,g=u,o=g:0777 \
        ug=rw,o=r:0664 a=rwx,g-w,o-wx:0754 =644:0644 +s:6000 u=rwx,o=u:0707 u=rw,go=u,u-w:0466; do
        row 0 '' '' "new ${pair#*:} alpha" -m "${pair%:*}" src new
    done
    row 0 '' '' 'new 0600 beta' --mode=600 exe new
    finish_table
}

@test "an existing destination is replaced by a new file, never written in place" {
    row 0 '' '' 'dest 0755 alpha' src dest
    row 0 '' "removed 'dest'"$'\n'"'src' -> 'dest'" 'dest 0755 alpha' -v src dest
    # The destination's other hard link keeps the old bytes; a symbolic
    # link at the destination is replaced, its target left alone.
    row 0 '' "removed 'link'"$'\n'"'exe' -> 'link'" 'link 0755 beta' -v exe link
    row 0 '' "removed 'dangling'"$'\n'"'src' -> 'dangling'" 'dangling 0755 alpha' -v src dangling
    row 0 '' '' 'dest 0644 old' -m 644 dest_hard dest
    row 0 '' '' 'dest_hard 0755 old' dest dest_hard
    finish_table
}

@test "files go into a directory under their last name" {
    row 0 '' "'src' -> 'dir/src'" 'dir/src 0755 alpha' -v src dir
    row 0 '' "'src' -> 'dir/src'" 'dir/src 0755 alpha' -v src dir/
    row 0 '' "'src' -> 'dir/src'" 'dir/src 0755 alpha' -v src dir//
    row 0 '' "'sub/src' -> 'dir/src'" 'dir/src 0755 gamma' -v sub/src dir
    row 0 '' "'src' -> 'dir/src'"$'\n'"'exe' -> 'dir/exe'" 'dir/exe 0755 beta; dir/src 0755 alpha' \
        -v src exe dir
    row 0 '' "'src' -> 'dir/src'"$'\n'"'exe' -> 'dir/exe'" 'dir/exe 0755 beta; dir/src 0755 alpha' \
        -v -t dir src exe
    row 0 '' "removed 'sub/src'"$'\n'"'src' -> 'sub/src'" 'sub/src 0755 alpha' -v -t sub src
    row 0 '' "'src' -> 'dirlink/src'" 'dir/src 0755 alpha' -v src dirlink
    row 0 '' "\"it's\" -> \"dir/it's\""$'\n'"'a b' -> 'dir/a b'"$'\n'"'x\$y' -> 'dir/x\$y'" \
        "dir/a b 0755 s; dir/it's 0755 q; dir/x\$y 0755 d" -v "it's" 'a b' 'x$y' dir
    row 0 '' '' 'dir/src 0640 alpha' -m 640 -t dir src
    finish_table
}

@test "-T treats the destination as a file, even a directory" {
    row 0 '' '' 'new 0755 alpha' -T src new
    row 1 "install: cannot overwrite directory 'dir' with non-directory 'src'" '' '' -T src dir
    row 1 "install: cannot create regular file 'dir': Is a directory" '' '' -T -b src dir
    # A symbolic link is not followed: it is the file replaced.
    row 0 '' "removed 'dirlink'"$'\n'"'src' -> 'dirlink'" 'dirlink 0755 alpha' -v -T src dirlink
    row 1 "install: extra operand 'dir'"$'\n'"$hint" '' '' -T src exe dir
    finish_table
}

@test "a source that is missing, a directory or unreadable fails that operand only" {
    row 1 "install: cannot stat 'missing': No such file or directory" '' '' missing new
    row 1 "install: cannot stat 'dangling': No such file or directory" '' '' dangling new
    row 1 "install: cannot stat 'src/': Not a directory" '' '' src/ new
    row 1 "install: omitting directory 'dir'" '' '' dir new
    row 1 "install: omitting directory 'sub'" '' 'dir/src 0755 alpha' -t dir sub src
    row 1 "install: omitting directory 'sub/'" '' '' -t dir sub/
    row 1 "install: cannot stat 'missing': No such file or directory" '' \
        'dir/exe 0755 beta; dir/src 0755 alpha' src missing exe dir
    finish_table
}

@test "a destination that cannot be made fails with the system's reason" {
    row 1 "install: cannot create regular file 'nodir/new': No such file or directory" '' '' src nodir/new
    row 1 "install: cannot create regular file 'new/': Not a directory" '' '' src new/
    row 1 "install: cannot stat 'dest/': Not a directory" '' '' src dest/
    finish_table
}

@test "a file is never installed over itself" {
    row 1 "install: 'src' and 'src' are the same file" '' '' src src
    row 1 "install: 'src' and './src' are the same file" '' '' src ./src
    row 1 "install: 'src' and 'src' are the same file" '' '' -b src src
    row 1 "install: 'sub/src' and 'sub/src' are the same file" '' '' sub/src sub
    row 1 "install: 'link' and 'src' are the same file" '' '' link src
    row 1 "install: 'link' and 'src' are the same file" '' '' -b link src
    row 1 "install: 'src' and './src' are the same file" '' '' --backup=numbered src .
    # A second hard link is a destination of its own.
    row 0 '' "removed 'dest_hard'"$'\n'"'dest' -> 'dest_hard'" 'dest_hard 0755 old' -v dest dest_hard
    row 0 '' "'dest' -> 'dest_hard' (backup: 'dest_hard~')" \
        'dest_hard 0755 old; dest_hard~ 0644 old m=1100000000.500000000' -v -b dest dest_hard
    finish_table
}

@test "a name made in this run is not overwritten by a later operand" {
    row 1 "install: will not overwrite just-created 'dir/src' with 'sub/src'" '' \
        'dir/src 0755 alpha' src sub/src dir
    row 1 "install: will not overwrite just-created 'dir/src' with 'src'" '' \
        'dir/src 0755 alpha' -t dir src src
    row 1 "install: will not overwrite just-created 'dir/src' with 'sub/src'" '' \
        'dir/src 0755 alpha' -b src sub/src dir
    row 0 '' "'src' -> 'dir/src'"$'\n'"'sub/src' -> 'dir/src' (backup: 'dir/src.~1~')" \
        'dir/src 0755 gamma; dir/src.~1~ 0755 alpha' -v --backup=numbered src sub/src dir
    # The one-file form keeps no such record.
    row 0 '' '' 'new 0755 alpha' src new
    finish_table
}

@test "simple backups take the suffix from -S, then SIMPLE_BACKUP_SUFFIX, then ~" {
    local old='dest~ 0644 old m=1100000000.500000000'
    row 0 '' "'src' -> 'dest' (backup: 'dest~')" "dest 0755 alpha; $old" -v -b src dest
    row 0 '' '' "dest 0755 alpha; $old" --backup src dest
    row 0 '' '' 'new 0755 alpha' -b src new
    row 0 '' "'src' -> 'dest' (backup: 'dest.orig')" \
        'dest 0755 alpha; dest.orig 0644 old m=1100000000.500000000' -v -S .orig src dest
    row 0 '' '' 'dest 0755 alpha; dest.orig 0644 old m=1100000000.500000000' \
        --suffix=.orig --backup=simple src dest
    SIMPLE_BACKUP_SUFFIX=.bak row 0 '' '' 'dest 0755 alpha; dest.bak 0644 old m=1100000000.500000000' \
        -b src dest
    SIMPLE_BACKUP_SUFFIX=.bak row 0 '' '' 'dest 0755 alpha; dest.orig 0644 old m=1100000000.500000000' \
        -b -S .orig src dest
    SIMPLE_BACKUP_SUFFIX=.bak row 0 '' '' "dest 0755 alpha; $old" -S '' src dest
    SIMPLE_BACKUP_SUFFIX=a/b row 0 '' '' "dest 0755 alpha; $old" -b src dest
    SIMPLE_BACKUP_SUFFIX=/x row 0 '' '' "dest 0755 alpha; $old" -b src dest
    SIMPLE_BACKUP_SUFFIX=.bak row 0 '' '' 'dest 0755 alpha' src dest
    row 0 '' '' 'dest 0755 alpha' --backup=none -S .orig src dest
    # An existing simple backup is replaced.
    row 0 '' "'src' -> 'old' (backup: 'old~')" 'old 0755 alpha; old~ 0644 o' -v -b src old
    row 0 '' "'src' -> 'sub/src' (backup: 'sub/src~')" 'sub/src 0755 alpha; sub/src~ 0644 gamma' \
        -v -b src sub
    finish_table
}

@test "numbered backups count up from the highest number present" {
    row 0 '' "'src' -> 'dest' (backup: 'dest.~1~')" \
        'dest 0755 alpha; dest.~1~ 0644 old m=1100000000.500000000' -v --backup=numbered src dest
    row 0 '' '' 'num 0755 alpha; num.~4~ 0644 n0' --backup=numbered src num
    row 0 '' '' 'num 0755 alpha; num.~4~ 0644 n0' --backup=existing src num
    row 0 '' '' 'num 0755 alpha; num.~4~ 0644 n0' -b src num
    row 0 '' '' 'num 0755 alpha; num~ 0644 n0' --backup=simple src num
    row 0 '' '' 'nines 0755 alpha; nines.~100~ 0644 n' --backup=t src nines
    VERSION_CONTROL=t row 0 '' '' 'dest 0755 alpha; dest.~1~ 0644 old m=1100000000.500000000' \
        -b src dest
    finish_table
}

@test "a backup that would destroy the source is refused" {
    row 1 "install: backing up 'old' might destroy source;  'old~' not copied" '' '' -b old~ old
    row 1 "install: backing up 'old' might destroy source;  'old~' not copied" '' '' \
        --backup=simple old~ old
    row 0 '' '' 'old 0755 o~; old.~1~ 0644 o' --backup=numbered old~ old
    row 0 '' '' 'old 0755 o~' old~ old
    finish_table
}

@test "-p gives the copy the source's times to the nanosecond" {
    row 0 '' '' 'new 0755 alpha m=1000000000.123456789' -p src new
    row 0 '' '' 'new 0755 alpha m=1000000000.123456789' --preserve-timestamps link new
    row 0 '' '' 'dir/src 0755 alpha m=1000000000.123456789' -p -t dir src
    row 0 '' '' 'dest 0755 alpha m=1000000000.123456789' -p src dest
    row 0 '' '' 'new 0755 old m=1100000000.500000000' -p dest new
    finish_table
    enter_fresh_fixture
    touch -a -d @1000000100.987654321 src
    run_captured "$program" -p src new
    [[ $status == 0 && $(stat -c '%.9X %.9Y' new) == '1000000100.987654321 1000000000.123456789' ]]
    # A source that is not a regular file gets its times set afterwards.
    run_captured "$program" -p /dev/null null
    [[ $status == 0 && $(stat -c %.9Y null) == "$(stat -c %.9Y /dev/null)" ]]
}

@test "-D makes the missing leading directories of the destination" {
    row 0 '' '' 'a/ 0755; a/b/ 0755; a/b/new 0755 alpha' -D src a/b/new
    row 0 '' "$program: creating directory 'a'"$'\n'"$program: creating directory 'a/b'"$'\n'"'src' -> 'a/b/new'" \
        'a/ 0755; a/b/ 0755; a/b/new 0755 alpha' -D -v src a/b/new
    row 0 '' '' 'new 0755 alpha' -D src new
    row 0 '' '' 'dir/new 0755 alpha' -D src dir/new
    row 0 '' "$program: creating directory 'dir/a'"$'\n'"'src' -> 'dir/a/new'" \
        'dir/a/ 0755; dir/a/new 0755 alpha' -D -v src dir/a/new
    row 0 '' '' 'a/ 0755; a/new 0700 alpha' -D -m 700 src a/new
    row 0 '' '' 'dir/src 0755 alpha' -D -t dir src
    row 0 '' '' 'dir/src 0755 alpha' -D src dir
    row 1 "install: cannot create directory 'dest': Not a directory" '' '' -D src dest/new
    row 1 "install: cannot create regular file 'newdir/': Not a directory" '' '' -D src newdir/
    row 0 '' '' 'a/ 0755; a/b 0755 alpha' -D -T src a/b
    finish_table
}

@test "-D with absolute names finds the source again afterwards" {
    enter_fresh_fixture
    expect_run 0 '' '' "$program" -D src "$scratch/far/away/new"
    expect_run 0 '' '' "$program" -D "$PWD/exe" "$scratch/other/place/new"
    expect_run 0 '' '' "$program" -D "$PWD/exe" sub/a/new
    finish_table
    [[ $(cat "$scratch/far/away/new") == alpha && $(cat "$scratch/other/place/new") == beta ]]
    [[ $(cat sub/a/new) == beta ]]
}

@test "-D -t makes a missing target directory with the first file" {
    row 0 '' '' 'new/ 0755; new/sub/ 0755; new/sub/exe 0755 beta; new/sub/src 0755 alpha' \
        -D -t new/sub src exe
    row 0 '' "$program: creating directory 'new'"$'\n'"$program: creating directory 'new/sub'"$'\n'"'src' -> 'new/sub/src'"$'\n'"'exe' -> 'new/sub/exe'" \
        'new/ 0755; new/sub/ 0755; new/sub/exe 0755 beta; new/sub/src 0755 alpha' \
        -D -v -t new/sub src exe
    row 0 '' '' 'new/ 0755; new/src 0640 alpha' -D -m 640 -t new src
    # One message, although both operands fail.
    row 1 "install: cannot create directory 'dangling': File exists" '' '' -D -t dangling/sub src exe
    row 1 "install: cannot stat 'missing': No such file or directory" '' \
        'new/ 0755; new/src 0755 alpha' -D -t new missing src
    finish_table
}

# no_clone_here : skips unless this file system is one that cannot share
# storage between files, where the debug line's words are fixed.
no_clone_here() {
    case $(stat -f -c %T .) in
    ext2/ext3 | tmpfs) ;;
    *) skip "the file system here may clone files" ;;
    esac
}

@test "--debug tells how each file was copied, after its verbose line" {
    no_clone_here
    local method='copy offload: unsupported, reflink: unsupported, sparse detection: no'
    row 0 '' "'src' -> 'new'"$'\n'"$method" 'new 0755 alpha' --debug src new
    row 0 '' "'src' -> 'new'"$'\n'"$method" 'new 0755 alpha' --debug -v src new
    row 0 '' "removed 'dest'"$'\n'"'src' -> 'dest'"$'\n'"$method" 'dest 0755 alpha' --debug src dest
    row 0 '' "'src' -> 'dest' (backup: 'dest~')"$'\n'"$method" \
        'dest 0755 alpha; dest~ 0644 old m=1100000000.500000000' --debug -b src dest
    row 0 '' "'empty' -> 'new'"$'\n'"$method" "new 0755 ''" --debug empty new
    row 0 '' "'/dev/null' -> 'new'"$'\n'"$method" "new 0755 ''" --debug /dev/null new
    row 0 '' "'src' -> 'dir/src'"$'\n'"$method"$'\n'"'exe' -> 'dir/exe'"$'\n'"$method" \
        'dir/exe 0755 beta; dir/src 0755 alpha' --debug src exe dir
    finish_table
}

make_sparse_fixture() {
    printf 'x' >data_then_hole
    truncate -s 4M data_then_hole
    truncate -s 4M only_hole
    truncate -s 2M hole_then_data
    printf 'y' >>hole_then_data
}

@test "--debug and sparse files: holes stay holes" {
    no_clone_here
    fixture=make_sparse_fixture
    enter_fresh_fixture
    [[ $(stat -c %b data_then_hole) -lt 1024 ]] || skip "the file system does not keep holes"
    cd "$scratch"
    row 0 '' "'data_then_hole' -> 'new'"$'\n''copy offload: unsupported, reflink: unsupported, sparse detection: SEEK_HOLE' \
        'new 0755 #dc2d185295ee6baf/4194304' --debug data_then_hole new
    row 0 '' "'only_hole' -> 'new'"$'\n''copy offload: unknown, reflink: unsupported, sparse detection: SEEK_HOLE' \
        'new 0755 #bb9f8df61474d25e/4194304' --debug only_hole new
    row 0 '' "'hole_then_data' -> 'new'"$'\n''copy offload: unsupported, reflink: unsupported, sparse detection: SEEK_HOLE' \
        'new 0755 #94b38c3b6ea392c3/2097153' --debug hole_then_data new
    finish_table
    enter_fresh_fixture
    run_captured "$program" data_then_hole a
    run_captured "$program" only_hole b
    run_captured "$program" hole_then_data c
    [[ $(stat -c %b a) -lt 1024 && $(stat -c %b b) -lt 64 && $(stat -c %b c) -lt 1024 ]]
}

make_large_fixture() {
    seq 1 500000 >large
    head -c 300000 large >medium
}

@test "files larger than one transfer buffer arrive whole" {
    fixture=make_large_fixture
    enter_fresh_fixture
    local large medium
    show_content large "$(stat -c %s large)" && large=$content
    show_content medium "$(stat -c %s medium)" && medium=$content
    cd "$scratch"
    row 0 '' '' "new 0755 $large" large new
    row 0 '' '' "new 0755 $medium" medium new
    row 0 '' '' "large 0755 $medium" medium large
    finish_table
}

@test "-o and -g set numeric or named owners and groups, before the mode" {
    needs_root "giving files away"
    local nobody nogroup
    nobody=$(id -u nobody) nogroup=$(getent group nogroup | cut -d: -f3)
    row 0 '' '' "new 0755 $nobody:$nogroup alpha" -o nobody -g nogroup src new
    row 0 '' '' "new 0755 $nobody:0 alpha" --owner=nobody src new
    row 0 '' '' "new 0755 0:$nogroup alpha" --group=nogroup src new
    row 0 '' '' 'new 0755 16:0 alpha' -o 0x10 src new
    row 0 '' '' 'new 0755 8:0 alpha' -o 010 src new
    row 0 '' '' 'new 0755 7:0 alpha' -o ' +7' src new
    row 0 '' '' 'new 0755 0:4321 alpha' -g 4321 src new
    row 0 '' '' 'new 0755 4294967294:0 alpha' -o 4294967294 src new
    # Changing the owner clears the set-id bits; the mode comes after it.
    row 0 '' '' "new 4755 $nobody:0 alpha" -o nobody -m 4755 src new
    row 0 '' '' "new 2755 0:$nogroup alpha" -g nogroup -m 2755 src new
    row 0 '' '' "dir/exe 0755 $nobody:0 beta; dir/src 0755 $nobody:0 alpha" -o nobody -t dir src exe
    row 0 '' '' "link 0755 $nobody:0 alpha" -o nobody src link
    finish_table
}

@test "as an ordinary user: refused owner changes and unwritable places" {
    run_unprivileged
    local eperm="Operation not permitted" eacces="Permission denied"
    row 1 "install: cannot change ownership of 'new': $eperm" '' 'new 0600 alpha' -o root src new
    row 1 "install: cannot change ownership of 'new': $eperm" '' 'new 0600 alpha' -g root src new
    row 1 "install: cannot change ownership of 'dir/src': $eperm" '' 'dir/src 0600 alpha' -o 0 -t dir src
    row 0 '' '' 'new 0755 alpha' -o "$unprivileged_user" src new
    row 1 "install: cannot create regular file 'ro/new': $eacces" '' '' src ro/new
    row 1 "install: cannot create regular file 'ro/src': $eacces" '' '' -t ro src
    row 1 "install: cannot remove 'ro/file': $eacces" '' '' src ro/file
    row 1 "install: cannot backup 'ro/file': $eacces" '' '' -b src ro/file
    row 1 "install: cannot open 'unreadable' for reading: $eacces" '' '' unreadable new
    # The source is opened before the destination is touched: nothing is
    # backed up, removed or announced for a source that cannot be read,
    # and no method line follows a source that never opened.
    row 1 "install: cannot open 'unreadable' for reading: $eacces" '' '' -v -b unreadable dest
    row 1 "install: cannot open 'unreadable' for reading: $eacces" '' '' --debug unreadable new
    row 1 "install: cannot stat 'locked/x': $eacces" '' '' locked/x new
    row 1 "install: cannot create directory 'ro/a': $eacces" '' '' -D src ro/a/new
    row 1 "install: cannot create directory 'locked': $eacces" '' '' -D src locked/a/new
    finish_table
}

make_long_names_fixture() {
    texts src alpha
    local name
    for name in "$(printf 'a%.0s' {1..251})" "$(printf 'b%.0s' {1..252})" "$(printf 'c%.0s' {1..255})"; do
        texts "$name" x
        chmod 644 "$name"
    done
}

@test "a numbered backup name too long for the directory is cut to end in ~" {
    fixture=make_long_names_fixture
    local a b c
    a=$(printf 'a%.0s' {1..251}) b=$(printf 'b%.0s' {1..252}) c=$(printf 'c%.0s' {1..255})
    row 0 '' '' "$a 0755 alpha; $a.~1~ 0644 x" --backup=numbered src "$a"
    row 0 '' '' "$b 0755 alpha; $b~ 0644 x" --backup=numbered src "$b"
    row 0 '' '' "$c 0755 alpha; ${c:0:253}~ 0644 x" --backup=numbered src "$c"
    # Simple backup names are not cut.
    row 1 "install: cannot backup '$c': File name too long" '' '' -b --backup=simple src "$c"
    finish_table
}

# Two names of 255 bytes that share their first 253, under which d holds
# old files and the sources of the same names are in new/; the first
# name's shortened backup is there already for the names at the top.
make_shared_beginning_fixture() {
    local shared first second
    shared=$(printf 's%.0s' {1..253}) first=${shared}11 second=${shared}22
    mkdir d new
    texts "$first" one "$second" two "$shared~" older d/"$first" one d/"$second" two \
        new/"$first" ONE new/"$second" TWO
    chmod 644 "$first" "$second" "$shared~" d/* new/*
}

@test "a shortened backup name never replaces another file: the second operand fails, naming it" {
    fixture=make_shared_beginning_fixture
    local shared first second
    shared=$(printf 's%.0s' {1..253}) first=${shared}11 second=${shared}22
    row 1 "install: cannot backup '$second' to '$shared~': File exists" '' '' -b new/"$second" "$second"
    row 1 "install: cannot backup 'd/$second' to 'd/$shared~': File exists" \
        "'new/$first' -> 'd/$first' (backup: 'd/$shared~')" \
        "d/$first 0755 ONE; d/$shared~ 0644 one" -v -b new/"$first" new/"$second" d
    row 1 "install: cannot backup 'd/$second' to 'd/$shared~': File exists" '' \
        "d/$first 0755 ONE; d/$shared~ 0644 one" --backup=numbered new/"$first" new/"$second" d
    finish_table
}

make_unlistable_fixture() {
    texts src alpha
    mkdir unlistable
    texts unlistable/f f unlistable/f.~1~ f1
    chmod 644 src unlistable/f unlistable/f.~1~
    chmod 300 unlistable
}

@test "numbered backups in a directory that cannot be listed: no endless retry" {
    needs_root "listing the directory that its user cannot read"
    fixture=make_unlistable_fixture
    run_unprivileged
    row_wrapper=(with_time_limit)
    # The first number is taken already and no scan can find a free one.
    row 1 "install: cannot backup 'unlistable/f': File exists" '' '' --backup=numbered src unlistable/f
    row 0 '' '' 'unlistable/f 0755 alpha; unlistable/f~ 0644 f' --backup=existing src unlistable/f
    finish_table
}

# verbose_to_full_device : install -v with its standard output on a full device.
verbose_to_full_device() {
    "$program" -v src new >/dev/full
}

@test "a verbose line that cannot be written fails the run, the file is installed" {
    enter_fresh_fixture
    expect_run 1 'install: write error: No space left on device' '' verbose_to_full_device
    finish_table
    [[ $(cat new) == alpha ]]
}

@test "file names in messages are quoted the same in every locale, bytes escaped as needed" {
    row 1 "install: cannot stat 'a'\$'\\n''b': No such file or directory" '' '' $'a\nb' new
    row 1 "install: cannot stat 'tab'\$'\\t': No such file or directory" '' '' $'tab\t' new
    row 1 "install: cannot stat $(by_locale "'caf'\$'\\303\\251'" "'café'" "'caf'\$'\\303\\251'"): No such file or directory" '' '' café new
    LC_ALL=C row 1 "install: cannot stat 'caf'\$'\\303\\251': No such file or directory" '' '' café new
    LC_ALL=C row 1 "install: cannot stat \"it's/x\": Not a directory" '' '' "it's/x" new
    LC_ALL=C row 0 '' "\"it's\" -> \"dir/it's\"" "dir/it's 0755 q" -v "it's" dir
    finish_table
}
