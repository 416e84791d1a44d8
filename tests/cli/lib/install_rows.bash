# Rows for the command-line tests of the install program. Load after cases
# and test_rows; the row here replaces the one of the test program.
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
    if [[ $(id -u) == 0 ]]; then
        use_program "$(reachable_program "$INSTALL_PROGRAM")"
    fi
}

# installing_ids : the user and group ids that install runs with.
installing_ids() {
    if [[ $row_user == unprivileged && $(id -u) == 0 ]]; then
        printf '%s:%s\n' "$(id -u "$unprivileged_user")" "$(id -g "$unprivileged_user")"
    else
        printf '%s:%s\n' "$(id -u)" "$(id -g)"
    fi
}

# content_shown FILE : the CONTENT part of a regular file's entry.
content_shown() {
    local size text
    size=$(stat -c %s -- "$1")
    if ! [[ -r $1 ]]; then
        # A file of the suite's own user is read with its mode lifted for
        # a moment; root reads every file anyway.
        local mode
        mode=$(stat -c %a -- "$1")
        if [[ -O $1 ]] && chmod u+r -- "$1"; then
            content_shown "$1"
            chmod "$mode" -- "$1"
        else
            printf 'unreadable'
        fi
    elif ((size <= 64)) && ! LC_ALL=C grep -q '[^[:print:][:space:]]' -- "$1"; then
        text=$(cat -- "$1"; printf x) text=${text%x}
        printf '%q' "$text"
    else
        printf '#%s/%s' "$(sha256sum <"$1" | cut -c1-16)" "$size"
    fi
}

# tree_entry NAME IDS : NAME, a tab and the entry as shown above.
tree_entry() {
    local raw uid gid mtime owner='' when=''
    read -r raw uid gid mtime < <(stat -c '%f %u %g %.9Y' -- "$1")
    local type=$((16#$raw & 0170000)) mode
    mode=$(printf '%04o' $((16#$raw & 07777)))
    [[ $uid:$gid == "$2" ]] || owner=" $uid:$gid"
    [[ ${mtime%.*} -ge 1500000000 ]] || when=" m=$mtime"
    case $type in
    $((0100000))) printf '%s\t%s %s%s %s%s\n' "$1" "$1" "$mode" "$owner" "$(content_shown "$1")" "$when" ;;
    $((0040000))) printf '%s\t%s/ %s%s%s\n' "$1" "$1" "$mode" "$owner" "$when" ;;
    $((0120000))) printf '%s\t%s -> %s\n' "$1" "$1" "$(readlink -- "$1")" ;;
    $((0010000))) printf '%s\t%s| %s\n' "$1" "$1" "$mode" ;;
    *) printf '%s\t%s? %o\n' "$1" "$1" "$type" ;;
    esac
}

# tree_listing : one line per entry below the working directory.
tree_listing() {
    local name ids
    ids=$(installing_ids)
    find . -mindepth 1 -printf '%P\n' 2>/dev/null | LC_ALL=C sort | while IFS= read -r name; do
        tree_entry "$name" "$ids"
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
    if [[ $row_user == unprivileged && $(id -u) == 0 ]]; then
        chown -R "$unprivileged_user:nogroup" "$row_directory"
        ! declare -F protect_fixture >/dev/null || protect_fixture
    fi
}

# A command that install runs under in the rows, as an array: a shell
# function that finally runs its arguments (so that an emulator is not put
# in front of it), such as with_environment.
row_wrapper=()

# with_environment SETTINGS... COMMAND... : env with its own words.
with_environment() {
    env "$@"
}

# run_program ARGS... : install with ARGS as the row's user, through
# expect_run with the wanted status and output in want_*.
run_program() {
    if [[ $row_user == unprivileged && $(id -u) == 0 ]]; then
        expect_run "$want_status" "$want_err" "$want_out" as_unprivileged "$program" "$@"
    elif ((${#row_wrapper[@]})); then
        expect_run "$want_status" "$want_err" "$want_out" "${row_wrapper[@]}" "$program" "$@"
    else
        expect_run "$want_status" "$want_err" "$want_out" "$program" "$@"
    fi
}

# check_changes WANT ARGS... : compares the tree with the fixture as made.
check_changes() {
    local want=$1 got
    shift
    got=$(tree_changes "$before" "$(tree_listing)")
    if [[ $got != "$want" ]]; then
        failures=$((failures + 1))
        {
            printf 'row: install'; printf ' %q' "$@"; printf '\n'
            printf '  tree: want %s\n        got  %s\n' "$want" "$got"
        } >&2
    fi
}

# row STATUS STDERR STDOUT CHANGES ARGS... : one row. STDERR and STDOUT are
# the whole expected texts without their final newline; CHANGES the tree
# changes as described at the top.
row() {
    local want_status=$1 want_err=$2 want_out=$3 want_changes=$4 before
    shift 4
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
    enter_fresh_fixture
    before=$(tree_listing)
    holder=$scratch/held$rows_made
    ln -- "${!#}" "$holder"
    run_program "$@"
    [[ ! ${!#} -ef $holder ]] || got_inode=KEPT
    rm -f -- "$holder"
    if [[ $got_inode != "$want_inode" ]]; then
        failures=$((failures + 1))
        {
            printf 'row: install'; printf ' %q' "$@"; printf '\n'
            printf '  destination: want %s, got %s\n' "$want_inode" "$got_inode"
        } >&2
    fi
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

# needs_root REASON : skips the test unless the suite runs as root.
needs_root() {
    [[ $(id -u) == 0 ]] || skip "$1 needs root"
}
