#!/usr/bin/env bats
# File tests on a small fixture: types, sizes, mode bits, links, owners,
# access by the effective ids, and times down to the nanosecond.
#
# locale runs: three

load lib/cases
load lib/test_rows

setup() {
    use_suite_locale
    scratch=$(mktemp -d)
    # Reachable by the unprivileged user of the permission rows.
    chmod 755 "$scratch"
    cd "$scratch"
    printf 'data\n' >file
    : >empty
    mkdir dir
    ln -s file link
    ln -s dir dirlink
    ln -s missing dangling
    ln file hardlink
    mkfifo fifo
    $PROGRAM_RUNNER "$HELPERS_DIR/make_socket" socket
    install_mode 4755 setuid
    install_mode 2755 setgid
    install_mode 0755 program
    install_mode 0444 readonly
    install_mode 0000 unreadable
    mkdir sticky blocked
    chmod 1777 sticky
    printf 'x' >blocked/inner
    chmod 0700 blocked
}

teardown() {
    cd /
    rm -rf "$scratch"
}

# install_mode MODE NAME : a non-empty regular file with exactly MODE.
install_mode() {
    printf 'x' >"$2"
    chmod "$1" "$2"
}

# row_unprivileged STATUS MESSAGE ARGS... : a row run as the ordinary user.
row_unprivileged() {
    local want_status=$1 message=$2
    shift 2
    expect_run "$want_status" "${message:+test: $message}" '' as_unprivileged "$TEST_PROGRAM" "$@"
}

@test "file types follow symbolic links" {
    row 0 '' -f file
    row 1 '' -f dir
    row 0 '' -f link
    row 0 '' -d dir
    row 0 '' -d dirlink
    row 1 '' -d file
    row 0 '' -p fifo
    row 1 '' -p file
    row 0 '' -S socket
    row 1 '' -S fifo
    row 0 '' -c /dev/null
    row 1 '' -c file
    row 1 '' -b /dev/null
    row 1 '' -f missing
    row 1 '' -d missing
    row 0 '' -e file
    row 0 '' -e dir
    row 1 '' -e missing
    row 1 '' -e dangling
    row 1 '' -e ''
    row 1 '' -f file/inner
    finish_table
}

@test "a block device is recognised" {
    local device=$scratch/block
    mknod "$device" b 7 0 2>/dev/null || device=$(find /dev -maxdepth 2 -type b -print -quit)
    [[ -n $device ]] || skip "no block device here and none can be made"
    row 0 '' -b "$device"
    row 1 '' -c "$device"
    row 1 '' -f "$device"
    finish_table
}

@test "symbolic links are seen without following them" {
    row 0 '' -h link
    row 0 '' -L link
    row 0 '' -h dangling
    row 0 '' -L dangling
    row 0 '' -h dirlink
    row 1 '' -h file
    row 1 '' -L hardlink
    row 1 '' -h missing
    finish_table
}

@test "sizes and mode bits" {
    row 0 '' -s file
    row 1 '' -s empty
    row 1 '' -s missing
    row 0 '' -u setuid
    row 1 '' -u setgid
    row 0 '' -g setgid
    row 1 '' -g setuid
    row 0 '' -k sticky
    row 1 '' -k dir
    row 1 '' -u missing
    finish_table
}

@test "owner and group are compared with the effective ids" {
    row 0 '' -O file
    row 0 '' -G file
    row 1 '' -O missing
    row 1 '' -G missing
    [[ $(id -u) == 0 ]] || { finish_table; return; }
    row_unprivileged 1 '' -O file
    row_unprivileged 1 '' -G file
    chown nobody:nogroup empty
    row_unprivileged 0 '' -O empty
    row_unprivileged 0 '' -G empty
    finish_table
}

@test "read, write and search permission as the user running the suite" {
    local root_status=1
    [[ $(id -u) != 0 ]] || root_status=0
    row 0 '' -r file
    row 0 '' -w file
    row 1 '' -x file
    row 0 '' -x program
    row 0 '' -x dir
    row 0 '' -r readonly
    row $root_status '' -w readonly
    row $root_status '' -r unreadable
    row 1 '' -x unreadable
    row 0 '' -r blocked/inner
    row 1 '' -r missing
    row 1 '' -w dir/missing
    finish_table
}

@test "read, write and search permission as an unprivileged user" {
    [[ $(id -u) == 0 ]] || skip "the suite runs unprivileged already"
    row_unprivileged 0 '' -r file
    row_unprivileged 1 '' -w file
    row_unprivileged 1 '' -x file
    row_unprivileged 0 '' -x program
    row_unprivileged 0 '' -x dir
    row_unprivileged 1 '' -w dir
    row_unprivileged 0 '' -w sticky
    row_unprivileged 1 '' -r unreadable
    row_unprivileged 1 '' -x blocked
    row_unprivileged 1 '' -e blocked/inner
    row_unprivileged 1 '' -r blocked/inner
    finish_table
}

@test "the effective ids count, not the real ones" {
    [[ $(id -u) == 0 ]] || skip "changing the real and effective ids apart needs root"
    # Such a process cannot read its own environment, so the sanitizer
    # runtime misses its options and fails the exit on its own.
    [[ $SANITIZED != 1 ]] || skip "the sanitizer runtime fails processes with real and effective ids apart"
    chown nobody:nogroup empty
    local program
    program=$(reachable_program "$TEST_PROGRAM")
    expect_run 0 '' '' setpriv --ruid=0 --euid=nobody --rgid=0 --egid=nogroup --clear-groups \
        -- "$program" -O empty -a -G empty -a '!' -O file -a '!' -G file
    # Readable by its owner nobody alone; the real user is nobody, the
    # effective one another ordinary user.
    install_mode 0400 owned
    chown nobody owned
    expect_run 1 '' '' setpriv --ruid=nobody --euid=1 --rgid=nogroup --egid=nogroup \
        --clear-groups -- "$program" -r owned
    expect_run 0 '' '' setpriv --ruid=1 --euid=nobody --rgid=nogroup --egid=nogroup \
        --clear-groups -- "$program" -r owned
    finish_table
}

# at_time NAME WHICH STAMP : sets the access (-a) or modification (-m) time.
at_time() {
    touch "$2" -d "$3" "$1"
}

# nanoseconds_kept : skips unless this file system keeps nanoseconds.
nanoseconds_kept() {
    at_time probe -m '2020-01-01 00:00:00.123456789'
    [[ $(stat -c %y probe) == *.123456789* ]] || skip "the file system drops nanoseconds"
}

@test "-N: modified after the last access, to the nanosecond" {
    nanoseconds_kept
    at_time modified -a '2020-01-01 00:00:00.100000000'
    at_time modified -m '2020-01-01 00:00:00.200000000'
    at_time accessed -a '2020-01-01 00:00:00.200000000'
    at_time accessed -m '2020-01-01 00:00:00.100000000'
    at_time same -a '2020-01-01 00:00:00.100000000'
    at_time same -m '2020-01-01 00:00:00.100000000'
    at_time later -a '2020-01-01 00:00:00.900000000'
    at_time later -m '2020-01-01 00:00:01.000000000'
    row 0 '' -N modified
    row 1 '' -N accessed
    row 1 '' -N same
    row 0 '' -N later
    row 1 '' -N missing
    finish_table
}

@test "-nt and -ot compare modification times, a missing file being oldest" {
    nanoseconds_kept
    at_time old -m '2000-01-01 00:00:00'
    at_time new -m '2020-01-01 00:00:00'
    at_time early -m '2020-01-01 00:00:00.100000000'
    at_time late -m '2020-01-01 00:00:00.200000000'
    at_time twin -m '2020-01-01 00:00:00.200000000'
    at_time ancient -m '1901-01-01 00:00:00'
    row 0 '' new -nt old
    row 1 '' old -nt new
    row 0 '' old -ot new
    row 0 '' late -nt early
    row 0 '' early -ot late
    row 1 '' late -nt twin
    row 1 '' late -ot twin
    row 0 '' ancient -nt missing
    row 0 '' missing -ot ancient
    row 1 '' missing -nt ancient
    row 1 '' missing -nt missing
    row 1 '' missing -ot missing
    ln -s late late_link
    row 0 '' late_link -nt early
    finish_table
}

@test "-ef: the same device and inode, through links" {
    row 0 '' file -ef hardlink
    row 0 '' file -ef link
    row 0 '' dir -ef dirlink
    row 0 '' dir -ef dir/.
    row 1 '' file -ef empty
    row 1 '' file -ef missing
    row 1 '' missing -ef missing
    row 1 '' dangling -ef dangling
    finish_table
}

@test "file tests combine in expressions and examine every operand" {
    row 0 '' -f file -a -d dir
    row 1 '' -f file -a -d file
    row 0 '' '!' -e missing -a '(' -h link -o -h file ')'
    row 2 "${lq}-q${rq}: unary operator expected" -e file -o -q file
    row 2 "missing argument after ${lq}-f${rq}" -e file -a -f
    finish_table
}
