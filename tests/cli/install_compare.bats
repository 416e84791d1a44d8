#!/usr/bin/env bats
# -C: a destination that already is what install would make is left alone
# (same inode, same times); any difference in content, type, mode, owner
# or group makes a new copy.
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

# text_file MODE NAME TEXT : a regular file with exactly MODE and TEXT,
# modified long ago.
text_file() {
    printf '%s' "$3" >"$2"
    chmod "$1" "$2"
    touch -d @1200000000 "$2"
}

make_fixture() {
    text_file 644 src alpha
    touch -d @1000000000.25 src
    text_file 755 same alpha
    text_file 644 same644 alpha
    text_file 755 differ alphb
    text_file 755 longer alphaa
    text_file 4755 suid alpha
    text_file 2755 sgid alpha
    text_file 1755 sticky alpha
    ln -s same samelink
    ln -s src srclink
    text_file 644 empty_src ''
    touch -d @1000000000.75 empty_src
    text_file 755 empty_dst ''
    head -c 12289 /dev/zero | tr '\0' 'z' >big_src
    cp big_src big_same
    chmod 755 big_same
    { head -c 12288 /dev/zero | tr '\0' 'z'; printf 'y'; } >big_last
    chmod 755 big_last
    { printf 'y'; head -c 12288 /dev/zero | tr '\0' 'z'; } >big_first
    chmod 755 big_first
    touch -d @1200000000 big_same big_last big_first
    mkdir dir
    text_file 755 dir/src alpha
    text_file 000 noread alpha
}

@test "-C leaves an identical destination alone" {
    row_inode 0 '' '' KEPT '' -C src same
    row_inode 0 '' '' KEPT '' --compare -v src same
    row_inode 0 '' '' KEPT '' -C -m 644 src same644
    row_inode 0 '' '' KEPT '' -C -m u=rw,go=r src same644
    row_inode 0 '' '' KEPT '' -C srclink same
    row_inode 0 '' '' KEPT '' -C empty_src empty_dst
    row_inode 0 '' '' KEPT '' -C big_src big_same
    row_inode 0 '' '' KEPT '' -C -t dir src
    row_inode 0 '' '' KEPT '' -C -g 4294967295 -o 4294967295 src same
    finish_table
}

@test "-C copies when content, type, size or mode differ" {
    row_inode 0 '' "removed 'same644'"$'\n'"'src' -> 'same644'" NEW 'same644 0755 alpha' -C -v src same644
    row_inode 0 '' '' NEW 'same 0644 alpha' -C -m 644 src same
    row_inode 0 '' '' NEW 'differ 0755 alpha' -C src differ
    row_inode 0 '' '' NEW 'longer 0755 alpha' -C src longer
    row_inode 0 '' '' NEW 'big_last 0755 #6caed2f2c323c9f8/12289' -C big_src big_last
    row_inode 0 '' '' NEW 'big_first 0755 #6caed2f2c323c9f8/12289' -C big_src big_first
    row_inode 0 '' '' NEW 'samelink 0755 alpha' -C src samelink
    row_inode 0 '' '' NEW 'suid 0755 alpha' -C src suid
    row_inode 0 '' '' NEW 'sgid 0755 alpha' -C src sgid
    row_inode 0 '' '' NEW 'sticky 0755 alpha' -C src sticky
    row_inode 0 '' '' NEW 'empty_dst 0755 alpha' -C src empty_dst
    row_inode 0 '' '' NEW "empty_dst 0755 ''" -C /dev/null empty_dst
    finish_table
}

@test "-C never skips a source with a set-id or sticky bit" {
    row_inode 0 '' '' NEW 'same 0755 alpha' -C suid same
    row_inode 0 '' '' NEW 'same 0755 alpha' -C sticky same
    finish_table
}

@test "-C with a mode that has special bits warns and always copies" {
    local warning='install: the --compare (-C) option is ignored when you specify a mode with non-permission bits'
    row_inode 0 "$warning" '' NEW 'suid 4755 alpha' -C -m 4755 src suid
    row_inode 0 "$warning" '' NEW 'sgid 2755 alpha' -C -m u=rwx,go=rx,g+s src sgid
    row_inode 0 "$warning" '' NEW 'sticky 1755 alpha' -C -m 1755 src sticky
    finish_table
}

@test "-C -p: a destination left alone still gets the source's times" {
    row_inode 0 '' '' KEPT 'same 0755 alpha m=1000000000.250000000' -C -p src same
    row_inode 0 '' '' NEW 'differ 0755 alpha m=1000000000.250000000' -C -p src differ
    row_inode 0 '' '' KEPT 'empty_dst 0755 '"''"' m=1000000000.750000000' -C -p empty_src empty_dst
    finish_table
}

@test "-C and -s cannot go together" {
    row_inode 1 "install: options --compare (-C) and --strip are mutually exclusive"$'\n'"$hint" '' KEPT '' \
        -C -s src same
    row_inode 1 "install: options --compare (-C) and --strip are mutually exclusive"$'\n'"$hint" '' KEPT '' \
        --strip --compare src same
    finish_table
}

make_owned_fixture() {
    make_fixture
    text_file 755 same_nobody alpha
    chown nobody:nogroup same_nobody
    text_file 755 same_group alpha
    chgrp nogroup same_group
}

@test "-C compares the owner and group with the wanted or the real ones" {
    needs_root "files of other owners"
    fixture=make_owned_fixture
    local nobody nogroup
    nobody=$(id -u nobody) nogroup=$(getent group nogroup | cut -d: -f3)
    row_inode 0 '' '' KEPT '' -C -o nobody -g nogroup src same_nobody
    row_inode 0 '' '' KEPT '' -C -o "$nobody" -g "$nogroup" src same_nobody
    row_inode 0 '' '' KEPT '' -C -g nogroup src same_group
    row_inode 0 '' '' NEW "same 0755 $nobody:0 alpha" -C -o nobody src same
    row_inode 0 '' '' NEW "same 0755 0:$nogroup alpha" -C -g nogroup src same
    row_inode 0 '' '' NEW 'same_nobody 0755 alpha' -C src same_nobody
    row_inode 0 '' '' NEW 'same_group 0755 alpha' -C src same_group
    row_inode 0 '' '' NEW "same_nobody 0755 0:$nogroup alpha" -C -g nogroup src same_nobody
    finish_table
}

@test "-C as an ordinary user compares with that user's ids" {
    run_unprivileged
    row_inode 0 '' '' KEPT '' -C src same
    row_inode 0 '' '' KEPT '' -C -o "$unprivileged_user" src same
    row_inode 0 '' '' NEW 'differ 0755 alpha' -C src differ
    # A destination that cannot be read is never taken as equal.
    row_inode 0 '' '' NEW 'noread 0000 alpha' -C -m 0 src noread
    finish_table
}
