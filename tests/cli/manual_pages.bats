#!/usr/bin/env bats
# The manual pages: each renders without a single warning, the options of
# install --help are the options its page lists, and every operator the
# test program knows has its own entry in the page of test.
#
# locale runs: one

load lib/cases

pages=$SOURCE_DIR/man

setup() {
    command -v groff >/dev/null || skip_or_fail "groff (groff-base) is not installed"
    command -v man >/dev/null || skip_or_fail "man (man-db) is not installed"
    scratch=$(mktemp -d)
}

teardown() {
    rm -rf "$scratch"
}

# rendering_warnings PAGE : what man and groff say about PAGE, with every
# warning turned on; nothing when the page is clean.
rendering_warnings() {
    LC_ALL=C MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null
    LC_ALL=C groff -ww -z -man "$1" 2>&1
}

# rendered PAGE : the page as plain text, wide and without hyphenation, so
# that every word stands whole on one line.
rendered() {
    LC_ALL=C groff -man -Tascii -P-cbou -rHY=0 -rLL=200n "$1"
}

# section_tags PAGE FIRST NEXT : the tags of the indented paragraphs
# between the headings FIRST and NEXT. A tag stands alone on its line with
# its text indented below it, or, when short, in front of its text, which
# then starts in the column of the indented text.
section_tags() {
    rendered "$1" | awk -v first="$2" -v next_heading="$3" '
        function trimmed(text) { sub(/^ +/, "", text); sub(/ +$/, "", text); return text }
        $0 == first { inside = 1; next }
        $0 == next_heading { inside = 0 }
        !inside { next }
        /^              [^ ]/ && pending != "" { print trimmed(pending) }
        { pending = "" }
        /^       [^ ]/ {
            head = substr($0, 8, 7)
            if (length($0) > 14 && substr($0, 15, 1) != " " && (head ~ /^[^ ]+ +$/ || head ~ /  $/))
                print trimmed(head)
            else
                pending = $0
        }'
}

# help_option_forms : the option part of each paragraph of install --help,
# as "-m, --mode=MODE", one a line.
help_option_forms() {
    # shellcheck disable=SC2086
    env -u TERM $PROGRAM_RUNNER "$INSTALL_PROGRAM" --help |
        sed -n -E 's/^ {2}(-[A-Za-z](, --[a-z-]+[]A-Z=[]*)?)$/\1/p; s/^ {6}(--[a-z-]+[]A-Z=[]*)$/\1/p'
}

@test "every page renders without warnings, and the check sees a broken page" {
    local page warnings
    for page in "$pages/install.1" "$pages/test.1"; do
        [[ -s $page ]] || { echo "missing $page" >&2; return 1; }
        warnings=$(rendering_warnings "$page")
        if [[ -n $warnings ]]; then
            failures=$((failures + 1))
            printf '%s:\n%s\n' "$page" "$warnings" >&2
        fi
    done
    # A page with an unknown request and an unbalanced font change must be
    # caught, or the rows above prove nothing.
    printf '.TH BROKEN 1\n.SH NAME\nbroken \\- x\n.XQ\n\\fBbold\n' >"$scratch/broken.1"
    [[ -n $(rendering_warnings "$scratch/broken.1") ]] || {
        echo "a broken page rendered without a warning" >&2
        failures=$((failures + 1))
    }
    finish_table
}

@test "the options of install --help are the options install.1 lists" {
    local forms tags form tag
    forms=$(help_option_forms)
    tags=$(section_tags "$pages/install.1" OPTIONS BACKUPS)
    # The help has 22 option paragraphs; fewer forms means the parse broke.
    (($(wc -l <<<"$forms") == 22)) || { printf 'parsed forms:\n%s\n' "$forms" >&2; return 1; }
    while IFS= read -r form; do
        grep -qxF -- "$form" <<<"$tags" || {
            failures=$((failures + 1))
            echo "install.1 has no entry for $form" >&2
        }
    done <<<"$forms"
    while IFS= read -r tag; do
        grep -qxF -- "$tag" <<<"$forms" || {
            failures=$((failures + 1))
            echo "install.1 lists $tag, which install --help does not print" >&2
        }
    done <<<"$tags"
    finish_table
}

@test "every short and long option name of install --help is in install.1" {
    local names name text
    names=$(help_option_forms | grep -oE -- '--?[A-Za-z][a-z-]*' | sort -u)
    text=$(rendered "$pages/install.1")
    (($(wc -l <<<"$names") == 33)) || { printf 'parsed names:\n%s\n' "$names" >&2; return 1; }
    while IFS= read -r name; do
        grep -qE -- "(^|[^-[:alnum:]])$name([^-[:alnum:]]|\$)" <<<"$text" || {
            failures=$((failures + 1))
            echo "install.1 never names $name" >&2
        }
    done <<<"$names"
    finish_table
}

# The operators of test: the unary ones are found by asking the program
# itself, the binary ones and the connectives are the words of the grammar.
binary_operators=(= == '!=' '<' '>' -eq -ne -lt -le -gt -ge -nt -ot -ef)
connectives=('!' '(' ')' -a -o -l)

# unary_operators : every letter that the built test takes as a unary
# operator, as -LETTER.
unary_operators() {
    local letter
    for letter in {a..z} {A..Z}; do
        run_captured "$TEST_PROGRAM" "-$letter" x
        [[ $err == *"unary operator expected"* ]] || printf -- '-%s\n' "$letter"
    done
}

# has_entry OPERATOR TAGS : some tag line has OPERATOR as a word of its own.
has_entry() {
    local line word
    while IFS= read -r line; do
        for word in $line; do
            [[ $word != "$1" ]] || return 0
        done
    done <<<"$2"
    return 1
}

@test "every operator of test has an entry in test.1" {
    local unary tags operator
    unary=$(unary_operators)
    (($(wc -l <<<"$unary") == 22)) || { printf 'unary operators found:\n%s\n' "$unary" >&2; return 1; }
    # -l is written with the integers, in the words "-l STRING".
    tags=$(section_tags "$pages/test.1" OPERATORS 'EXIT STATUS'; rendered "$pages/test.1" | grep -oF -- '-l STRING')
    for operator in $unary "${binary_operators[@]}" "${connectives[@]}"; do
        # The three-word rule makes every real binary operator a comparison.
        if [[ " ${binary_operators[*]} " == *" $operator "* ]]; then
            run_captured "$TEST_PROGRAM" 1 "$operator" 1
            [[ $err != *"binary operator expected"* ]] || {
                failures=$((failures + 1))
                echo "test does not take $operator as a binary operator" >&2
            }
        fi
        has_entry "$operator" "$tags" || {
            failures=$((failures + 1))
            echo "test.1 has no entry for $operator" >&2
        }
    done
    finish_table
}
