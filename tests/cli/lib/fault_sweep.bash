# A fault sweep: one scenario of install run once cleanly under strace,
# then once for every system call it made after start-up, with that one
# call made to fail. Load after cases and install_rows.
#
# Start-up ends with install setting its file-creation mask (umask): the
# calls before it are the loader's, whose failures belong to the C library;
# every call after it is install's own work, from the reading of the
# options (and the loading of the locale, on first need) to the closing of
# the standard streams at exit.
#
# The scenario is the function named by $fixture, run in an empty
# directory, and the install arguments given to sweep. Before calling
# sweep, a test names in sweep_sources the files install only reads (they
# must never change) and in sweep_kept the destination, then the backups,
# whose contents must survive every run under the destination's name or
# one of its backup names.
#
# Every faulted run must end with status 0 or 1, in time, without a
# sanitizer report; status 1 must come with a message; status 0 only with
# the clean run's tree and standard output; no source may change; no kept
# content may be lost; and no name may appear that neither the fixture nor
# the clean run has. Each run that breaks a rule is reported with the
# call, the tree and the output, and the test fails.

sweep_sources=()
sweep_kept=()
# Failures whose different result is install's documented answer to them,
# each as "NAME:FAULT CALL", where CALL is the start of the call as the
# trace shows it: such a run must still end well and say what it says, but
# its tree and output are not held to the clean run's. A test sets them,
# each with its reason.
sweep_documented=()
# Names that a run may leave where install says it cannot remove them
# ("cannot remove NAME"), as a pattern; a test sets it with its reason.
sweep_reported_leftovers=''

# Calls that cannot fail: no error they could return is there to inject.
# The C library's futex wakes (the locale is loaded once, on first need,
# under its lock) fail only for a bad address, which the library treats as
# its own corruption.
sweep_unfailing=' exit_group exit getpid getppid gettid getuid getgid geteuid getegid umask futex '

# In a sanitized build the memory calls are the sanitizer's own allocator,
# which ends the run itself when they fail; the plain build sweeps them.
sweep_sanitizer_calls=' brk mmap munmap mremap mprotect madvise '

# The error each call is made to fail with: one that the call really
# returns; EIO for the calls not named.
declare -gA sweep_errors=(
    [write]=ENOSPC [pwrite64]=ENOSPC [writev]=ENOSPC
    [open]=EACCES [openat]=EACCES
    [chown]=EPERM [fchown]=EPERM [lchown]=EPERM [fchownat]=EPERM
    [chmod]=EPERM [fchmod]=EPERM [fchmodat]=EPERM [fchmodat2]=EPERM
    [utimensat]=EPERM
    [mkdir]=ENOSPC [mkdirat]=ENOSPC
    [rename]=EACCES [renameat]=EACCES [renameat2]=EACCES
    [unlink]=EPERM [unlinkat]=EPERM
    [vfork]=EAGAIN [fork]=EAGAIN [clone]=EAGAIN [clone3]=EAGAIN
    [wait4]=EINTR
    [mmap]=ENOMEM [munmap]=ENOMEM [mremap]=ENOMEM [mprotect]=ENOMEM
    [lseek]=EINVAL [fcntl]=EINVAL [rt_sigaction]=EINVAL
    [getcwd]=EACCES [chdir]=EACCES [fchdir]=EACCES
)

# sweep_positions TRACE : one line per call of install's own process after
# start-up that can fail: NAME K FAULT CALL, where K counts the calls of
# that name from the process's start (strace counts them so, per
# process), FAULT is what the K-th call is made to return, and CALL is the
# call as the trace shows it. The program break never fails with an
# error: a refused move leaves the break where it was, and the call
# returns that, which is the break the previous call returned.
sweep_positions() {
    local skipped=$sweep_unfailing name errors=()
    [[ ${SANITIZED:-0} != 1 ]] || skipped+=$sweep_sanitizer_calls
    for name in "${!sweep_errors[@]}"; do
        errors+=("$name=${sweep_errors[$name]}")
    done
    awk -v skipped="$skipped" -v errors="${errors[*]}" '
        BEGIN {
            n = split(errors, pairs, " ")
            for (i = 1; i <= n; i++) {
                split(pairs[i], pair, "=")
                error[pair[1]] = pair[2]
            }
        }
        NR == 1 { main = $1 }
        $1 != main { next }
        {
            call = $0
            sub(/^[0-9]+ +/, "", call)
        }
        call ~ /^(<\.\.\.|---|\+\+\+)/ { next }
        {
            name = call
            sub(/\(.*/, "", name)
            count[name]++
            fault = "error=" (name in error ? error[name] : "EIO")
            if (name == "brk") fault = "retval=" program_break
        }
        started && index(skipped, " " name " ") == 0 { print name, count[name], fault, call }
        name == "brk" { program_break = $NF }
        name == "umask" { started = 1 }' "$1"
}

# listing_names LISTING : the names of a tree listing, one a line.
listing_names() {
    [[ -z $1 ]] || printf '%s\n' "$1" | cut -f1
}

# listing_entry LISTING NAME : the entry of NAME in LISTING, or nothing.
listing_entry() {
    local key line
    while IFS=$'\t' read -r key line; do
        [[ $key != "$2" ]] || {
            printf '%s' "$line"
            return
        }
    done <<<"$1"
}

# backup_contents NAME : the contents of NAME and of every backup of it
# in the working directory, one file a line, in shell quoting.
backup_contents() {
    local name
    for name in "$1" "$1"~ "$1".~*~; do
        [[ ! -f $name ]] || printf '%q\n' "$(cat -- "$name")"
    done
}

# sweep_check : the rules for the run of one position in the working
# directory, which $status, $out and $err describe; prints one line for
# each rule broken.
sweep_check() {
    local listing name want content
    case $status in
    0 | 1) ;;
    137) echo "killed after the time limit: a hang" ;;
    *) echo "status $status: a crash" ;;
    esac
    [[ $err != *'ERROR: AddressSanitizer'* && $err != *'runtime error:'* ]] ||
        echo "a sanitizer report"
    # A failed close of standard error is the one failure that nothing is
    # left to report on.
    if [[ $status == 1 && $'\n'$err != *$'\ninstall: '* && $call != 'close(2)'* ]]; then
        echo "status 1 without a message"
    fi
    listing=$(tree_listing)
    if [[ $status == 0 ]] && ((!documented)); then
        [[ $listing == "$clean_listing" ]] || echo "status 0 with a tree other than the clean run's"
        [[ $out == "$clean_out" ]] || echo "status 0 with output other than the clean run's"
    fi
    for name in "${sweep_sources[@]}"; do
        want=$(listing_entry "$fixture_listing" "$name")
        [[ $(listing_entry "$listing" "$name") == "$want" ]] || echo "source $name changed"
    done
    if ((${#sweep_kept[@]} && !documented)); then
        local -A found=()
        while IFS= read -r content; do
            found[$content]=1
        done < <(backup_contents "${sweep_kept[0]}")
        for name in "${sweep_kept[@]}"; do
            content=${kept_contents[$name]}
            [[ -n ${found[$content]+kept} ]] || echo "the content that $name had is lost"
        done
    fi
    while IFS= read -r name; do
        [[ -z $name || -n ${known_names[$name]+known} ]] && continue
        # shellcheck disable=SC2053
        [[ -n $sweep_reported_leftovers && $name == $sweep_reported_leftovers &&
            $err == *"install: cannot remove '$name'"* ]] ||
            echo "a new name: $name"
    done < <(listing_names "$listing")
}

# sweep_position I NAME K FAULT CALL ARGS... : position I, the K-th call
# NAME of the clean trace, made to fail with FAULT in a fresh fixture;
# prints a report when a rule is broken.
sweep_position() {
    local position=$1 name=$2 k=$3 fault=$4 call=$5 problems
    shift 5
    mkdir "$scratch/run$position"
    cd "$scratch/run$position" || return
    "$fixture"
    local trace=$scratch/trace$position
    run_captured traced -o "$trace" -e inject="$name:$fault:when=$k" -- "$program" "$@"
    # strace warns before the run that a program break would not fit a
    # 32-bit process; install is not one.
    [[ $err != 'strace: Injected return value '* ]] || err=${err#*$'\n'}
    # Read by sweep_check: whether this failure has a documented answer.
    local entry documented=0
    for entry in "${sweep_documented[@]}"; do
        [[ $name:$fault != "${entry%% *}" || $call != "${entry#* }"* ]] || documented=1
    done
    problems=$(sweep_check)
    # A run whose calls part from the clean run's before the call would
    # pass without meeting its fault.
    awk 'NR == 1 { main = $1 } $1 == main && / \(INJECTED\)$/ { met = 1 } END { exit !met }' "$trace" ||
        problems+=${problems:+$'\n'}"install never made the call: its calls parted from the clean run's before it"
    if [[ -n $problems ]]; then
        printf 'install'
        printf ' %q' "$@"
        printf '\n  call %s: %s (%s:%s:when=%s)\n' "$position" "$call" "$name" "$fault" "$k"
        printf '%s\n' "$problems" | sed 's/^/  broken: /'
        printf '  status: %s\n  stderr: %q\n  stdout: %q\n' "$status" "$err" "$out"
        local listing
        listing=$(tree_listing)
        printf '  tree: %s\n' "$(tree_changes '' "$listing")"
        printf '  against the clean run: %s\n' "$(tree_changes "$clean_listing" "$listing")"
    fi
    cd "$scratch"
}

# sweep_worker W N ARGS... : the positions whose index leaves W after
# division by N, one after the other; their reports go to report.W.
sweep_worker() {
    local worker=$1 workers=$2 index=0 name k fault call
    shift 2
    while read -r name k fault call; do
        if ((index % workers == worker)); then
            sweep_position "$index" "$name" "$k" "$fault" "$call" "$@" >>"$scratch/report.$worker"
        fi
        index=$((index + 1))
    done <"$scratch/positions"
}

# sweep ARGS... : the sweep of install with ARGS over the fixture, the
# positions shared among the processors this test may use (at most four:
# the machine is shared with the rest of the suite).
sweep() {
    local fixture_listing clean_listing clean_out name
    local -A known_names=() kept_contents=()
    mkdir "$scratch/clean"
    cd "$scratch/clean" || return
    "$fixture"
    fixture_listing=$(tree_listing)
    for name in "${sweep_kept[@]}"; do
        kept_contents[$name]=$(printf '%q' "$(cat -- "$name")")
    done
    run_captured traced -o "$scratch/clean.trace" -- "$program" "$@"
    if [[ $status != 0 || -n $err ]]; then
        printf 'the clean run failed: status %s, stderr %q\n' "$status" "$err" >&2
        return 1
    fi
    clean_listing=$(tree_listing) clean_out=$out
    while IFS= read -r name; do
        [[ -z $name ]] || known_names[$name]=1
    done < <(listing_names "$fixture_listing" && listing_names "$clean_listing")
    cd "$scratch"
    sweep_positions "$scratch/clean.trace" >"$scratch/positions"
    if [[ ! -s $scratch/positions ]]; then
        echo "the clean trace shows no call after install set its file-creation mask" >&2
        return 1
    fi
    local workers worker pids=()
    workers=$(nproc)
    ((workers <= 4)) || workers=4
    for ((worker = 0; worker < workers; worker++)); do
        : >"$scratch/report.$worker"
        sweep_worker "$worker" "$workers" "$@" &
        pids+=($!)
    done
    local ended=0
    for worker in "${pids[@]}"; do
        wait "$worker" || ended=$?
    done
    ((ended == 0)) || echo "a worker of the sweep ended with status $ended" >&2
    local reports
    reports=$(cat "$scratch"/report.*)
    if [[ -n $reports ]] || ((ended)); then
        printf '%s\n' "$reports" >&2
        printf '%d of %d runs broke a rule\n' "$(grep -c '^  call ' <<<"$reports")" "$(wc -l <"$scratch/positions")" >&2
        return 1
    fi
}
