#!/usr/bin/env bats
# install run by many processes at once on shared places: leading
# directories made by 64 processes released together into one deep tree,
# numbered backups of one destination by 32 processes, and make -j64 on
# 2,000 rules into shared directories. The runs must leave exactly the
# tree asked for and lose no file; the modes asked for are exact, so the
# runs happen under a umask that would change them.
#
# locale runs: one (it judges what is left on disk; its few messages name files)

load lib/cases

setup() {
    use_suite_locale
    work=$BATS_TEST_TMPDIR
    cd "$work" || return
    umask 077
}

# Gate: workers wait on a FIFO that this shell keeps open for reading and
# writing, so that no open ever blocks; each worker reads one byte. The
# release writes one byte per worker at once, so a worker that arrives
# late still gets its byte instead of waiting forever.
open_gate() {
    mkfifo gate
    exec {gate_fd}<>gate
    : >ready
    pids=()
}

# start_worker ARGUMENT... : a process that waits at the gate, then becomes
# install with the arguments, its standard output in out.N and its
# standard error in err.N (N counts the workers from 0).
start_worker() {
    local n=${#pids[@]}
    (
        exec {gate_fd}>&-
        echo >>ready
        read -r -n 1 _ <gate
        # shellcheck disable=SC2086
        exec $PROGRAM_RUNNER "$INSTALL_PROGRAM" "$@"
    ) >"out.$n" 2>"err.$n" &
    pids+=("$!")
}

# release_workers : opens the gate once every worker waits at it (or is at
# least about to), then waits for all of them; $failures gets one line a
# worker that failed, with its status and its standard error.
release_workers() {
    failures=''
    local n=${#pids[@]} tries=0
    while (($(wc -l <ready) < n)); do
        ((++tries < 3000)) || { echo "the workers did not start" >&2; return 1; }
        sleep 0.01
    done
    # From writing its line to reading the gate is a few instructions.
    sleep 0.2
    printf "%${n}s" '' >&"$gate_fd"
    exec {gate_fd}>&-
    local i status
    for i in "${!pids[@]}"; do
        status=0
        wait "${pids[i]}" || status=$?
        ((status == 0)) || failures+="worker $i: status $status: $(cat "err.$i")"$'\n'
    done
}

# deep_tree_race LEVELS : 64 processes released together run install -D,
# each with a file of its own, into one new tree of LEVELS directories of
# 100-byte names, worker i into the directory at depth LEVELS - i % 8, so
# that files go into directories others are still making. Checks every
# level by entering it: the mode of each directory made on the way (0755,
# whatever the umask) and exactly the entries asked for, every file with
# its mode and its bytes.
deep_tree_race() {
    local levels=$1 component path i
    component=$(printf 'd%.0s' {1..100})
    local -a prefix=()
    path=$component
    for ((i = 1; i <= levels; i++)); do
        prefix[i]=$path
        path=$path/$component
    done
    mkdir sources
    for ((i = 0; i < 64; i++)); do
        printf 'file %d of the deep tree\n' "$i" >"sources/$i"
    done
    open_gate
    for ((i = 0; i < 64; i++)); do
        start_worker -D -m 640 "sources/$i" "${prefix[levels - i % 8]}/f$i"
    done
    release_workers || return 1
    if [[ -n $failures ]]; then
        echo "$(grep -c '^worker' <<<"$failures") of 64 failed, among them" \
            "(D stands for each 100-byte directory name):" >&2
        head -n 3 <<<"${failures//$component/D}" >&2
        return 1
    fi

    local -a problems=()
    local level want got mode
    cd "$work" || return
    for ((level = 1; level <= levels; level++)); do
        cd -P -- "$component" || { problems+=("level $level: cannot enter"); break; }
        mode=$(stat -c %04a .)
        [[ $mode == 0755 ]] || problems+=("level $level: mode $mode, want 0755")
        want=$({
            ((level == levels)) || echo "$component"
            for ((i = 0; i < 64; i++)); do
                ((levels - i % 8 != level)) || echo "f$i"
            done
        } | LC_ALL=C sort)
        got=$(find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort)
        [[ $got == "$want" ]] || problems+=("level $level: entries ${got//$'\n'/ }, want ${want//$'\n'/ }")
        for ((i = 0; i < 64; i++)); do
            ((levels - i % 8 == level)) || continue
            mode=$(stat -c %04a "f$i" 2>/dev/null) || continue
            [[ $mode == 0640 ]] || problems+=("level $level: f$i mode $mode, want 0640")
            cmp -s "$work/sources/$i" "f$i" || problems+=("level $level: f$i content differs")
        done
    done
    cd "$work" || return
    if ((${#problems[@]})); then
        printf '%s\n' "${problems[@]}" >&2
        return 1
    fi
}

@test "64 processes at once make one deep tree with -D, 2,020 bytes of name" {
    deep_tree_race 20
}

@test "64 processes at once make one deep tree with -D, over 4,096 bytes of name" {
    deep_tree_race 45
}

# What a run that loses the race for the name may say: another process put
# a file under the name between this run's backup and its creation (that
# file stays, and so does the backup), or moved this run's fresh copy to a
# backup before its mode was set (the name then holds nothing, or another
# run's file, which this run leaves alone). Any other message is a fault.
allowed_race_messages=(
    "install: cannot create regular file 'target': File exists"
    "install: cannot un-backup 'target': File exists"
    "install: cannot change permissions of 'target': No such file or directory"
    "install: not changing 'target', as it was replaced by another file"
)

# race_messages_only FILE : true when every line of FILE is one of them.
race_messages_only() {
    local line known
    while IFS= read -r line; do
        known=0
        for allowed in "${allowed_race_messages[@]}"; do
            [[ $line != "$allowed" ]] || known=1
        done
        ((known)) || return 1
    done <"$1"
}

@test "32 processes at once back up one destination: no version that was written is lost" {
    local round i n
    local -a problems=()
    for ((i = 0; i < 32; i++)); do
        printf 'version %d\n' "$i" >"v$i"
    done
    for round in {1..20}; do
        mkdir "round$round"
        cd "round$round" || return
        printf 'the first version\n' >target
        open_gate
        for ((i = 0; i < 32; i++)); do
            start_worker -v --backup=numbered -m 644 "../v$i" target
        done
        release_workers || return 1
        # A run may fail only for losing the race, and says so.
        for ((i = 0; i < 32; i++)); do
            [[ ! -s err.$i ]] || race_messages_only "err.$i" ||
                problems+=("round $round: worker $i: $(cat "err.$i")")
        done
        # A backup name that a run reported and did not take back must
        # not have been reported by any other run.
        local taken
        taken=$(for ((i = 0; i < 32; i++)); do
            grep -q '(unbackup)$' "out.$i" || sed -n "s/.*(backup: '\(.*\)')\$/\1/p" "out.$i"
        done | sort | uniq -d)
        [[ -z $taken ]] || problems+=("round $round: backup names given twice: ${taken//$'\n'/ }")
        # The first version and that of every run that succeeded exactly
        # once; a failed run's version at most once (it is there when its
        # copy was made before another run moved it aside).
        local got count
        got=$(cat target target.~*~ 2>/dev/null)
        count=$(grep -cxF 'the first version' <<<"$got" || true)
        ((count == 1)) || problems+=("round $round: the first version is there $count times")
        for ((i = 0; i < 32; i++)); do
            count=$(grep -cxF "version $i" <<<"$got" || true)
            if [[ -s err.$i ]]; then
                ((count <= 1)) || problems+=("round $round: failed worker $i's version $count times")
            else
                ((count == 1)) || problems+=("round $round: worker $i's version $count times")
            fi
        done
        # The destination and numbered backups, one for each file the name
        # held before the last (a backup taken back leaves its number
        # unused), and nothing else.
        local total entries stray
        total=$(wc -l <<<"$got")
        rm -f gate ready err.* out.*
        entries=$(find . -mindepth 1 -printf '%P\n')
        stray=$(grep -vxE 'target|target\.~[1-9][0-9]*~' <<<"$entries" || true)
        [[ -z $stray ]] || problems+=("round $round: stray entries: ${stray//$'\n'/ }")
        [[ -f target ]] || problems+=("round $round: the destination is gone")
        (($(wc -l <<<"$entries") == total)) ||
            problems+=("round $round: $(wc -l <<<"$entries") entries for $total files")
        cd "$work" || return
    done
    if ((${#problems[@]})); then
        printf '%s\n' "${problems[@]}" >&2
        return 1
    fi
}

@test "make -j64 on 2,000 install rules into shared directories, run after run" {
    command -v make >/dev/null || skip_or_fail "make is not installed"
    "$SOURCE_DIR/tests/scripts/make_install_rules.sh" 2000 rules
    # Each run starts 2,000 programs: a build under the sanitizers starts
    # them several times slower, one under emulation some ten times, so
    # those builds repeat it less; the native build makes the 20 runs.
    local runs=20 run started=$SECONDS
    [[ $SANITIZED != 1 ]] || runs=4
    [[ -z $PROGRAM_RUNNER ]] || runs=2
    for ((run = 1; run <= runs; run++)); do
        rm -rf rules/out
        if ! make -s -C rules -j64 INSTALL="${PROGRAM_RUNNER:+$PROGRAM_RUNNER }$INSTALL_PROGRAM" >make.log 2>&1; then
            echo "run $run:" >&2
            tail -n 20 make.log >&2
            return 1
        fi
        local same=true
        diff <(cd rules/out && find . -mindepth 1 -printf '%y %m %P\n' | LC_ALL=C sort) rules/expected.tree >tree.diff || same=false
        diff <(cd rules/out && find . -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 -r md5sum) rules/expected.sums >sums.diff || same=false
        if [[ $same == false ]]; then
            echo "run $run: the tree is not as asked (< found, > asked):" >&2
            grep '^[<>]' tree.diff sums.diff | head -n 20 >&2
            return 1
        fi
    done
    echo "# $runs runs of 2,000 rules in $((SECONDS - started)) s" >&3
}
