#!/usr/bin/env bats
# install as the install step of real projects: Debian source packages whose
# hand-written Makefiles call install with -p, -m, -d, -D and several files
# into one directory. Each project is built as it comes, then its install
# target runs under make -j with our program given through the Makefile's
# own variables, twice into the same staging tree (the second run replaces
# every file), and the tree is compared with what the Makefile asks for:
# every entry, its mode, its bytes against the built file, and its times.
# The install target runs under make -j with nothing left to build: each
# project is built completely first, and a run that builds anything fails,
# so no compiler ever reads a file a parallel recipe is rewriting.
#
# Nothing may reach another install program: a tripwire named install comes
# first on PATH and fails the run when called, and make's echo of every
# command must name no install program but ours.
#
# The source packages come once from the package archive into
# ${XDG_CACHE_HOME:-$HOME/.cache}/drovik-clients and are reused from there.
#
# locale runs: one (it judges what is left on disk; its few messages name files)

load lib/cases
load lib/installed_tree

setup() {
    use_suite_locale
    for tool in make cc dpkg-source gzip flock; do
        command -v "$tool" >/dev/null || skip_or_fail "$tool is not installed"
    done
    work=$BATS_TEST_TMPDIR
    installer=${PROGRAM_RUNNER:+$PROGRAM_RUNNER }$INSTALL_PROGRAM
    tripwire=$work/tripwire
    mkdir "$tripwire"
    printf '#!/bin/sh\nprintf "%%s\\n" "install $*" >>"%s/calls"\nexit 97\n' "$tripwire" >"$tripwire/install"
    chmod 755 "$tripwire/install"
    new_marker=$work/installation-start
    rewritten=()
}

# unpack PACKAGE DPKG-SOURCE-OPTION... : the package's source tree in
# $work/PACKAGE, from the cache; skips (fails under CI) when the archive
# cannot be reached.
unpack() {
    local cache=${XDG_CACHE_HOME:-$HOME/.cache}/drovik-clients dsc status=0
    dsc=$("$SOURCE_DIR/tests/scripts/fetch_debian_sources.sh" "$cache" "$1" 2>"$work/fetch.err") || status=$?
    if ((status == 2)); then
        skip_or_fail "source package $1: $(cat "$work/fetch.err")"
    elif ((status != 0)); then
        cat "$work/fetch.err" >&2
        return 1
    fi
    dpkg-source -q -x "${@:2}" "$dsc" "$work/$1" >"$work/unpack.log" 2>&1 || {
        cat "$work/unpack.log" >&2
        return 1
    }
    echo "# $(basename "$dsc" .dsc)" >&3
}

# client_make FOLDER ARGUMENT... : make in FOLDER with the tripwire first
# on PATH, in parallel (-j) when $parallel is set; fails when make fails,
# when the tripwire was called, or when an echoed command runs an install
# program other than ours. The projects are built one step at a time (a
# parallel build of one of them races on a header it generates); their
# install targets run in parallel.
client_make() {
    local folder=$1 log=$work/make.log status=0
    shift
    PATH=$tripwire:$PATH make -C "$folder" ${parallel:+-j} "$@" >"$log" 2>&1 || status=$?
    if [[ -e $tripwire/calls ]]; then
        echo "the Makefile reached an install program through PATH:" >&2
        cat "$tripwire/calls" >&2
        return 1
    fi
    if ((status != 0)); then
        tail -n 30 "$log" >&2
        return 1
    fi
    local other
    other=$(grep -oE '(^|[[:space:];&|(])[^[:space:];&|()]*/g?install([[:space:]]|$)' "$log" |
        sed -E 's/^[[:space:];&|(]//; s/[[:space:]]$//' | grep -vxF "$INSTALL_PROGRAM") || true
    if [[ -n $other ]]; then
        echo "the Makefile ran another install program:" >&2
        printf '%s\n' "$other" >&2
        return 1
    fi
}

# install_target FOLDER COMMANDS ARGUMENT... : the install target, after
# the marker that the times of fresh copies are checked against; make must
# echo COMMANDS command lines that run our program, as many as the
# Makefile's install recipe has, and must build nothing: no file in FOLDER
# may be newer than the marker afterwards, but the names in the array
# `rewritten` (relative to FOLDER), which the install recipe itself writes.
install_target() {
    local folder=$1 want=$2 got built
    shift 2
    touch "$new_marker"
    parallel=1 client_make "$folder" "$@" || return 1
    got=$(grep -cF -- "$INSTALL_PROGRAM " "$work/make.log") || true
    if ((got != want)); then
        echo "$got command lines ran our program, want $want:" >&2
        cat "$work/make.log" >&2
        return 1
    fi
    built=$(cd "$folder" && find . ! -type d -newer "$new_marker" | sed 's|^\./||' |
        grep -vxF -f <(printf '%s\n' "${rewritten[@]}" "") | sort) || true
    if [[ -n $built ]]; then
        echo "the install target built these, which a parallel recipe may be rewriting:" >&2
        printf '%s\n' "$built" >&2
        cat "$work/make.log" >&2
        return 1
    fi
}

# keep_atime TIME FILE... : sets the access time of the files that install
# is to copy with -p; reading them moves it on, so only a copy that takes
# the source's times before reading can show it.
keep_atime() {
    kept_atime=$1
    shift
    touch -a -d "@$kept_atime" "$@"
}

@test "lua5.4: install -p -m into directories, several files at a time" {
    # Debian's patches put the build under libtool; the upstream Makefile
    # in the same source package is the hand-written one.
    unpack lua5.4 --skip-patches
    local tree=$work/lua5.4 top=$work/stage/usr/local
    client_make "$tree" linux
    local sources=(src/lua src/luac src/lua.h src/luaconf.h src/lualib.h src/lauxlib.h
                   src/lua.hpp src/liblua.a doc/lua.1 doc/luac.1)
    # Directories come from the Makefile's mkdir -p, under the umask.
    umask 077
    local run
    for run in 1234567890.123456789 1300000000.000000001; do
        keep_atime "$run" "${sources[@]/#/$tree/}"
        install_target "$tree" 4 install INSTALL_TOP="$top" INSTALL="$installer -p"
        check_tree "$work/stage" "$tree" <<EOF
d 0700 .
d 0700 usr
d 0700 usr/local
d 0700 usr/local/bin
f 0755 usr/local/bin/lua src/lua kept
f 0755 usr/local/bin/luac src/luac kept
d 0700 usr/local/include
f 0644 usr/local/include/lua.h src/lua.h kept
f 0644 usr/local/include/luaconf.h src/luaconf.h kept
f 0644 usr/local/include/lualib.h src/lualib.h kept
f 0644 usr/local/include/lauxlib.h src/lauxlib.h kept
f 0644 usr/local/include/lua.hpp src/lua.hpp kept
d 0700 usr/local/lib
f 0644 usr/local/lib/liblua.a src/liblua.a kept
d 0700 usr/local/lib/lua
d 0700 usr/local/lib/lua/5.4
d 0700 usr/local/man
d 0700 usr/local/man/man1
f 0644 usr/local/man/man1/lua.1 doc/lua.1 kept
f 0644 usr/local/man/man1/luac.1 doc/luac.1 kept
d 0700 usr/local/share
d 0700 usr/local/share/lua
d 0700 usr/local/share/lua/5.4
EOF
    done
    # The installed interpreter runs.
    [[ $("$top/bin/lua" -e 'io.write(6 * 7)') == 42 ]]
}

@test "miniupnpc: install -d, then -m 644 of every header into one directory" {
    unpack miniupnpc
    local tree=$work/miniupnpc api
    api=$(sed -n 's/^APIVERSION = //p' "$tree/Makefile")
    [[ -n $api ]]
    # As Debian's build does: the version into the header first; then
    # everything the install target needs, the pkg-config file included.
    client_make "$tree" updateversion
    client_make "$tree" all build/miniupnpc.pc
    local headers=("$tree"/include/*.h) header
    ((${#headers[@]} >= 10))
    # The modes install gives do not depend on the caller's umask.
    umask 077
    local run
    for run in first second; do
        # The install target rewrites the version header in place every
        # time (keeping a .bak); given to make as old (-o), it makes no
        # object out of date while it is being written.
        rewritten=(include/miniupnpc.h include/miniupnpc.h.bak)
        install_target "$tree" 12 -o include/miniupnpc.h install DESTDIR="$work/stage" \
            INSTALL="$installer"
        {
            cat <<EOF
d 0755 .
d 0755 usr
d 0755 usr/include
d 0755 usr/include/miniupnpc
d 0755 usr/lib
f 0644 usr/lib/libminiupnpc.a build/libminiupnpc.a new
f 0644 usr/lib/libminiupnpc.so.$api build/libminiupnpc.so new
l libminiupnpc.so.$api usr/lib/libminiupnpc.so
d 0755 usr/lib/pkgconfig
f 0644 usr/lib/pkgconfig/miniupnpc.pc build/miniupnpc.pc new
d 0755 usr/bin
f 0755 usr/bin/upnpc build/upnpc-shared new
f 0755 usr/bin/external-ip external-ip.sh new
d 0755 usr/share
d 0755 usr/share/man
d 0755 usr/share/man/man3
z 0644 usr/share/man/man3/miniupnpc.3.gz man3/miniupnpc.3
EOF
            for header in "${headers[@]##*/}"; do
                echo "f 0644 usr/include/miniupnpc/$header include/$header new"
            done
        } | check_tree "$work/stage" "$tree"
    done
}

@test "hdparm: install -m 755 -d on existing and new directories, then -D" {
    unpack hdparm
    local tree=$work/hdparm
    client_make "$tree"
    # -m 755 -d on the staging folder that exists gives it the mode.
    mkdir -m 700 "$work/stage"
    umask 077
    local run
    for run in first second; do
        # Seven lines: make echoes both branches of the manual page's if.
        install_target "$tree" 7 install DESTDIR="$work/stage" INSTALL="$installer"
        check_tree "$work/stage" "$tree" <<EOF
d 0755 .
d 0755 sbin
f 0755 sbin/hdparm hdparm new
d 0755 usr
d 0755 usr/share
d 0755 usr/share/man
d 0755 usr/share/man/man8
f 0644 usr/share/man/man8/hdparm.8 hdparm.8 new
EOF
        chmod 700 "$work/stage" "$work/stage/usr/share/man"
    done
}
