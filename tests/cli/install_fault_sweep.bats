#!/usr/bin/env bats
# install with each of its system calls made to fail in turn, in a few
# scenarios: whatever call fails, install ends in time with status 0 or 1,
# says why when it fails, succeeds only with the result of a clean run,
# and never changes a source, loses a replaced file's content or leaves a
# name behind that a clean run would not.
#
# locale runs: one (it judges what is left on disk; its few messages name files)

load lib/cases
load lib/install_rows
load lib/fault_sweep

setup() {
    needs_tracing
    use_suite_locale
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT TERM
    umask 022
    make_scratch
}

teardown() {
    remove_scratch
}

# source_file NAME TEXT : a file that install only reads, modified long
# ago (with nanoseconds, for -p to carry over).
source_file() {
    printf '%s' "$2" >"$1"
    chmod 644 "$1"
    touch -d '2001-02-03 04:05:06.123456789 UTC' "$1"
}

replaced_fixture() {
    source_file src new
    printf 'old' >dst
}

numbered_fixture() {
    replaced_fixture
    printf 'one' >dst.~1~
    printf 'three' >dst.~3~
}

# A numbered backup makes the next one numbered too; the simple backup
# beside it is an older one that must stay.
once_numbered_fixture() {
    replaced_fixture
    printf 'one' >dst.~1~
    printf 'older' >dst~
}

source_fixture() {
    source_file src data
}

# An identical destination, which -C leaves alone, and one of the same
# size that differs in its last byte.
identical_fixture() {
    source_file src data
    printf 'data' >dst
    chmod 755 dst
}

differing_fixture() {
    source_file src data
    printf 'date' >dst
    chmod 755 dst
}

# An existing top directory of another mode, which -d leaves as it is.
directories_fixture() {
    mkdir a
    chmod 700 a
}

several_fixture() {
    source_file a alpha
    source_file b beta
    source_file c gamma
    mkdir dir
    printf 'old' >dir/b
}

strip_fixture() {
    source_fixture
    printf '#!/bin/sh\nprintf stripped >"$1"\n' >mystrip
    chmod 755 mystrip
}

# A directory that every user may write: install strips the copy in a
# private directory of its own made there. One that cannot be removed in
# the end (its removal fails, or what its name holds cannot be examined
# before) stays, and install says so.
open_strip_fixture() {
    strip_fixture
    mkdir open
    chmod 777 open
}

open_replaced_strip_fixture() {
    open_strip_fixture
    printf 'old' >open/dst
}

# A set-group-id directory every user may write: the private directory
# made there is given its exact mode, and one that cannot be is removed.
team_strip_fixture() {
    strip_fixture
    mkdir team
    chmod 2777 team
}

# A directory of another user's, with an old file of root's in it.
others_strip_fixture() {
    strip_fixture
    mkdir theirs
    printf 'old' >theirs/dst
    chown nobody:nogroup theirs
}

@test "a simple backup, each call failing in turn: the old file is kept" {
    fixture=replaced_fixture sweep_sources=(src) sweep_kept=(dst)
    sweep -v -b src dst
}

@test "a numbered backup over older ones, each call failing in turn: no backup is lost" {
    fixture=numbered_fixture sweep_sources=(src) sweep_kept=(dst dst.~1~ dst.~3~)
    sweep -v --backup=numbered src dst
}

@test "a backup numbered because one exists, each call failing in turn: no backup is lost" {
    # A directory that may not be read is taken to hold no numbered
    # backups: -b then makes a simple backup, which replaces dst~.
    fixture=once_numbered_fixture sweep_sources=(src) sweep_kept=(dst dst~ dst.~1~)
    sweep_documented=('openat:error=EACCES openat(AT_FDCWD, ".",')
    sweep -v -b src dst
}

@test "leading directories made, each call failing in turn" {
    fixture=source_fixture sweep_sources=(src)
    sweep -v -D src a/b/dst
}

@test "an identical destination left alone by -C, each call failing in turn" {
    fixture=identical_fixture sweep_sources=(src)
    sweep -C src dst
}

@test "a differing destination copied by -C, each call failing in turn" {
    fixture=differing_fixture sweep_sources=(src)
    sweep -C src dst
}

@test "directories made with a mode, each call failing in turn" {
    fixture=directories_fixture
    sweep -v -d -m 700 a/b/c
}

@test "directories made with an owner, group and mode, each call failing in turn" {
    needs_root "giving directories away"
    fixture=directories_fixture
    sweep -d -o nobody -g nogroup -m 750 a/b/c
}

@test "several files into a directory, each call failing in turn" {
    fixture=several_fixture sweep_sources=(a b c)
    sweep -m 644 -t dir a b c
}

@test "a copy stripped by a strip program, each call failing in turn" {
    fixture=strip_fixture sweep_sources=(src mystrip)
    sweep -s --strip-program=./mystrip src dst
}

@test "a copy stripped in a private directory, each call failing in turn: none is left behind" {
    fixture=open_strip_fixture sweep_sources=(src mystrip)
    sweep_reported_leftovers='*/.install.*'
    sweep -s --strip-program=./mystrip src open/dst
}

@test "a backup and a copy stripped in a private directory, each call failing in turn" {
    fixture=open_replaced_strip_fixture sweep_sources=(src mystrip) sweep_kept=(open/dst)
    sweep_reported_leftovers='*/.install.*'
    sweep -s -b --strip-program=./mystrip src open/dst
}

@test "a copy stripped in a private directory under a set-group-id directory, each call failing in turn" {
    fixture=team_strip_fixture sweep_sources=(src mystrip)
    sweep_reported_leftovers='*/.install.*'
    sweep -s --strip-program=./mystrip src team/dst
}

@test "a copy stripped in a private directory in another user's directory, each call failing in turn" {
    needs_root "a directory of another user's"
    fixture=others_strip_fixture sweep_sources=(src mystrip) sweep_kept=(theirs/dst)
    sweep_reported_leftovers='*/.install.*'
    sweep -s -b -o root -g root -m 4755 --strip-program=./mystrip src theirs/dst
}

@test "a replaced file given an owner and group, each call failing in turn" {
    needs_root "giving files away"
    fixture=replaced_fixture sweep_sources=(src)
    sweep -o nobody -g nogroup -m 640 src dst
}

@test "a copy keeping the source's times, each call failing in turn" {
    # Times the copy cannot be given are reported ("preserving times for")
    # and do not fail the copy.
    fixture=source_fixture sweep_sources=(src)
    sweep_documented=('utimensat:error=EPERM utimensat(')
    sweep -p src dst
}
