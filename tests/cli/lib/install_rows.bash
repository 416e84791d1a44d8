# Rows for the command-line tests of the install program. Load after cases;
# a file loads either these rows or those of test, never both.
#
# Every row runs install in a fresh copy of the test file's fixture (the
# function named by $fixture, run in an empty directory) and then compares
# the whole tree with the fixture as it was made: the row states exactly
# which entries are new or changed and which are gone, so a stray backup,
# a half-written destination or a touched source fails the row.
#
# An entry is shown as
#   NAME MODE [UID:GID] CONTENT [m=MTIME]   a regular file
#   NAME/ MODE [UID:GID] [m=MTIME]           a directory
#   NAME -> TARGET                           a symbolic link
#   NAME| MODE                               a FIFO
#   -NAME                                    an entry that is gone
# MODE is four octal digits; the ids appear only when they are not those
# of the user install runs as; CONTENT is the bytes in shell quoting when
# the file is short text, else #HASH/SIZE; MTIME (seconds.nanoseconds)
# appears only for times before 2017, that is times the fixture set.
# Entries are separated by "; " in byte order of their names.

! declare -F row >/dev/null || {
    echo "install_rows: row is already defined (test_rows loaded too?)" >&2
    return 1
}

fixture=make_fixture
# '' runs install as the user running the suite; unprivileged runs it as
# an ordinary user when the suite is root.
row_user=''
# The mode of the row's directory while install runs, when not ''.
row_directory_mode=''
rows_made=0

# use_program PATH : the program the rows run, and the usage hint it prints.
use_program() {
    program=$1
    hint="Try '$program --help' for more information."
}
use_program "$INSTALL_PROGRAM"

# run_unprivileged : the rows from here on run install as an ordinary user
# (from a copy that user can reach, so the messages name that copy), in
# fixtures that the user owns.
run_unprivileged() {
    row_user=unprivileged
    if ((EUID == 0)); then
        use_program "$(reachable_program "$INSTALL_PROGRAM")"
        installing_ids=$(id -u "$unprivileged_user"):$(id -g "$unprivileged_user")
    fi
}

# The user and group ids that install runs with.
installing_ids=$(id -u):$(id -g)

# show_content FILE SIZE : sets $content to the CONTENT part of a regular
# file's entry (without a subshell: the listing runs for every row).
show_content() {
    content=''
    if ! [[ -r $1 ]]; then
        # A file of the suite's own user is read with its mode lifted for
        # a moment; root reads every file anyway.
        local mode
        mode=$(stat -c %a -- "$1")
        if [[ -O $1 ]] && chmod u+r -- "$1"; then
            show_content "$1" "$2"
            chmod "$mode" -- "$1"
        else
            content=unreadable
        fi
        return
    fi
    if (($2 <= 64)); then
        # read stops at a NUL byte, which the length then gives away.
        IFS= read -r -d '' content <"$1"
        if ((${#content} == $2)) && [[ $content != *[^[:print:][:space:]]* ]]; then
            printf -v content '%q' "$content"
            return
        fi
    fi
    content="#$(sha256sum <"$1" | cut -c1-16)/$2"
}

# tree_listing : one line per entry below the working directory: its name,
# a tab, and the entry as shown above.
tree_listing() {
    local LC_ALL=C ids name type mode owner names size mtime target shown content
    ids=$installing_ids
    tree_entries |
        while IFS=$'\t' read -r name type mode owner names size mtime target; do
            printf -v mode %04o $((8#$mode))
            [[ $owner != "$ids" ]] || owner=''
            mtime=${mtime:0:20}
            [[ ${mtime%.*} -lt 1500000000 ]] || mtime=''
            case $type in
            f)
                show_content "$name" "$size"
                shown="$name $mode${owner:+ $owner} $content${mtime:+ m=$mtime}"
                ;;
            d) shown="$name/ $mode${owner:+ $owner}${mtime:+ m=$mtime}" ;;
            l) shown="$name -> $target" ;;
            p) shown="$name| $mode" ;;
            *) shown="$name? $type" ;;
            esac
            printf '%s\t%s\n' "$name" "$shown"
        done
}

# tree_changes BEFORE AFTER : the entries of listing AFTER that are new or
# differ from BEFORE, and -NAME for those gone, joined by "; ".
tree_changes() {
    local -A was is
    local key line changes=()
    while IFS=$'\t' read -r key line; do [[ -z $key ]] || was[$key]=$line; done <<<"$1"
    while IFS=$'\t' read -r key line; do [[ -z $key ]] || is[$key]=$line; done <<<"$2"
    while IFS= read -r key; do
        [[ -n $key ]] || continue
        if [[ ! -v is[$key] ]]; then
            changes+=("-$key")
        elif [[ ${was[$key]-} != "${is[$key]}" ]]; then
            changes+=("${is[$key]}")
        fi
    done < <(printf '%s\n' "${!was[@]}" "${!is[@]}" | LC_ALL=C sort -u)
    local IFS=$'\x1f'
    line="${changes[*]}"
    printf '%s' "${line//$'\x1f'/; }"
}

# enter_fresh_fixture : makes the fixture in a new directory and enters it.
enter_fresh_fixture() {
    rows_made=$((rows_made + 1))
    row_directory=$scratch/row$rows_made
    mkdir "$row_directory"
    chmod 755 "$row_directory"
    cd "$row_directory"
    "$fixture"
    if [[ $row_user == unprivileged ]] && ((EUID == 0)); then
        chown -R "$unprivileged_user:nogroup" "$row_directory"
        ! declare -F protect_fixture >/dev/null || protect_fixture
    fi
}

# A command that install runs under in the rows, as an array: a shell
# function that finally runs its arguments as a command (so that an
# emulator is not put in front of it), such as with_environment.
row_wrapper=()

# with_environment SETTINGS... COMMAND... : env with its own words.
with_environment() {
    env "$@"
}

# run_program ARGS... : install with ARGS as the row's user, through
# expect_run with the wanted status and output in want_*.
run_program() {
    local as_user=()
    [[ $row_user != unprivileged ]] || ((EUID != 0)) ||
        as_user=(setpriv --reuid="$unprivileged_user" --regid=nogroup --clear-groups --)
    if ((${#row_wrapper[@]})); then
        expect_run "$want_status" "$want_err" "$want_out" "${row_wrapper[@]}" "${as_user[@]}" "$program" "$@"
    elif ((${#as_user[@]})); then
        expect_run "$want_status" "$want_err" "$want_out" as_unprivileged "$program" "$@"
    else
        expect_run "$want_status" "$want_err" "$want_out" "$program" "$@"
    fi
}

# row_mismatch WHAT WANT GOT ARGS... : counts the row of install with ARGS
# as failed, its WHAT being GOT instead of WANT.
row_mismatch() {
    local what=$1 want=$2 got=$3
    shift 3
    failures=$((failures + 1))
    {
        printf 'row: install'; printf ' %q' "$@"; printf '\n'
        printf '  %s: want %s\n  %*s  got  %s\n' "$what" "$want" "${#what}" '' "$got"
    } >&2
}

# check_changes WANT ARGS... : compares the tree with the fixture as made.
check_changes() {
    local want=$1 got
    shift
    got=$(tree_changes "$before" "$(tree_listing)")
    [[ $got == "$want" ]] || row_mismatch tree "$want" "$got" "$@"
}

# row STATUS STDERR STDOUT CHANGES ARGS... : one row. STDERR and STDOUT are
# the whole expected texts without their final newline; CHANGES the tree
# changes as described at the top.
row() {
    local want_status=$1 want_err=$2 want_out=$3 want_changes=$4 before
    shift 4
    row_wanted "$@" || return 0
    enter_fresh_fixture
    before=$(tree_listing)
    [[ -z $row_directory_mode ]] || chmod "$row_directory_mode" .
    run_program "$@"
    chmod 755 .
    check_changes "$want_changes" "$@"
    cd "$scratch"
}

# row_inode STATUS STDERR STDOUT KEPT|NEW CHANGES ARGS... : a row that
# also checks whether the last operand, the destination, is still the file
# it was or a new one. A link outside the tree holds the old file, so its
# inode number cannot pass to a new file.
row_inode() {
    local want_status=$1 want_err=$2 want_out=$3 want_inode=$4 want_changes=$5 before
    local holder got_inode=NEW
    shift 5
    row_wanted "$@" || return 0
    enter_fresh_fixture
    before=$(tree_listing)
    holder=$scratch/held$rows_made
    ln -- "${!#}" "$holder"
    run_program "$@"
    [[ ! ${!#} -ef $holder ]] || got_inode=KEPT
    rm -f -- "$holder"
    [[ $got_inode == "$want_inode" ]] || row_mismatch destination "$want_inode" "$got_inode" "$@"
    check_changes "$want_changes" "$@"
    cd "$scratch"
}

# make_scratch : the scratch directory of a test, reachable by the
# unprivileged user of the permission rows.
make_scratch() {
    scratch=$(mktemp -d)
    chmod 755 "$scratch"
    cd "$scratch"
}

remove_scratch() {
    cd /
    chmod -R u+rwx "$scratch" 2>/dev/null
    rm -rf "$scratch"
}
