#!/usr/bin/env bats
# install under faults: a file system that fills up while a replaced file
# is moved aside, strip programs that fail, die or hang, owner and time
# changes that are refused, standard output that cannot be written, and
# sources that change while they are copied. Each row states the status,
# the messages byte for byte and what is left on disk.

load lib/cases
load lib/test_rows

setup() {
    use_utf8_locale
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

needs_root() {
    [[ $(id -u) == 0 ]] || skip "$1 needs root"
}

# file_listing : every entry below the working directory, "; " between
# them, in byte order: NAME MODE CONTENT for a regular file (CONTENT is the
# text when short, else #big for the bytes of $scratch/big, #prefix for a
# strict beginning of them, #SIZE otherwise), NAME/ MODE for a directory.
file_listing() {
    local name size entries=()
    while IFS= read -r name; do
        if [[ -d $name ]]; then
            entries+=("$name/ $(stat -c %a -- "$name")")
            continue
        fi
        size=$(stat -c %s -- "$name")
        if ((size <= 32)); then
            entries+=("$name $(stat -c %a -- "$name") $(cat -- "$name")")
        elif cmp -s -- "$name" "$scratch/big"; then
            entries+=("$name $(stat -c %a -- "$name") #big")
        elif cmp -s -n "$size" -- "$name" "$scratch/big" 2>/dev/null; then
            entries+=("$name $(stat -c %a -- "$name") #prefix")
        else
            entries+=("$name $(stat -c %a -- "$name") #$size")
        fi
    done < <(find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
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
export -f file_listing

@test "out of space while replacing: the old file is back under its name" {
    needs_root "mounting a small tmpfs"
    head -c 400000 /dev/urandom >big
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
    # No inode left for the new file: it cannot even be created.
    expect_run 1 "install: cannot create regular file 'f': No space left on device" \
        "'../big' -> 'f' (backup: 'f~')
'f~' -> 'f' (unbackup)" \
        in_small_tmpfs size=1m,nr_inodes=2 'printf old >f' "$program" -v -b ../big f
    expect_listing 'f 644 old'
    # A second operand that fits is still installed.
    expect_run 1 "install: error writing 'dir/big': No space left on device" '' \
        in_small_tmpfs $full 'mkdir dir; printf old >dir/big' "$program" -b -m 644 ../big /etc/hostname dir
    expect_listing "dir/ 755; dir/big 644 old; dir/hostname 644 $(head -c 32 /etc/hostname)"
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
