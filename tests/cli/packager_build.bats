#!/usr/bin/env bats
# A packager's build: configured with BUILD_TESTING=OFF where CMake finds
# none of GoogleTest, Google Benchmark or bats, it configures, builds and
# installs the two programs and their manual pages, and nothing else.
#
# locale runs: one

load lib/cases

setup() {
    command -v cmake >/dev/null || skip_or_fail "cmake is not installed"
    command -v ninja >/dev/null || skip_or_fail "ninja (ninja-build) is not installed"
    scratch=$(mktemp -d)
}

teardown() {
    rm -rf "$scratch"
}

# configure FOLDER SETTING... : configures the tree into FOLDER as on a
# machine without the test tools: every prefix CMake searches for packages
# and headers is hidden from it, while the compilers and build tools it
# was given by name, or finds on PATH, stay. Output in FOLDER.log.
configure() {
    local folder=$1
    shift
    cmake -S "$SOURCE_DIR" -B "$folder" -G Ninja '-DCMAKE_IGNORE_PREFIX_PATH=/usr;/;/usr/local' "$@" \
        >"$folder.log" 2>&1
}

@test "the hidden test tools are out of reach: a build with the tests cannot be configured" {
    local status=0
    configure "$scratch/with-tests" -DBUILD_BENCHMARKS=OFF || status=$?
    ((status != 0)) && grep -q 'Could NOT find GTest' "$scratch/with-tests.log" || {
        printf 'configuring with the tests: status %s, and:\n' "$status" >&2
        cat "$scratch/with-tests.log" >&2
        return 1
    }
}

@test "without BUILD_TESTING the programs and their pages build and install, and no test tool is looked for" {
    local build=$scratch/build prefix=$scratch/prefix installed looked_for
    configure "$build" -DBUILD_TESTING=OFF || {
        cat "$build.log" >&2
        return 1
    }
    # A tool CMake looked for leaves its entry in the cache, found or not.
    looked_for=$(grep -E '^(BATS|GTest_DIR|GMock_DIR|GTEST_[A-Z_]+|benchmark_DIR)[:-]' "$build/CMakeCache.txt" || true)
    [[ -z $looked_for ]] || {
        printf 'the packager build looked for test tools:\n%s\n' "$looked_for" >&2
        return 1
    }
    cmake --build "$build" >"$scratch/build-output" 2>&1 &&
        cmake --install "$build" --prefix "$prefix" >>"$scratch/build-output" 2>&1 || {
        cat "$scratch/build-output" >&2
        return 1
    }
    installed=$(cd "$prefix" && find . -type f | LC_ALL=C sort)
    [[ $installed == $'./bin/install\n./bin/test\n./share/man/man1/install.1\n./share/man/man1/test.1' ]] || {
        printf 'installed:\n%s\n' "$installed" >&2
        return 1
    }
    cmp "$SOURCE_DIR/man/test.1" "$prefix/share/man/man1/test.1"
    cmp "$SOURCE_DIR/man/install.1" "$prefix/share/man/man1/install.1"
    # The installed programs are the real ones, not placeholders; they were
    # built for this machine, whatever the suite's own build is for.
    local PROGRAM_RUNNER=''
    expect_run 0 '' '' "$prefix/bin/test" -n word
    expect_run 1 '' '' "$prefix/bin/test" a = b
    echo data >"$scratch/source"
    expect_run 0 '' '' "$prefix/bin/install" -m 640 "$scratch/source" "$scratch/copy"
    [[ $(stat -c %a "$scratch/copy") == 640 ]] && cmp "$scratch/source" "$scratch/copy" || {
        echo "the installed install made no copy of mode 640" >&2
        failures=$((failures + 1))
    }
    finish_table
}
