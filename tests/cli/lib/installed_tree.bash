# Checks of a tree that install produced, against a table of what was asked
# for. Load after cases.
#
# check_tree ROOT SOURCES reads the table on standard input, one entry a
# line, paths relative to ROOT ('.' is ROOT itself), sources relative to
# SOURCES:
#   d MODE PATH                  a directory with exactly MODE
#   f MODE PATH SOURCE TIMES     a regular file with exactly MODE and the
#                                bytes of SOURCE; TIMES is 'kept' (access
#                                time $kept_atime, modification time that
#                                of SOURCE) or 'new' (modified no earlier
#                                than the file $new_marker)
#   z MODE PATH SOURCE           a file whose gzip-decompressed bytes are
#                                those of SOURCE
#   l TARGET PATH                a symbolic link to TARGET
# and ROOT must hold nothing else: a stray backup or temporary file fails
# the check as much as a missing entry. Every mismatch is printed; the
# status is 1 when there was any.

kept_atime=''
new_marker=''

# time_not_before A B : true when the time A (seconds.nanoseconds, as stat
# prints it) is not earlier than B.
time_not_before() {
    local a_seconds=${1%.*} a_nanos=${1#*.} b_seconds=${2%.*} b_nanos=${2#*.}
    ((a_seconds > b_seconds || (a_seconds == b_seconds && 10#$a_nanos >= 10#$b_nanos)))
}

check_tree() {
    local root=$1 sources=$2 kind mode path source times full
    local -a listed=() problems=()
    while read -r kind mode path source times; do
        [[ -n $kind ]] || continue
        listed+=("$path")
        full=$root/$path
        case $kind in
        d)
            if [[ ! -d $full || -L $full ]]; then
                problems+=("$path: not a directory")
                continue
            fi
            ;;
        f | z)
            if [[ ! -f $full || -L $full ]]; then
                problems+=("$path: not a regular file")
                continue
            fi
            ;;
        l)
            if [[ ! -L $full ]]; then
                problems+=("$path: not a symbolic link")
            elif [[ $(readlink "$full") != "$mode" ]]; then
                problems+=("$path: points to $(readlink "$full"), want $mode")
            fi
            continue
            ;;
        *)
            problems+=("$path: unknown kind $kind in the table")
            continue
            ;;
        esac
        local got_mode
        got_mode=$(stat -c %04a "$full")
        [[ $got_mode == "$mode" ]] || problems+=("$path: mode $got_mode, want $mode")
        [[ $kind != d ]] || continue
        if [[ $kind == z ]]; then
            gzip -dc "$full" | cmp -s - "$sources/$source" ||
                problems+=("$path: does not decompress to $source")
            continue
        fi
        # Times first: reading the file for the comparison moves its access
        # time on.
        local atime mtime
        atime=$(stat -c %.9X "$full") mtime=$(stat -c %.9Y "$full")
        cmp -s "$sources/$source" "$full" || problems+=("$path: content differs from $source")
        case $times in
        kept)
            [[ $atime == "$kept_atime" ]] ||
                problems+=("$path: access time $atime, want $kept_atime")
            [[ $mtime == "$(stat -c %.9Y "$sources/$source")" ]] ||
                problems+=("$path: modification time $mtime, want $(stat -c %.9Y "$sources/$source") of $source")
            ;;
        new)
            time_not_before "$mtime" "$(stat -c %.9Y "$new_marker")" ||
                problems+=("$path: modification time $mtime is older than the installation")
            ;;
        *)
            problems+=("$path: unknown times $times in the table")
            ;;
        esac
    done
    local want got
    want=$(printf '%s\n' "${listed[@]}" | grep -vx '\.' | LC_ALL=C sort)
    got=$(cd "$root" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)
    if [[ $want != "$got" ]]; then
        problems+=("entries not as asked (< asked, > found):"$'\n'"$(diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | grep '^[<>]')")
    fi
    if ((${#problems[@]})); then
        printf '%s\n' "${problems[@]}" >&2
        return 1
    fi
}
