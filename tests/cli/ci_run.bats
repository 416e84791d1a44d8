#!/usr/bin/env bats
# The CI script stops at the first failing step of any stage: it is run on
# a scratch copy with every tool it calls replaced by one that logs its
# call and fails when told to. The README's package lines install what
# the script installs.
#
# locale runs: one

load lib/cases

setup() {
    scratch=$(mktemp -d)
    tree=$scratch/tree
    mkdir -p "$tree/.ci" "$tree/cmake" "$tree/tools/printable-table/node_modules" "$scratch/bin" \
        "$scratch/tmp"
    cp "$SOURCE_DIR/.ci/run" "$tree/.ci/run"
    : >"$tree/README.md"
    : >"$tree/tools/printable-table/package.json"
    export CALL_LOG=$scratch/calls
    : >"$CALL_LOG"
    local tool
    for tool in apt-get npm ctest chown; do
        stub "$tool" 'exit 0'
    done
    # Says something on both streams, which the run must show.
    stub cmake 'echo "output of cmake $*"; echo "errors of cmake $*" >&2'
    printf '#!/usr/bin/env bash\necho "bash $*" >>"$CALL_LOG"\n' >"$tree/cmake/aarch64-emulation.sh"
    stub mutants 'exit 0'
    mv "$scratch/bin/mutants" "$tree/tools/mutants"
    stub git "printf 'README.md\\0tools/printable-table/package.json\\0'"
    # Runs the command it was given, as the real one would, without the
    # change of user.
    stub setpriv 'while [[ $1 == --* ]]; do shift; done; exec "$@"'
}

teardown() {
    rm -rf "$scratch"
}

# stub NAME BODY : a tool that logs its call, as "FOLDER: NAME ARGS" with
# the last component of the folder it runs in, takes two seconds when the
# call matches the pattern SLOW_ON, fails when it matches the pattern
# FAIL_ON, and otherwise runs BODY.
stub() {
    cat >"$scratch/bin/$1" <<STUB
#!/usr/bin/env bash
call="\${PWD##*/}: $1 \$*"
echo "\$call" >>"\$CALL_LOG"
[[ -n \${SLOW_ON:-} && \$call == \$SLOW_ON ]] && sleep 2
[[ -n \${FAIL_ON:-} && \$call == \$FAIL_ON ]] && exit 1
$2
STUB
    chmod +x "$scratch/bin/$1"
}

# ci_row FAIL_ON STATUS LAST_CALL NEVER_CALLED : one run of the script in
# which the calls matching FAIL_ON fail; STATUS 0 or "failed"; LAST_CALL is
# the pattern of the last call made, NEVER_CALLED one that must not appear.
# The copy for the ordinary user is made in the run's temporary folder,
# which must be empty afterwards, whether the run passed or not. What the
# run printed is left in $scratch/output, and its calls in
# $scratch/last-calls.
ci_row() {
    local fail_on=$1 want=$2 last=$3 never=$4 status=0 calls left
    FAIL_ON=$fail_on PATH="$scratch/bin:$PATH" TMPDIR=$scratch/tmp bash "$tree/.ci/run" \
        >"$scratch/output" 2>&1 || status=$?
    left=$(ls -A "$scratch/tmp")
    if [[ -n $left ]] || grep 'setpriv' "$CALL_LOG" | grep -vqF "HOME=$scratch/tmp/suite-as-user."; then
        failures=$((failures + 1))
        printf 'failing %q: the copy for the user was not made in, or not removed from, %s: %s\n' \
            "$fail_on" "$scratch/tmp" "${left:-$(grep setpriv "$CALL_LOG")}" >&2
        rm -rf "${scratch:?}/tmp/"*
    fi
    calls=$(cat "$CALL_LOG")
    cp "$CALL_LOG" "$scratch/last-calls"
    : >"$CALL_LOG"
    local got_last=${calls##*$'\n'}
    if { [[ $want == 0 ]] && ((status != 0)); } || { [[ $want == failed ]] && ((status == 0)); } ||
        [[ $got_last != $last ]] || { [[ -n $never ]] && grep -qF -- "$never" <<<"$calls"; }; then
        failures=$((failures + 1))
        printf 'failing %q: status %s (want %s), last call %q (want %q)\n' \
            "$fail_on" "$status" "$want" "$got_last" "$last" >&2
    fi
}

@test "a failing step ends the run with a failure, and nothing after it runs" {
    ci_row '*: npm ci*' failed '*: npm ci*' 'cmake -S'
    ci_row 'tree: cmake -S . -B build -G Ninja' failed 'tree: cmake -S . -B build -G Ninja' \
        'cmake --build build'
    ci_row 'tree: cmake --build build' failed 'tree: cmake --build build' 'ctest'
    ci_row 'tree: ctest --test-dir build --output*' failed 'tree: ctest --test-dir build --output*' \
        '-B build-sanitize'
    ci_row 'tree: mutants*' failed 'tree: mutants*' '-B build-sanitize'
    ci_row 'tree: cmake --build build-sanitize' failed 'tree: cmake --build build-sanitize' \
        'ctest --test-dir build-sanitize'
    ci_row '*-B build-fuzz*' failed '*-B build-fuzz*' 'cmake --build build-fuzz'
    ci_row 'tree: ctest --test-dir build-aarch64*' failed 'tree: ctest --test-dir build-aarch64*' \
        'build-clang'
    ci_row 'tree: ctest --test-dir build-clang*' failed 'tree: ctest --test-dir build-clang*' ''
    finish_table
}

@test "with every step passing, every stage runs and the run passes" {
    ci_row '' 0 'tree: ctest --test-dir build-clang*' ''
    finish_table
}

@test "the suite as an ordinary user stops at its first failing step" {
    [[ $(id -u) == 0 ]] || skip "that stage runs only as root"
    ci_row 'suite-as-user.*: cmake -S . -B build*' failed 'suite-as-user.*: cmake -S . -B build*' \
        'suite-as-user.*: cmake --build'
    ci_row 'suite-as-user.*: cmake --build build' failed 'suite-as-user.*: cmake --build build' \
        'suite-as-user.*: ctest'
    ci_row 'suite-as-user.*: ctest*' failed 'suite-as-user.*: ctest*' 'build-sanitize'
    finish_table
}

@test "the suite as an ordinary user runs with a temporary folder of its own, removed afterwards" {
    [[ $(id -u) == 0 ]] || skip "that stage runs only as root"
    # Each ctest call records where it ran, its TMPDIR and that folder's mode.
    stub ctest 'printf "%s\t%s\t%s\n" "${PWD##*/}" "$TMPDIR" "$(stat -c %a "$TMPDIR")" >>"$CALL_LOG.tmpdirs"'
    # The caller's TMPDIR is one only root can write.
    chmod 755 "$scratch/tmp"
    ci_row '' 0 'tree: ctest --test-dir build-clang*' ''
    finish_table
    local copy user_tmp mode
    IFS=$'\t' read -r copy user_tmp mode < <(grep '^suite-as-user\.' "$CALL_LOG.tmpdirs")
    [[ $user_tmp == "$scratch/tmp/suite-as-user-tmp."* && $mode == 700 ]] || {
        printf 'the ordinary user ran ctest with TMPDIR %q of mode %s\n' "$user_tmp" "$mode" >&2
        return 1
    }
    grep -qxF "tree: chown -R nobody:nogroup $scratch/tmp/$copy $user_tmp" "$scratch/last-calls" || {
        printf 'the folder was not given to the user:\n%s\n' "$(grep chown "$scratch/last-calls")" >&2
        return 1
    }
    # The other stages keep the caller's TMPDIR.
    [[ $(grep -v '^suite-as-user\.' "$CALL_LOG.tmpdirs" | cut -f2 | sort -u) == "$scratch/tmp" ]] || {
        printf 'the ctest calls ran with:\n%s\n' "$(cat "$CALL_LOG.tmpdirs")" >&2
        return 1
    }
}

# readme_setup_lines : the README's package commands, from the line that
# sets as_root to the one that adds Node.js and npm.
readme_setup_lines() {
    sed -n '/^    as_root=/,/^    command -v npm/s/^    //p' "$SOURCE_DIR/README.md"
}

# ci_packages : the packages .ci/run installs on a machine without npm.
ci_packages() {
    sed -n '/^packages=(/,/)$/p' "$SOURCE_DIR/.ci/run" | tr -d '()' | sed 's/^packages=//' | tr -s ' \n' '\n' |
        sed '/^$/d'
    echo nodejs
    echo npm
}

# readme_setup_row UID NPM WANT_CALLS : runs the README's package commands
# as the user UID, with npm on PATH when NPM is "npm", against stubs of
# apt-get and sudo; the calls made, one a line, must be WANT_CALLS.
readme_setup_row() {
    local lines calls
    lines=$(readme_setup_lines)
    stub id "echo $1"
    stub sudo 'exit 0'
    mkdir -p "$scratch/base"
    # Only what the lines and the stubs need besides the stubs themselves.
    local tool
    for tool in bash grep; do
        ln -sf "$(command -v "$tool")" "$scratch/base/$tool"
    done
    [[ $2 == npm ]] || rm -f "$scratch/bin/npm"
    PATH="$scratch/bin:$scratch/base" "$BASH" -euo pipefail -c "$lines" >"$scratch/output" 2>&1 || {
        failures=$((failures + 1))
        printf 'the README lines failed as user %s:\n%s\n' "$1" "$(cat "$scratch/output")" >&2
    }
    calls=$(grep -v ': id' "$CALL_LOG")
    : >"$CALL_LOG"
    [[ $calls == "$3" ]] || {
        failures=$((failures + 1))
        printf 'as user %s, with %s: calls\n%s\nwant\n%s\n' "$1" "${2:-no npm}" "$calls" "$3" >&2
    }
}

@test "the README's package lines work as root without sudo, install what CI installs, and npm only when missing" {
    local here=${PWD##*/} packages
    packages=$(ci_packages | sed '/^nodejs$/d; /^npm$/d' | tr '\n' ' ')
    packages=${packages% }
    [[ $packages == *' bats '* ]] || { printf 'packages parsed from .ci/run: %q\n' "$packages" >&2; return 1; }
    readme_setup_row 1000 npm "$here: sudo apt-get update
$here: sudo apt-get install $packages"
    readme_setup_row 0 npm "$here: apt-get update
$here: apt-get install $packages"
    readme_setup_row 0 '' "$here: apt-get update
$here: apt-get install $packages
$here: apt-get install nodejs npm"
    finish_table
}

# stage_times : one line per stage of the run's output, "NAME: SECONDS",
# taken from the line that ends it; fails, saying why, when a stage is not
# ended by its own line before the next one starts.
stage_times() {
    local line open=''
    while IFS= read -r line; do
        [[ $line == '== '* ]] || continue
        line=${line#== }
        if [[ -n $open ]]; then
            [[ $line =~ ^(.*):\ ([0-9]+)\ s$ && ${BASH_REMATCH[1]} == "$open" ]] || {
                printf 'stage %q ends with %q\n' "$open" "$line" >&2
                return 1
            }
            printf '%s: %s\n' "$open" "${BASH_REMATCH[2]}"
            open=''
        elif [[ $line != 'all stages passed in '* && $line != 'failed: '* ]]; then
            open=$line
        fi
    done <"$scratch/output"
    [[ -z $open ]] || printf '%s: unended\n' "$open"
}

# The stages a passing run goes through, in order.
stages_of_a_run() {
    [[ $(id -u) != 0 ]] || echo "installing the suite's packages"
    echo 'the pinned Unicode data'
    echo "optimised build: the README's test command"
    [[ $(id -u) != 0 ]] || echo 'the suite as an ordinary user'
    echo "mutants of install's security rules"
    printf '%s\n' 'sanitizer build' 'fuzz targets' '64-bit ARM build: the whole suite under emulation' \
        'clang build: unit tests'
}

@test "each stage ends with the time it took, and the run with the time of all" {
    export SLOW_ON='tree: ctest --test-dir build-sanitize*'
    ci_row '' 0 'tree: ctest --test-dir build-clang*' ''
    finish_table
    local times names total
    times=$(stage_times)
    names=$(sed 's/: [0-9]*$//' <<<"$times")
    [[ $names == "$(stages_of_a_run)" ]] || {
        printf 'stages ended:\n%s\nwant:\n%s\n' "$times" "$(stages_of_a_run)" >&2
        return 1
    }
    # The slow step counts in its own stage, and not in the next one.
    [[ $(grep '^sanitizer build: ' <<<"$times" | cut -d' ' -f3) -ge 2 &&
        $(grep '^fuzz targets: ' <<<"$times" | cut -d' ' -f3) -lt 2 ]] || {
        printf 'stage times:\n%s\n' "$times" >&2
        return 1
    }
    total=$(tail -n 1 "$scratch/output")
    [[ $total =~ ^==\ all\ stages\ passed\ in\ ([0-9]+)\ s$ ]] && ((BASH_REMATCH[1] >= 2)) || {
        printf 'last line: %q\n' "$total" >&2
        return 1
    }
}

@test "a failing stage ends the run with the time it took until then" {
    export SLOW_ON='tree: cmake --build build-sanitize'
    ci_row 'tree: cmake --build build-sanitize' failed 'tree: cmake --build build-sanitize' \
        'ctest --test-dir build-sanitize'
    finish_table
    local last
    last=$(tail -n 1 "$scratch/output")
    [[ $last =~ ^==\ failed:\ sanitizer\ build,\ after\ ([0-9]+)\ s$ ]] && ((BASH_REMATCH[1] >= 2)) || {
        printf 'last line: %q\n' "$last" >&2
        return 1
    }
    # The stages before it ended as usual; the failing one ends with the
    # run, and none after it started.
    local ended want
    ended=$(stage_times | sed 's/: [0-9]*$//')
    want=$(stages_of_a_run | sed '/^sanitizer build$/,$d')
    [[ $ended == "$want" ]] || {
        printf 'stages ended:\n%s\nwant:\n%s\n' "$ended" "$want" >&2
        return 1
    }
}

@test "every build shows what it prints, the ordinary user's too" {
    ci_row '' 0 'tree: ctest --test-dir build-clang*' ''
    finish_table
    local call arguments missing=()
    while IFS= read -r call; do
        arguments=${call#*: cmake }
        grep -qxF "output of cmake $arguments" "$scratch/output" &&
            grep -qxF "errors of cmake $arguments" "$scratch/output" ||
            missing+=("$call")
    done < <(grep ': cmake ' "$scratch/last-calls")
    ((${#missing[@]} == 0)) || {
        printf 'the output of these calls is not shown:\n' >&2
        printf '  %s\n' "${missing[@]}" >&2
        return 1
    }
}

@test "the fuzz stage builds only the fuzz targets" {
    ci_row '' 0 'tree: ctest --test-dir build-clang*' ''
    finish_table
    local builds
    builds=$(grep -F 'cmake --build build-fuzz' "$scratch/last-calls")
    [[ $builds == 'tree: cmake --build build-fuzz --target fuzz_targets' ]] || {
        printf 'builds of build-fuzz:\n%s\n' "$builds" >&2
        return 1
    }
}
