#!/usr/bin/env bats
# install under faults: a file system that fills up while a replaced file
# is moved aside, strip programs that fail, die or hang, owner and time
# changes that are refused, standard output that cannot be written,
# sources that change while they are copied, system calls made to fail
# one at a time, and memory refused from one step on. Each row states the
# status, the messages byte for byte and what is left on disk.
#
# locale runs: three

load lib/cases

setup() {
    use_suite_locale
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT TERM
    umask 022
    # A name without symbolic links, so that a traced run names the files
    # exactly as they are given.
    scratch=$(realpath "$(mktemp -d)")
    chmod 755 "$scratch"
    cd "$scratch"
    program=$INSTALL_PROGRAM
}

teardown() {
    cd /
    rm -rf "$scratch"
}

# file_listing : every entry below the working directory, in byte order,
# "; " between them: NAME/ MODE for a directory, NAME| MODE for a FIFO,
# NAME MODE CONTENT for a regular file, where CONTENT is the text of a
# short file, else #big for the bytes of $scratch/big, #prefix for a strict
# beginning of them, #big+zeros/SIZE for them followed by zeros up to SIZE
# bytes, and #SIZE for anything else; then m=SECONDS for a modification
# time before 2017, which only a row sets.
file_listing() {
    local name type mode ids owners size mtime target entry entries=() big_size
    big_size=$(stat -c %s "$scratch/big" 2>/dev/null || echo 0)
    while IFS=$'\t' read -r name type mode ids owners size mtime target; do
        mtime=${mtime%.*}
        if [[ $type == d ]]; then
            entry="$name/ $mode"
        elif [[ $type == p ]]; then
            entry="$name| $mode"
        elif ((size <= 32)); then
            entry="$name $mode $(cat -- "$name")"
        elif cmp -s -- "$name" "$scratch/big"; then
            entry="$name $mode #big"
        elif cmp -s -n "$size" -- "$name" "$scratch/big"; then
            entry="$name $mode #prefix"
        elif ((big_size > 0)) && cmp -s -n "$big_size" -- "$name" "$scratch/big" &&
            [[ -z $(tail -c +"$((big_size + 1))" -- "$name" | tr -d '\0' | head -c 1) ]]; then
            entry="$name $mode #big+zeros/$size"
        else
            entry="$name $mode #$size"
        fi
        ((mtime >= 1500000000)) || entry+=" m=$mtime"
        entries+=("$entry")
    done < <(tree_entries)
    local IFS=$'\x1f'
    local joined="${entries[*]}"
    printf '%s\n' "${joined//$'\x1f'/; }"
}

# expect_listing WANT : the listing of the working directory, or of the
# mount a row ran in, as file_listing shows it.
expect_listing() {
    local got
    if [[ -e $scratch/listing ]]; then
        got=$(cat "$scratch/listing")
        rm -f "$scratch/listing"
    else
        got=$(file_listing)
    fi
    [[ $got == "$1" ]] || {
        failures=$((failures + 1))
        printf '  files: want %s\n         got  %s\n' "$1" "$got" >&2
    }
}

# in_small_tmpfs OPTIONS SETUP PROGRAM ARGS... : in a private mount
# namespace, mounts a tmpfs with OPTIONS on $scratch/mnt, runs the shell
# text SETUP there quietly, then PROGRAM with ARGS, whose status and
# output are this function's; the mount's listing goes to $scratch/listing.
in_small_tmpfs() {
    local options=$1 setup_text=$2
    shift 2
    mkdir -p "$scratch/mnt"
    unshare -m bash -c '
        scratch=$1 options=$2 setup_text=$3
        shift 3
        mount --make-rprivate / && mount -t tmpfs -o "$options" tmpfs "$scratch/mnt" || exit 90
        cd "$scratch/mnt" || exit 91
        eval "$setup_text" >/dev/null 2>&1 || exit 92
        status=0
        $PROGRAM_RUNNER "$@" || status=$?
        file_listing >"$scratch/listing"
        exit "$status"' bash "$scratch" "$options" "$setup_text" "$@"
}
export -f file_listing tree_entries

@test "out of space while replacing: the old file is back under its name" {
    needs_root "mounting a small tmpfs"
    head -c 400000 /dev/urandom >big
    printf 'tiny' >small
    local full=size=256k
    expect_run 1 "install: error writing 'f': No space left on device" '' \
        in_small_tmpfs $full 'printf old >f' "$program" -b ../big f
    expect_listing 'f 644 old'
    expect_run 1 "install: error writing 'f': No space left on device" \
        "'../big' -> 'f' (backup: 'f~')
'f~' -> 'f' (unbackup)" \
        in_small_tmpfs $full 'printf old >f' "$program" -v -b -m 600 ../big f
    expect_listing 'f 644 old'
    expect_run 1 "install: error writing 'f': No space left on device" \
        "'../big' -> 'f' (backup: 'f.~2~')
'f.~2~' -> 'f' (unbackup)" \
        in_small_tmpfs $full 'printf old >f; printf one >f.~1~' "$program" -v --backup=numbered ../big f
    expect_listing 'f 644 old; f.~1~ 644 one'
    expect_run 1 "install: error writing 'f': No space left on device" '' \
        in_small_tmpfs $full 'printf old >f; printf one >f.~1~' "$program" --backup=existing ../big f
    expect_listing 'f 644 old; f.~1~ 644 one'
    # The simple backup takes the place of an older one before the copy
    # fails; the file itself comes back.
    expect_run 1 "install: error writing 'f': No space left on device" '' \
        in_small_tmpfs $full 'printf old >f; printf older >f~' "$program" -b ../big f
    expect_listing 'f 644 old'
    # The message flushes the verbose line into a pipe whose reader left:
    # the signal waits until the old file is back.
    expect_run 141 "install: error writing 'f': No space left on device" '' \
        in_small_tmpfs $full 'printf old >f' "$HELPERS_DIR/with_closed_pipe" --signal "$program" -v -b ../big f
    expect_listing 'f 644 old'
    # No inode left for the new file: it cannot even be created.
    expect_run 1 "install: cannot create regular file 'f': No space left on device" \
        "'../big' -> 'f' (backup: 'f~')
'f~' -> 'f' (unbackup)" \
        in_small_tmpfs size=1m,nr_inodes=2 'printf old >f' "$program" -v -b ../big f
    expect_listing 'f 644 old'
    # With --debug the method line follows the failure.
    expect_run 1 "install: error writing 'f': No space left on device" \
        "'../big' -> 'f' (backup: 'f~')
copy offload: unsupported, reflink: unsupported, sparse detection: no
'f~' -> 'f' (unbackup)" \
        in_small_tmpfs $full 'printf old >f' "$program" --debug -b ../big f
    expect_listing 'f 644 old'
    # No inode left for a leading directory: nothing is copied.
    expect_run 1 "install: cannot create directory 'a': No space left on device" '' \
        in_small_tmpfs size=1m,nr_inodes=2 'printf old >f' "$program" -D ../big a/b/f
    expect_listing 'f 644 old'
    # A second operand that fits is still installed.
    expect_run 1 "install: error writing 'dir/big': No space left on device" '' \
        in_small_tmpfs $full 'mkdir dir; printf old >dir/big' "$program" -b -m 644 ../big ../small dir
    expect_listing 'dir/ 755; dir/big 644 old; dir/small 644 tiny'
    # Without a backup the old file was removed first: what was written of
    # the new one stays, with the mode the copy is made with.
    expect_run 1 "install: error writing 'f': No space left on device" "removed 'f'
'../big' -> 'f'" \
        in_small_tmpfs $full 'printf old >f' "$program" -v ../big f
    expect_listing 'f 600 #prefix'
    finish_table
}

@test "out of space: names are quoted for the locale" {
    needs_root "mounting a small tmpfs"
    head -c 400000 /dev/urandom >big
    local locale
    for locale in C C.UTF-8; do
        local shown="'café'" backup="'café~'"
        if [[ $locale == C ]]; then
            shown="'caf'\$'\\303\\251'" backup="'caf'\$'\\303\\251''~'"
        fi
        LC_ALL=$locale expect_run 1 "install: error writing $shown: No space left on device" \
            "'../big' -> $shown (backup: $backup)
$backup -> $shown (unbackup)" \
            in_small_tmpfs size=256k 'printf old >café' "$program" -v -b ../big café
        expect_listing 'café 644 old'
    done
    finish_table
}

# with_size_limit BLOCKS ACTION PROGRAM ARGS... : PROGRAM run from a shell
# that lowered its file-size limit to BLOCKS kilobytes and gave the
# file-size signal the action ACTION ("-" for the default, "" to ignore
# it), as a caller passes both on.
with_size_limit() {
    local blocks=$1 action=$2
    shift 2
    bash -c 'trap "$2" XFSZ && ulimit -f "$1" && shift 2 && exec "$@"' _ "$blocks" "$action" "$@"
}

@test "a file-size limit while replacing: a write failure, the old file back under its name" {
    head -c 400000 /dev/urandom >big
    mkdir rows && cd rows
    local too_large="install: error writing 'f': File too large"
    local action
    # Whether the caller left the signal at its default or ignored it.
    for action in - ''; do
        printf old >f
        expect_run 1 "$too_large" '' with_size_limit 100 "$action" "$program" -b ../big f
        expect_listing 'f 644 old'
        expect_run 1 "$too_large" "'../big' -> 'f' (backup: 'f~')
'f~' -> 'f' (unbackup)" with_size_limit 100 "$action" "$program" -v -b ../big f
        expect_listing 'f 644 old'
        printf one >f.~1~
        expect_run 1 "$too_large" '' with_size_limit 100 "$action" "$program" --backup=numbered ../big f
        expect_listing 'f 644 old; f.~1~ 644 one'
        rm f.~1~
        # Without a backup what was written of the new file stays, as on a
        # full file system.
        expect_run 1 "$too_large" '' with_size_limit 100 "$action" "$program" ../big f
        expect_listing 'f 600 #prefix'
        rm f
    done
    # A file under the limit is installed whole.
    printf old >f
    expect_run 0 '' '' with_size_limit 1000 - "$program" -b ../big f
    expect_listing 'f 755 #big; f~ 644 old'
    finish_table
}

# lowest_memory_limit : the smallest address-space limit in KiB, to 10 KiB,
# under which install can print its version, found by halving.
lowest_memory_limit() {
    local low=0 high=262144 middle
    while ((high - low > 10)); do
        middle=$(((low + high) / 2))
        if (ulimit -v "$middle" && exec "$program" --version) >/dev/null 2>&1; then
            high=$middle
        else
            low=$middle
        fi
    done
    echo "$high"
}

# memory_sweep SETUP WANT_OLD WANT_NEW PROGRAM ARGS... : runs PROGRAM with
# its address space limited to $lowest_limit KiB less 100, then 10 KiB more
# each time, until it succeeds; before each run the shell text SETUP
# rebuilds the files.
# Every run that fails (the program not even starting, or "memory
# exhausted") must leave the listing WANT_OLD, the one that succeeds
# WANT_NEW.
memory_sweep() {
    local setup_text=$1 want_old=$2 want_new=$3 limit status got
    shift 3
    for ((limit = lowest_limit - 100; limit < lowest_limit + 20000; limit += 10)); do
        eval "$setup_text"
        status=0
        (ulimit -v "$limit" && exec "$@") >/dev/null 2>&1 || status=$?
        got=$(file_listing)
        if ((status == 0)); then
            [[ $got == "$want_new" ]] || {
                failures=$((failures + 1))
                printf '  %s KiB, done: want %s\n    got %s\n' "$limit" "$want_new" "$got" >&2
            }
            return
        fi
        [[ $got == "$want_old" ]] || {
            failures=$((failures + 1))
            printf '  %s KiB, status %s: want %s\n    got %s\n' "$limit" "$status" "$want_old" "$got" >&2
            return
        }
    done
    failures=$((failures + 1))
    printf '  never succeeded: %s\n' "$*" >&2
}

@test "a memory limit: install runs out before the destination changes, or succeeds" {
    [[ ${SANITIZED:-0} != 1 ]] || skip "a sanitized build reserves more address space than any limit leaves"
    [[ -z $PROGRAM_RUNNER ]] || skip "an emulated program's address space is the emulator's"
    head -c 400000 /dev/urandom >big
    mkdir rows && cd rows
    local lowest_limit reset='rm -rf ./*; printf old >f'
    lowest_limit=$(lowest_memory_limit)
    memory_sweep "$reset" 'f 644 old' 'f 755 #big; f~ 644 old' "$program" -b ../big f
    memory_sweep "$reset" 'f 644 old' 'f 755 #big' "$program" ../big f
    memory_sweep "$reset; printf one >f.~1~" 'f 644 old; f.~1~ 644 one' \
        'f 755 #big; f.~1~ 644 one; f.~2~ 644 old' "$program" --backup=numbered ../big f
    memory_sweep "rm -rf ./*; mkdir d; printf old >d/big" 'd/ 755; d/big 644 old' \
        'd/ 755; d/big 755 #big; d/big~ 644 old' "$program" -v -b ../big d
    memory_sweep "rm -rf ./*" '' 'n 755 #big' "$program" ../big n
    finish_table
}

# strip_program NAME BODY : $strips/NAME, a strip program that does BODY
# to the file named in $1 when that name ends in /a, and succeeds on any
# other.
strips=strips
strip_program() {
    mkdir -p "$scratch/$strips"
    printf '#!/bin/sh\ncase $1 in */a) %s ;; esac\nexit 0\n' "$2" >"$scratch/$strips/$1"
    chmod 755 "$scratch/$strips/$1"
}

# strip_fixture NAME : enters a new folder NAME holding two sources and an
# empty target directory.
strip_fixture() {
    mkdir "$scratch/$1" && cd "$scratch/$1" || return 1
    printf 'alpha' >a
    printf 'beta' >b
    mkdir dir
}

# kill_when_started SIGNAL : in the background, waits for the hanging strip
# program to write its process id, then kills it with SIGNAL.
kill_when_started() {
    (
        for _ in $(seq 200); do
            [[ -s $scratch/strip.pid ]] && exec kill "-$1" "$(cat "$scratch/strip.pid")"
            sleep 0.05
        done
    ) &
    killer=$!
}

@test "a strip program that fails, dies or hangs: its file is removed, the next is installed" {
    local abnormal="install: strip process terminated abnormally"
    strip_program failing 'exit 1'
    strip_program killed 'kill -KILL $$'
    strip_program hanging 'echo $$ >"'"$scratch"'/strip.pid"; exec sleep 600'
    strip_program passing ':'
    local strip
    for strip in failing killed; do
        strip_fixture "$strip"
        expect_run 1 "$abnormal" "'a' -> 'dir/a'
'b' -> 'dir/b'" "$program" -v -s --strip-program="$scratch/$strips/$strip" a b dir
        expect_listing 'a 644 alpha; b 644 beta; dir/ 755; dir/b 755 beta'
    done
    local signal
    for signal in TERM KILL; do
        strip_fixture "hanging-$signal"
        rm -f "$scratch/strip.pid"
        kill_when_started "$signal"
        expect_run 1 "$abnormal" '' "$program" -s --strip-program="$scratch/$strips/hanging" -m 700 a b dir
        wait "$killer"
        expect_listing 'a 644 alpha; b 644 beta; dir/ 755; dir/b 700 beta'
    done
    # A program that cannot be run ends the child with status 127.
    strip_fixture missing
    expect_run 1 "$abnormal"$'\n'"$abnormal" '' "$program" -s --strip-program="$scratch/$strips/absent" a b dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 755'
    # The child is waited for even when install starts with the signal of
    # ended children ignored.
    strip_fixture ignored
    expect_run 0 '' '' with_child_signal_ignored "$program" -s --strip-program="$scratch/$strips/passing" a b dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 755; dir/a 755 alpha; dir/b 755 beta'
    finish_table
}

@test "a failed strip after a backup puts the old file back under its name" {
    strip_program failing 'exit 1'
    strip_program growing 'exec head -c 200000 /dev/zero >>"$1"'
    # In a private directory the program is given the bare name.
    printf '#!/bin/sh\nexit 1\n' >"$scratch/$strips/refusing"
    chmod 755 "$scratch/$strips/refusing"
    strip_fixture backup
    printf 'old' >dir/a
    expect_run 1 "install: strip process terminated abnormally" "'a' -> 'dir/a' (backup: 'dir/a~')
'dir/a~' -> 'dir/a' (unbackup)
'b' -> 'dir/b'" "$program" -v -b -s --strip-program="$scratch/$strips/failing" a b dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 755; dir/a 644 old; dir/b 755 beta'
    # Numbered, and where the strip works in a private directory because
    # others may write the destination's directory.
    strip_fixture numbered
    chmod 1777 dir
    printf 'old' >dir/a
    printf 'one' >dir/a.~1~
    expect_run 1 "install: strip process terminated abnormally" "'a' -> 'dir/a' (backup: 'dir/a.~2~')
'dir/a.~2~' -> 'dir/a' (unbackup)" \
        "$program" -v --backup=numbered -s --strip-program="$scratch/$strips/refusing" a dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 1777; dir/a 644 old; dir/a.~1~ 644 one'
    # A strip program that the caller's file-size limit ends by its signal:
    # install itself ignores that signal, its strip program does not.
    strip_fixture limited
    printf 'old' >dir/a
    expect_run 1 "install: strip process terminated abnormally" '' \
        with_size_limit 100 - "$program" -b -s --strip-program="$scratch/$strips/growing" a b dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 755; dir/a 644 old; dir/b 755 beta'
    finish_table
}

@test "a copy stripped in a private directory that cannot go under its name puts the old file back" {
    needs_tracing
    strip_program passing 'exit 0'
    strip_fixture unplaced
    chmod 1777 dir
    printf 'old' >dir/a
    expect_run 1 "install: cannot create regular file 'dir/a': Input/output error" \
        "'a' -> 'dir/a' (backup: 'dir/a~')
'dir/a~' -> 'dir/a' (unbackup)" \
        with_error renameat:error=EIO -- "$program" -v -b -s --strip-program="$scratch/$strips/passing" a dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 1777; dir/a 644 old'
    finish_table
}

# signal_bit FILE KEY SIGNAL : 1 when the /proc status line KEY (SigIgn,
# SigBlk) saved in FILE has the bit of the signal numbered SIGNAL, else 0.
signal_bit() {
    local hex
    hex=$(sed -n "s/^$2: *//p" "$1")
    echo $(((16#$hex >> ($3 - 1)) & 1))
}

@test "the strip program starts with the caller's signal actions and mask" {
    [[ -r /proc/self/status ]] || skip_or_fail "no /proc/self/status to read the signal state from"
    # Shell built-ins alone: a program the shell started would see the mask
    # the shell gives it.
    strip_program recording 'while read -r key value; do case $key in SigIgn:|SigBlk:) echo "$key $value" ;; esac; done </proc/$$/status >"'"$scratch"'/strip-signals"'
    local action ignored
    # -v holds the broken-pipe signal in install while a file is replaced;
    # the caller's file-size action comes back whatever install does with it.
    for action in - ''; do
        strip_fixture "signals$action"
        printf 'old' >dir/a
        expect_run 0 '' "'a' -> 'dir/a' (backup: 'dir/a~')" \
            with_size_limit 1000 "$action" "$program" -v -b -s --strip-program="$scratch/$strips/recording" a dir
        ignored=$([[ $action == - ]] && echo 0 || echo 1)
        [[ $(signal_bit "$scratch/strip-signals" SigIgn 25) == "$ignored" &&
            $(signal_bit "$scratch/strip-signals" SigBlk 13) == 0 ]] || {
            failures=$((failures + 1))
            printf '  action %q: the strip program started with %s\n' "$action" \
                "$(tr '\n' ' ' <"$scratch/strip-signals")" >&2
        }
    done
    finish_table
}

@test "a strip program that removes the file itself: the run ends at that file" {
    strip_program removing 'rm -f "$1"; exit 1'
    strip_program vanishing 'rm -f "$1"'
    local locale
    for locale in C C.UTF-8; do
        strip_fixture "removing-$locale"
        LC_ALL=$locale expect_run 1 "install: strip process terminated abnormally
install: cannot unlink 'dir/a': No such file or directory" '' \
            "$program" -s --strip-program="$scratch/$strips/removing" a b dir
        expect_listing 'a 644 alpha; b 644 beta; dir/ 755'
    done
    # Removed by a strip program that says it succeeded: the mode cannot
    # be set, and the next operand is installed.
    strip_fixture vanishing
    expect_run 1 "install: cannot change permissions of 'dir/a': No such file or directory" '' \
        "$program" -s --strip-program="$scratch/$strips/vanishing" a b dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 755; dir/b 755 beta'
    finish_table
}

# memory_refused_after CALL TRACE : prints, one a line, strace's options
# that refuse every request for memory install's own process makes from
# its first CALL on, counted in TRACE, a clean run's (whose calls a traced
# run repeats, addresses not being randomised): the program break stays
# where it was, as a refused move leaves it, and mmap fails. Fails when
# TRACE has no CALL.
memory_refused_after() {
    awk -v call="$1(" '
        NR == 1 { main = $1 }
        $1 != main { next }
        index($2, call) == 1 { found = 1; exit }
        $2 ~ /^brk\(/ { breaks++; program_break = $NF }
        $2 ~ /^mmap\(/ { maps++ }
        END {
            if (!found) exit 1
            printf "-e\ninject=brk:retval=%s:when=%d+\n", program_break, breaks + 1
            printf "-e\ninject=mmap:error=ENOMEM:when=%d+\n", maps + 1
        }' "$2"
}

# with_memory_refused OPTIONS PROGRAM ARGS... : PROGRAM traced with the
# strace OPTIONS (one a line) of memory_refused_after. strace's warning
# that a program break would not fit a 32-bit process is left out: install
# is not one.
with_memory_refused() {
    local options status=0
    mapfile -t options <<<"$1"
    shift
    traced -o /dev/null "${options[@]}" -- "$@" 2>"$scratch/refused.err" || status=$?
    grep -v '^strace: Injected return value ' "$scratch/refused.err" >&2
    rm -f "$scratch/refused.err"
    return "$status"
}

@test "memory exhausted while a copy is stripped in a private directory: nothing is left behind" {
    needs_tracing
    [[ $SANITIZED != 1 ]] || skip "the sanitizers' allocator makes the requests for memory itself"
    # Others may write dir, so the copy is made and stripped in a private
    # directory made there; from its making on no memory can be had, and
    # the first request refused (the copy's buffer) ends the run while the
    # copy is in it.
    local refusals
    strip_fixture clean && chmod 777 dir
    expect_run 0 '' '' traced -o "$scratch/clean.trace" -- "$program" -s --strip-program=/bin/true a dir
    refusals=$(memory_refused_after mkdirat "$scratch/clean.trace") || {
        echo "the clean run made no private directory" >&2
        return 1
    }
    strip_fixture refused && chmod 777 dir
    expect_run 1 'install: memory exhausted' '' \
        with_memory_refused "$refusals" "$program" -s --strip-program=/bin/true a dir
    expect_listing 'a 644 alpha; b 644 beta; dir/ 777'
    finish_table
}

# as_user PROGRAM ARGS... : PROGRAM as an ordinary user: as nobody when the
# suite runs as root, else as the user running it.
as_user() {
    if [[ $(id -u) == 0 ]]; then
        as_unprivileged "$@"
    else
        "$@"
    fi
}

# listing_with_owners : the regular files as NAME MODE OWNER:GROUP CONTENT,
# and m=SECONDS for a modification time before 2017; ";" between them.
listing_with_owners() {
    local name type mode ids owners size mtime target entry entries=()
    while IFS=$'\t' read -r name type mode ids owners size mtime target; do
        [[ $type == f ]] || continue
        entry="$name $mode $owners $(cat -- "$name")"
        ((${mtime%.*} >= 1500000000)) || entry+=" m=${mtime%.*}"
        entries+=("$entry")
    done < <(tree_entries)
    local IFS=';'
    printf '%s\n' "${entries[*]}"
}

@test "an ordinary user is refused another owner or group: the copy stays private" {
    local user group
    user=$(id -un "$(as_user id -u)") group=$(id -gn "$(as_user id -u)")
    mkdir rows && cd rows && chmod 777 .
    printf 'data' >source
    chmod 644 source
    local installed=$program
    [[ $(id -u) != 0 ]] || installed=$(reachable_program "$program")
    local prog=${installed##*/}
    expect_run 1 "$prog: cannot change ownership of 'owned': Operation not permitted" '' \
        as_user "$installed" -o root source owned
    expect_run 1 "$prog: cannot change ownership of 'grouped': Operation not permitted" '' \
        as_user "$installed" -g root -m 644 source grouped
    expect_run 1 "$prog: cannot change ownership of 'dir/source': Operation not permitted" "$installed: creating directory 'dir'
'source' -> 'dir/source'" \
        as_user "$installed" -v -D -o 0 -t dir source
    [[ $(listing_with_owners) == "dir/source 600 $user:$group data;grouped 600 $user:$group data;owned 600 $user:$group data;source 644 $(id -un):$(id -gn) data" ]] || {
        failures=$((failures + 1))
        printf 'files: %s\n' "$(listing_with_owners)" >&2
    }
    # A directory made for another owner stays closed to everyone else;
    # its name is quoted as a word, in the marks of the locale.
    local locale
    for locale in C C.UTF-8; do
        local shown="'made-$locale/sub'"
        [[ $locale == C ]] || shown="‘made-$locale/sub’"
        LC_ALL=$locale expect_run 1 "$prog: cannot change owner and permissions of $shown: Operation not permitted" '' \
            as_user "$installed" -d -o root "made-$locale/sub"
        [[ $(stat -c %a "made-$locale") == 755 && $(stat -c '%a %U' "made-$locale/sub") == "700 $user" ]] || {
            failures=$((failures + 1))
            printf 'made-%s: %s, sub: %s\n' "$locale" "$(stat -c %a "made-$locale")" "$(stat -c '%a %U' "made-$locale/sub")" >&2
        }
    done
    finish_table
}

@test "an identical file of another owner: its times are refused, nothing changes" {
    needs_root "making a file of another owner"
    mkdir rows && cd rows && chmod 777 .
    printf 'data' >source
    chown nobody:nogroup source
    printf 'data' >same
    chmod 644 same
    chown root:nogroup same
    touch -d '2001-02-03 04:05:06 UTC' same
    local installed
    installed=$(reachable_program "$program")
    local prog=${installed##*/} before
    before=$(listing_with_owners)
    expect_run 1 "$prog: cannot set timestamps for 'same': Operation not permitted" '' \
        as_unprivileged "$installed" -C -p -o root -m 644 source same
    # Left alone by -C, its owner is still set again, which is refused too.
    expect_run 1 "$prog: cannot change ownership of 'same': Operation not permitted" '' \
        as_unprivileged "$installed" -C -o root -m 644 source same
    [[ $before == *'same 644 root:nogroup data m=981173106'* && $(listing_with_owners) == "$before" ]] || {
        failures=$((failures + 1))
        printf 'files: want %s\n       got  %s\n' "$before" "$(listing_with_owners)" >&2
    }
    finish_table
}

@test "a file system that refuses changes to a file: each refusal is reported, nothing changes" {
    needs_root "mounting a tmpfs"
    command -v chattr >/dev/null || skip_or_fail "chattr (e2fsprogs) is not installed"
    local fixture='printf data >f; chmod 755 f; touch -d "2001-02-03 04:05:06 UTC" f'
    local protect="$fixture; chattr +i f"
    local row
    # Each row: status, message, then the arguments.
    local -a rows=(
        "cannot set timestamps for 'f'|-C -p ../source f"
        "cannot change permissions of 'f'|-C ../source f"
        "cannot remove 'f'|../source f"
        "cannot remove 'f'|-C -o 1234 ../source f"
        "cannot backup 'f'|-b ../source f"
        "cannot backup 'f'|--backup=numbered ../source f"
    )
    printf 'data' >source
    for row in "${rows[@]}"; do
        # shellcheck disable=SC2086
        expect_run 1 "install: ${row%%|*}: Operation not permitted" '' \
            in_small_tmpfs size=1m "$protect" "$program" ${row#*|}
        expect_listing 'f 755 data m=981173106'
    done
    # Without the attribute the same file takes the source's times.
    expect_run 0 '' '' in_small_tmpfs size=1m "$fixture" "$program" -C -p ../source f
    expect_listing 'f 755 data'
    finish_table
}

# to_full_device PROGRAM ARGS... : PROGRAM with standard output on a
# device that is always full.
to_full_device() {
    "$@" >/dev/full
}

# with_output_closed PROGRAM ARGS... : PROGRAM started with standard output
# closed.
with_output_closed() {
    "$@" >&-
}

# with_streams_closed PROGRAM ARGS... : PROGRAM started with standard
# input, output and error closed.
with_streams_closed() {
    "$@" <&- >&- 2>&-
}

@test "standard output that cannot be written: write error and status 1, the work done" {
    [[ -w /dev/full ]] || skip "no /dev/full here"
    mkdir rows && cd rows
    printf 'data' >source
    mkdir closed-dir
    local full="install: write error: No space left on device"
    local closed="install: write error: Bad file descriptor"
    expect_run 1 "$full" '' to_full_device "$program" -v source full-v
    expect_run 1 "$full" '' to_full_device "$program" -d -v made-full
    expect_run 1 "$full" '' to_full_device "$program" --help
    expect_run 1 "$full" '' to_full_device "$program" --version
    expect_run 0 '' '' to_full_device "$program" source full-quiet
    # With standard output closed the new file must not take its place:
    # the lines of -v would then end up in the copy.
    expect_run 1 "$closed" '' with_output_closed "$program" -v source closed-v
    expect_run 1 "$closed" '' with_output_closed "$program" -v -b source closed-v
    expect_run 1 "$closed" '' with_output_closed "$program" -d -v made-closed
    expect_run 1 "$closed" '' with_output_closed "$program" --debug source closed-debug
    expect_run 0 '' '' with_output_closed "$program" source closed-quiet
    # A failing operand and a lost line give one status and both messages.
    expect_run 1 "install: cannot stat 'missing': No such file or directory
$closed" '' with_output_closed "$program" -v missing source closed-dir
    # Nothing is left to write the message to; the status still tells.
    expect_run 1 '' '' with_streams_closed "$program" -v source all-closed
    expect_listing 'all-closed 755 data; closed-debug 755 data; closed-dir/ 755; closed-dir/source 755 data; closed-quiet 755 data; closed-v 755 data; closed-v~ 755 data; full-quiet 755 data; full-v 755 data; made-closed/ 755; made-full/ 755; source 644 data'
    finish_table
}

# each_installed_or_untouched DIR NAME... : every DIR/NAME holds either the
# new file ("new"), with the old one ("old") as its backup NAME~, or the old
# file with no backup; at least one of each, as for a run that ended in
# the middle.
each_installed_or_untouched() {
    local dir=$1 name installed=0 untouched=0
    shift
    for name; do
        if [[ -e $dir/$name~ && $(cat "$dir/$name") == new && $(cat "$dir/$name~") == old ]]; then
            installed=$((installed + 1))
        elif [[ ! -e $dir/$name~ && -e $dir/$name && $(cat "$dir/$name") == old ]]; then
            untouched=$((untouched + 1))
        else
            failures=$((failures + 1))
            printf '  %s: neither installed nor untouched: %s\n' "$name" "$(ls "$dir" | grep -F "$name")" >&2
        fi
    done
    ((installed > 0 && untouched > 0)) || {
        failures=$((failures + 1))
        printf '  %d installed, %d untouched: the run did not end in the middle\n' "$installed" "$untouched" >&2
    }
}

@test "standard output whose reader left: the operand in hand is finished, then the signal ends the run" {
    mkdir rows && cd rows
    mkdir dir
    local names=() name i
    # Forty lines of -v fill the pipe's buffer in the middle of the run.
    for i in $(seq 40); do
        name=$(printf 'a-name-long-enough-that-forty-lines-overflow-the-output-buffer-%02d' "$i")
        printf new >"$name"
        printf old >"dir/$name"
        names+=("$name")
    done
    expect_run 141 '' '' "$HELPERS_DIR/with_closed_pipe" --signal "$program" -v -b "${names[@]}" dir
    each_installed_or_untouched dir "${names[@]}"
    finish_table
}

# after_call CALL PATH ACTION PROGRAM ARGS... : runs PROGRAM traced: the
# first system call CALL on PATH is held for some seconds after it has
# returned, and the shell text ACTION runs in that time.
after_call() {
    local call=$1 path=$2 action=$3 trace=$scratch/trace watcher status=0
    shift 3
    rm -f "$trace"
    (
        for _ in $(seq 400); do
            if grep -q "^$call(" "$trace" 2>/dev/null; then
                eval "$action"
                exit
            fi
            sleep 0.05
        done
    ) &
    watcher=$!
    # The leak checker of a sanitized build needs to trace the process
    # itself, which a traced process cannot allow: it is off here.
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
        strace -qq -o "$trace" -P "$path" -e trace="$call" \
        -e inject="$call:delay_exit=2000000:when=1" "$@" || status=$?
    wait "$watcher"
    return "$status"
}
export -f after_call

@test "a source fed slowly through a FIFO is copied to its end" {
    mkdir rows && cd rows
    mkfifo fifo
    # The writer gives up if install never opens the FIFO.
    timeout 30 bash -c "printf one; sleep 0.2; printf two; sleep 0.2; printf three" >fifo &
    expect_run 0 '' "'fifo' -> 'copy'" "$program" -v -m 644 fifo copy
    wait
    expect_listing 'copy 644 onetwothree; fifo| 644'
    finish_table
}

@test "a source that grows or shrinks while it is read: what was read is the copy" {
    needs_tracing
    mkdir rows && cd rows
    local source=$scratch/rows/source
    # Grows after the first read: the rest is read to the new end.
    head -c 100000 /dev/urandom >"$scratch/big"
    head -c 50000 "$scratch/big" >source
    expect_run 0 '' '' after_call read "$source" "tail -c +50001 '$scratch/big' >>'$source'" \
        "$program" -m 644 "$source" grown
    expect_listing 'grown 644 #big; source 644 #big'
    # Shrinks after the first read: the copy ends where reading found the
    # end, with the bytes read before.
    head -c 1048576 /dev/urandom >"$scratch/big"
    cp "$scratch/big" source
    rm grown
    expect_run 0 '' '' after_call read "$source" "truncate -s 1000 '$source'" \
        "$program" -m 644 "$source" shrunk
    expect_listing 'shrunk 644 #prefix; source 644 #prefix'
    local copied
    copied=$(stat -c %s shrunk)
    ((copied > 1000 && copied < 1048576)) || {
        failures=$((failures + 1))
        echo "shrunk has $copied bytes, not those of the first read" >&2
    }
    # Replaced by another file once reading has begun: the file that was
    # opened is copied whole.
    cp "$scratch/big" source
    rm shrunk
    printf 'other' >other
    expect_run 0 '' '' after_call read "$source" "mv other source" "$program" -m 644 "$source" replaced
    expect_listing 'replaced 644 #big; source 644 other'
    finish_table
}

@test "a source replaced after it was examined is skipped before the destination is touched" {
    needs_tracing
    local locale
    for locale in C C.UTF-8; do
        mkdir "$scratch/$locale" && cd "$scratch/$locale"
        local source=$PWD/café shown="'$PWD/café'"
        [[ $locale != C ]] || shown="'$PWD/caf'\$'\\303\\251'"
        printf 'first' >café
        printf 'second' >other
        printf 'old' >dest
        LC_ALL=$locale expect_run 1 "install: skipping file $shown, as it was replaced while being copied" '' \
            after_call newfstatat "$source" "mv other café" "$program" -v -b "$source" dest
        expect_listing 'café 644 second; dest 644 old'
        printf 'third' >other
        LC_ALL=$locale expect_run 1 "install: skipping file $shown, as it was replaced while being copied" '' \
            after_call newfstatat "$source" "mv other café" "$program" "$source" new
        expect_listing 'café 644 third; dest 644 old'
    done
    finish_table
}

@test "a sparse source that shrinks while it is walked: the copy keeps the length it had" {
    needs_root "mounting a tmpfs, whose files have holes"
    needs_tracing
    local source=$scratch/mnt/sparse
    head -c 65536 /dev/urandom >big
    local make_sparse="cp '$scratch/big' sparse; truncate -s 2M sparse; head -c 65536 /dev/urandom >>sparse"
    expect_run 0 '' "'$source' -> 'copy'
copy offload: unsupported, reflink: unsupported, sparse detection: SEEK_HOLE" \
        in_small_tmpfs size=16m "$make_sparse" \
        after_call read "$source" "truncate -s 1000 '$source'" "$program" --debug "$source" copy
    expect_listing 'copy 755 #big+zeros/2162688; sparse 644 #prefix'
    finish_table
}

@test "a directory that fails while it is scanned for numbered backups makes no backup" {
    needs_tracing
    mkdir rows && cd rows
    printf 'new' >src
    printf 'old' >dst
    printf 'first' >dst.~1~
    printf 'older' >dst~
    # Guessing would make a simple backup over dst~, or reuse a number.
    local option
    for option in -b --backup=numbered; do
        expect_run 1 "install: cannot backup 'dst': Input/output error" '' \
            with_error getdents64:error=EIO -- "$program" "$option" src dst
        expect_listing 'dst 644 old; dst.~1~ 644 first; dst~ 644 older; src 644 new'
    done
    finish_table
}

@test "system calls that fail: each failure gives the message of its step" {
    needs_tracing
    local d=$scratch/row
    # error_row STATUS STDERR LISTING INJECTION ARGS... : one row in a
    # fresh folder $d, which holds src, other, dst and an empty dir.
    error_row() {
        local want_status=$1 want_err=$2 want_listing=$3
        shift 3
        rm -rf "$d"
        mkdir "$d" && cd "$d" && mkdir dir
        printf 'data' >src
        printf 'more' >other
        printf 'old' >dst
        expect_run "$want_status" "$want_err" '' with_error "$@"
        expect_listing "$want_listing"
        cd "$scratch"
    }
    local files='other 644 more; src 644 data'
    error_row 0 "install: preserving times for '$d/dst': Operation not permitted" "dir/ 755; dst 755 data; $files" \
        utimensat:error=EPERM "$d/dst" -- "$program" -p "$d/src" "$d/dst"
    error_row 1 "install: preserving times for '$d/dst': Operation not permitted
install: cannot set timestamps for '$d/dst': Operation not permitted" "dir/ 755; dst 600 data; $files" \
        utimensat:error=EPERM "$d/dst" -- "$program" -p -s --strip-program=/bin/true "$d/src" "$d/dst"
    error_row 1 "install: failed to close '$d/dst': Input/output error" "dir/ 755; dst 600 data; $files" \
        close:error=EIO "$d/dst" -- "$program" "$d/src" "$d/dst"
    error_row 1 "install: failed to close '$d/src': Input/output error" "dir/ 755; dst 600 data; $files" \
        close:error=EIO "$d/src" -- "$program" "$d/src" "$d/dst"
    error_row 1 "install: error writing '$d/dst': Input/output error" "dir/ 755; dst 600 ; $files" \
        write:error=EIO "$d/dst" -- "$program" "$d/src" "$d/dst"
    error_row 1 "install: error reading '$d/src': Input/output error" "dir/ 755; dst 600 ; $files" \
        read:error=EIO "$d/src" -- "$program" "$d/src" "$d/dst"
    error_row 1 "install: failed to clone '$d/dst' from '$d/src': No space left on device" "dir/ 755; dst 600 ; $files" \
        ioctl:error=ENOSPC "$d/dst" -- "$program" "$d/src" "$d/dst"
    error_row 1 "install: cannot change ownership of '$d/dst': Operation not permitted" "dir/ 755; dst 600 data; $files" \
        fchown:error=EPERM "$d/dst" -- "$program" -o 0 "$d/src" "$d/dst"
    error_row 1 "install: cannot backup '$d/dst': Invalid cross-device link" "dir/ 755; dst 644 old; $files" \
        renameat2:error=EXDEV:when=1 -- "$program" -b "$d/src" "$d/dst"
    # Out of space while writing over a file that was moved aside: the
    # old file comes back, also for a user who cannot mount a small disk.
    error_row 1 "install: error writing '$d/dst': No space left on device" "dir/ 755; dst 644 old; $files" \
        write:error=ENOSPC "$d/dst" -- "$program" -b "$d/src" "$d/dst"
    error_row 1 "install: waiting for strip: Interrupted system call" "dir/ 755; dir/other 755 more; dst 644 old; $files" \
        wait4:error=EINTR:when=1 -- "$program" -s --strip-program=/bin/true "$d/src" "$d/other" "$d/dir"
    error_row 1 "install: cannot run strip program '/bin/true': Resource temporarily unavailable" "dir/ 755; dst 644 old; $files" \
        vfork,clone,clone3:error=EAGAIN -- "$program" -s --strip-program=/bin/true "$d/src" "$d/dir"
    error_row 1 "install: cannot run 'strip': Resource temporarily unavailable" "dir/ 755; dst 644 old; $files" \
        vfork,clone,clone3:error=EAGAIN -- "$program" -s "$d/src" "$d/dir"
    # The engine leaves a file it created 0600 as it is, so the one mode
    # change is install's own, which names the file as a file name in
    # every locale; the copy stays 0600.
    local locale
    for locale in C C.UTF-8; do
        LC_ALL=$locale error_row 1 "install: cannot change permissions of '$d/dst': Operation not permitted" "dir/ 755; dst 600 data; $files" \
            fchmod:error=EPERM "$d/dst" -- "$program" "$d/src" "$d/dst"
    done
    finish_table
}

# with_descriptor_limit LIMIT PROGRAM ARGS... : PROGRAM run with only the
# standard streams open and at most LIMIT descriptors, as a shell that
# lowered its limit passes them on.
with_descriptor_limit() {
    local limit=$1
    shift
    bash -c 'for fd in /proc/$$/fd/*; do
            n=${fd##*/}
            ((n > 2)) && eval "exec $n>&-"
        done
        ulimit -n "$1" && shift && exec "$@"' _ "$limit" "$@"
}

@test "a source that cannot be read, or no descriptor left, leaves the destination as it was" {
    printf 'new' >src
    printf 'old' >dest
    $PROGRAM_RUNNER "$HELPERS_DIR/make_socket" socket
    # A socket cannot be opened for reading, not even by root.
    expect_run 1 "install: cannot open 'socket' for reading: No such device or address" '' \
        "$program" -v -b socket dest
    rm socket
    expect_listing 'dest 644 old; src 644 new'
    # Three descriptors besides the standard streams: the source, and none
    # for the new file, which install finds out before removing the old one.
    expect_run 1 "install: cannot create regular file 'dest': Too many open files" '' \
        with_descriptor_limit 4 "$program" src dest
    expect_listing 'dest 644 old; src 644 new'
    expect_run 1 "install: cannot create regular file 'dest': Too many open files" '' \
        with_descriptor_limit 4 "$program" -b src dest
    expect_listing 'dest 644 old; src 644 new'
    if [[ $(id -u) != 0 ]]; then
        printf 'x' >unreadable
        chmod 000 unreadable
        expect_run 1 "install: cannot open 'unreadable' for reading: Permission denied" '' \
            "$program" -v unreadable dest
        rm -f unreadable
        expect_listing 'dest 644 old; src 644 new'
    fi
    finish_table
}

@test "a FIFO source blocks install before the destination changes, and a writer unblocks it" {
    mkfifo source
    printf 'old' >dest
    "$program" source dest &
    local install_pid=$!
    sleep 0.5
    # Still waiting for a writer, with the old file in place.
    kill -0 "$install_pid"
    expect_listing 'dest 644 old; source| 644'
    printf 'fed' >source
    wait "$install_pid"
    expect_listing 'dest 755 fed; source| 644'
    finish_table
}
