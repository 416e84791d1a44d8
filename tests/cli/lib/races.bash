# Rows of install run as root against another user who races it for a
# name: the racer (tests/helpers/name_racer) watches with inotify and acts
# at one step of install or of the strip program it starts, which strace
# holds there for two seconds so that the racer's move always lands in
# that window. Load after cases and install_rows.

# enter_race_scratch : setup's part for race rows: root and tracing, the
# scratch directory entered (named without symbolic links, as the held
# calls are matched by the names of the files they act on), and the other
# user's ids as a listing shows them: their_uid and theirs (UID:GID).
enter_race_scratch() {
    needs_root "racing install as another user"
    needs_tracing
    export LC_ALL=C
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT
    umask 022
    scratch=$(realpath "$(mktemp -d)")
    chmod 755 "$scratch"
    cd "$scratch"
    their_uid=$(id -u "$unprivileged_user")
    theirs=$their_uid:$(getent group nogroup | cut -d: -f3)
}

# What the row's racer does (name_racer's words: STEP [then STEP]..., a
# STEP being EVENT WATCHED NAME ACTION [ARGUMENT]) and where install is
# held, as set by race_row. The words of the hold are calls and names:
# a word with a slash is the name of a file, and only calls on those files
# are held; any other word is SET[:enter][:when=N], the calls SET held
# after they return (before they start, with enter), only the Nth such
# call of each process with when. Calls on a file are matched by the file
# a descriptor is open on, or by the name a call gives, as given: a
# relative name not there yet when the row starts is matched both ways
# (strace resolves an existing one to its full name, and says so).
racer=()
hold=()

# The name install makes up for a private directory, as the rows write it
# (.install.XXXXXX), in what install and the racer say.
private_names='s/\.install\.[[:alnum:]]{6}/.install.XXXXXX/g'

# hold_options : prints strace's options for $hold, one a line.
hold_options() {
    local word set calls=() at when
    for word in "${hold[@]}"; do
        if [[ $word == */* ]]; then
            [[ $word == /* || -e $word || -L $word ]] || printf '%s\n' -P "$word"
            [[ $word == /* ]] || word=$PWD/$word
            printf '%s\n' -P "$word"
            continue
        fi
        set=${word%%:*} at=exit when=''
        [[ $word != *:enter* ]] || at=enter
        [[ $word != *:when=* ]] || when=:when=${word##*:when=}
        calls+=("$set")
        printf '%s\n' -e "inject=$set:delay_$at=2000000$when"
    done
    local IFS=,
    printf '%s\n' -e "trace=${calls[*]}"
}

# against_racer PROGRAM ARGS... : PROGRAM, traced, with the racer running
# as the other user; PROGRAM starts once the racer watches, and is held as
# $hold says. The racer is told to stop when PROGRAM has ended; what it
# said after "ready" is left in $racer_said. A private directory's name is
# written as private_names says, in that and in what PROGRAM says.
against_racer() {
    local channel=$scratch/racer.channel stop=$scratch/racer.stop
    local from_racer to_racer racer_pid first='' status=0 options
    rm -f "$channel" "$stop" && mkfifo "$channel" "$stop" || return 90
    mapfile -t options < <(hold_options)
    # The racer's end of each FIFO is opened before it starts; this shell's
    # ends after, so that only this shell holds the stopping FIFO open for
    # writing and closing it ends the racer's input.
as_unprivileged "$HELPERS_DIR/name_racer" "${racer[@]}" <"$stop" >"$channel" 2>&1 &
    racer_pid=$!
    exec {to_racer}>"$stop" {from_racer}<"$channel"
    if IFS= read -r -t 10 -u "$from_racer" first && [[ $first == ready ]]; then
        # A time limit by TERM, which strace passes on to install; killed
        # outright, strace would leave a blocked install behind. The leak
        # checker of a sanitized build cannot run under a tracer.
        ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
            timeout 20 strace -f -qq -o /dev/null "${options[@]}" "$@" \
            {from_racer}<&- {to_racer}>&- 2>"$scratch/racer.err" || status=$?
        sed -E "$private_names" "$scratch/racer.err" >&2
    else
        status=90
    fi
    exec {to_racer}>&-
    wait "$racer_pid"
    racer_said=$(sed -E "$private_names" <&"$from_racer")
    [[ $first == ready ]] || racer_said="not ready: $first $racer_said"
    exec {from_racer}<&-
    rm -f "$channel" "$stop" "$scratch/racer.err"
    return "$status"
}

# race_row RACER HOLD REPORT STATUS STDERR CHANGES ARGS... : a row of
# install with ARGS against the racer RACER, held at HOLD (both as words
# in one text); the racer must report REPORT. An empty REPORT is not
# judged: the row is for a name that install may never give the racer an
# event on, and only install's result and the tree count.
race_row() {
    read -r -a racer <<<"$1"
    read -r -a hold <<<"$2"
    local want_report=$3 want_status=$4 want_err=$5 want_changes=$6 failed=$failures
    shift 6
    row_wanted "$@" || return 0
    racer_said='(the racer did not start)'
    row_wrapper=(against_racer)
    row "$want_status" "$want_err" '' "$want_changes" "$@"
    row_wrapper=()
    if [[ -n $want_report && $racer_said != "$want_report" ]]; then
        row_mismatch racer "$want_report" "$racer_said" "$@"
    elif ((failures > failed)) && [[ -z $want_report ]]; then
        # Not judged, but what the racer did tells how the row failed.
        printf '  the racer: %s\n' "${racer_said//$'\n'/; }" >&2
    fi
}

# replaced NAME : the message for a destination that another file took the
# place of.
replaced() {
    printf "install: not changing '%s', as it was replaced by another file" "$1"
}
