#!/usr/bin/env bats
# The list of skipped cases a ctest run ends with: read from the reports
# of bats files and unit programs, one line for each test and reason, and
# emptied before each run.
#
# locale runs: one

load lib/cases

lister=$SOURCE_DIR/tests/scripts/skipped_cases

setup() {
    scratch=$(mktemp -d)
    reports=$scratch/skip-reports
}

teardown() {
    rm -rf "$scratch"
}

# A bats file with two cases skipped for one reason, one for another, and
# one that runs.
bats_file_with_skips() {
    # Written a line at a time: bats would take a case of this file in a
    # here-document for one of its own.
    printf '%s\n' \
        '@test "first needing root" { skip "needs root"; }' \
        '@test "runs" { true; }' \
        '@test "second needing root" { skip "needs root"; }' \
        '@test "needing a tool" { skip "the tool & its \"data\" are missing"; }' >"$scratch/skipping.bats"
}

# A unit program's report with one skipped case among others, as
# GoogleTest writes it.
unit_report_with_a_skip() {
    cat >"$reports/unit.sample_test.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuites tests="2" failures="0" disabled="0" errors="0" time="0.01" name="AllTests">
  <testsuite name="Owners" tests="2" failures="0" disabled="0" skipped="1" errors="0" time="0.01">
    <testcase name="Kept" file="a_test.cpp" line="10" status="run" result="completed" time="0." classname="Owners" />
    <testcase name="GivenAway" file="a_test.cpp" line="20" status="run" result="skipped" time="0." classname="Owners">
      <skipped message="a_test.cpp:22&#x0A;giving a file to another user needs root"><![CDATA[a_test.cpp:22
giving a file to another user needs root]]></skipped>
    </testcase>
  </testsuite>
</testsuites>
XML
}

@test "the list names each test and reason once, and a lone case by name" {
    printf 'cli.skipping\ncli.empty\n' >"$reports.names"
    "$lister" clear "$reports"
    bats_file_with_skips
    bats --report-formatter tap --output "$reports/cli.skipping" "$scratch/skipping.bats" >/dev/null
    unit_report_with_a_skip
    local want
    want=$(printf '%s\n' 'Skipped cases (4), by test and reason:' \
        '  cli.skipping: 2 cases: needs root' \
        '  cli.skipping: needing a tool: the tool & its "data" are missing' \
        '  unit.sample_test: Owners.GivenAway: giving a file to another user needs root')
    expect_run 0 '' "$want" "$lister" list "$reports"
    [[ $(cat "$reports/list") == "$want" ]] || {
        printf 'kept list:\n%s\n' "$(cat "$reports/list")" >&2
        failures=$((failures + 1))
    }
    finish_table
}

@test "a run without skips says so, and clearing leaves only empty report folders" {
    printf 'cli.skipping\n' >"$reports.names"
    "$lister" clear "$reports"
    expect_run 0 '' '' "$lister" list "$reports"
    printf '@test "runs" { true; }\n' >"$scratch/passing.bats"
    bats --report-formatter tap --output "$reports/cli.skipping" "$scratch/passing.bats" >/dev/null
    expect_run 0 '' 'No case was skipped.' "$lister" list "$reports"
    unit_report_with_a_skip
    "$lister" clear "$reports"
    [[ $(cd "$reports" && find . | LC_ALL=C sort) == $'.\n./cli.skipping' ]] || {
        printf 'left after clearing:\n%s\n' "$(cd "$reports" && find .)" >&2
        failures=$((failures + 1))
    }
    rm "$reports.names"
    expect_run 1 "skipped_cases: $reports.names is missing: configure the build again" '' \
        "$lister" clear "$reports"
    finish_table
}

@test "ctest empties the reports before each run and lists the skips after it" {
    local custom
    custom=$(dirname "$BIN_DIR")/CTestCustom.cmake
    [[ -f $custom ]] || skip "$BIN_DIR is not the programs' folder of a configured build"
    grep -qxF "set(CTEST_CUSTOM_PRE_TEST \"$lister clear $(dirname "$BIN_DIR")/tests/skip-reports\")" "$custom" &&
        grep -qxF "set(CTEST_CUSTOM_POST_TEST \"$lister list $(dirname "$BIN_DIR")/tests/skip-reports\")" "$custom" || {
        printf '%s:\n%s\n' "$custom" "$(cat "$custom")" >&2
        return 1
    }
    # This very run writes its report where the list is read from.
    [[ -d $(dirname "$BIN_DIR")/tests/skip-reports/cli.skipped_cases ]]
}
