#!/usr/bin/env bats
# The manual pages: each renders without a single warning, the options of
# install --help are the options its page lists, every operator the test
# program knows has its own entry in the page of test, and every example
# either page shows runs with the result the page states.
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

# page_examples PAGE : the lines of the page's example blocks (.EX to
# .EE) as a reader sees them, the escapes of dashes, backslashes and
# quotation marks undone.
page_examples() {
    local line
    sed -n '/^\.EX$/,/^\.EE$/{/^\.E[XE]$/!p}' "$1" | while IFS= read -r line; do
        line=${line//\\-/-}
        line=${line//\\e/\\}
        line=${line//\\(oq/‘}
        line=${line//\\(cq/’}
        line=${line//\\(aq/\'}
        printf '%s\n' "$line"
    done
}

# run_example LINE [NAME=VALUE...] : the shell line of an example, run in
# the working directory with the variables given; `test` and `install` are
# the built programs, absolute names are taken below $root, and `process`
# and `make` print what they were asked to do.
run_example() {
    local line=$1 setting
    shift
    for setting in "$@"; do
        local "$setting"
    done
    line=${line// \// $root/}
    line=${line//=\//=$root/}
    # shellcheck disable=SC2086
    test() { $PROGRAM_RUNNER "$TEST_PROGRAM" "$@"; }
    # shellcheck disable=SC2086
    install() { $PROGRAM_RUNNER "$INSTALL_PROGRAM" "$@"; }
    process() { echo "process $*"; }
    make() { echo "make $*"; }
    eval "$line"
}

# examples_match PAGE TABLE : every example line of PAGE has an entry in
# the associative array named TABLE, and every entry is a line of PAGE.
examples_match() {
    local -n table=$2
    local examples line
    examples=$(page_examples "$1")
    [[ -n $examples ]] || { echo "no examples found in $1" >&2; return 1; }
    while IFS= read -r line; do
        [[ -n ${table[$line]+set} ]] || {
            failures=$((failures + 1))
            printf '%s shows an example no row runs: %s\n' "$1" "$line" >&2
        }
    done <<<"$examples"
    for line in "${!table[@]}"; do
        grep -qxF -- "$line" <<<"$examples" || {
            failures=$((failures + 1))
            printf '%s no longer shows: %s\n' "$1" "$line" >&2
        }
    done
}

# Each example of test.1, with the function that runs it with its stated
# result; a line of the diagnostics, with the words that make it.
declare -gA test_page_examples=(
    ['if test -f "$file" -a -s "$file"; then process "$file"; fi']=example_non_empty_file
    ['test "$count" -ge 10']=example_count
    ['test -l "$name" -le 255']=example_name_length
    ['test \( "$answer" = yes -o "$answer" = y \) -a -w "$log"']=example_grouping
    ['test -n "$a" -a -n "$b"']=example_dash_words
    ['test "$a" = yes -o "$b" = yes']=example_dash_words
    ['test prog.c -nt prog && make prog']=example_newer
    ['test: missing argument after ‘-n’']='-n x -a -n'
    ['test: extra argument ‘c’']='x = x c'
    ['test: ‘b’: binary operator expected']='a b c'
    ['test: ‘-q’: unary operator expected']='-q x'
    ['test: invalid integer ‘5x’']='5x -eq 1'
    ['test: ‘)’ expected']='( x = x'
)

example_non_empty_file() {
    printf data >full
    : >empty
    mkdir folder
    expect_run 0 '' 'process full' run_example "$1" file=full
    expect_run 0 '' '' run_example "$1" file=empty
    expect_run 0 '' '' run_example "$1" file=folder
    expect_run 0 '' '' run_example "$1" file=missing
}

example_count() {
    expect_run 0 '' '' run_example "$1" count=10
    expect_run 0 '' '' run_example "$1" count=250
    expect_run 1 '' '' run_example "$1" count=9
    expect_run 1 '' '' run_example "$1" count=-10
}

example_name_length() {
    local long
    long=$(printf '%0255d' 0)
    expect_run 0 '' '' run_example "$1" name="$long"
    expect_run 0 '' '' run_example "$1" name=
    expect_run 1 '' '' run_example "$1" name="${long}x"
}

example_grouping() {
    : >log
    expect_run 0 '' '' run_example "$1" answer=yes log=log
    expect_run 0 '' '' run_example "$1" answer=y log=log
    expect_run 1 '' '' run_example "$1" answer=no log=log
    expect_run 1 '' '' run_example "$1" answer=yes log=missing/log
}

# Both lines take values that start with a dash as plain words.
example_dash_words() {
    if [[ $1 == *-n* ]]; then
        expect_run 0 '' '' run_example "$1" a=-f b=-d
        expect_run 1 '' '' run_example "$1" a=-f b=
    else
        expect_run 0 '' '' run_example "$1" a=-f b=yes
        expect_run 0 '' '' run_example "$1" a=yes b=-n
        expect_run 1 '' '' run_example "$1" a=-n b=-o
    fi
}

example_newer() {
    : >prog
    touch -d '2 hours ago' prog
    : >prog.c
    expect_run 0 '' 'make prog' run_example "$1"
    touch -d '4 hours ago' prog.c
    expect_run 1 '' '' run_example "$1"
}

@test "every example of test.1 runs with its stated result" {
    examples_match "$pages/test.1" test_page_examples
    local line check words
    for line in "${!test_page_examples[@]}"; do
        check=${test_page_examples[$line]}
        if [[ $line == 'test: '* ]]; then
            read -ra words <<<"$check"
            LC_ALL=C.UTF-8 expect_run 2 "$line" '' "$TEST_PROGRAM" "${words[@]}"
        else
            mkdir "$scratch/work" && cd "$scratch/work"
            "$check" "$line"
            cd / && rm -rf "$scratch/work"
        fi
    done
    finish_table
}

@test "test.1's own words: --help is a string, and ] ends nothing whatever the program's name" {
    expect_run 0 '' '' "$TEST_PROGRAM" --help
    expect_run 0 '' '' "$TEST_PROGRAM" x -a y
    local words
    for words in '-n -a x:x' '-f -a -d:-d'; do
        LC_ALL=C.UTF-8 expect_run 2 "test: extra argument ‘${words#*:}’" '' "$TEST_PROGRAM" ${words%:*}
    done
    LC_ALL=C.UTF-8 expect_run 2 'test: extra argument ‘x’' '' "$TEST_PROGRAM" -f -a x
    LC_ALL=C.UTF-8 expect_run 2 'test: missing argument after ‘-n’' '' "$TEST_PROGRAM" x -o -n
    LC_ALL=C.UTF-8 expect_run 2 'test: extra argument ‘]’' '' "$TEST_PROGRAM" x = x ']'
    LC_ALL=C.UTF-8 expect_run 2 '[: extra argument ‘]’' '' "$HELPERS_DIR/exec_as" "$TEST_PROGRAM" '[' x = x ']'
    finish_table
}

# Each example of install.1, with the function that runs it with its
# stated result. Absolute names are taken below $root, whose
# /usr/bin/strip is the system's.
declare -gA install_page_examples=(
    ['install prog /usr/local/bin']=example_into_folder
    ['install -D -m 644 prog.1 /usr/local/share/man/man1/prog.1']=example_leading_folders
    ['install -v --backup=numbered -o root -g root -t /opt/app/bin a b']=example_for_root
    ['install -d -m 700 /srv/data/private']=example_folder_tree
    ['install -C -m 755 prog /usr/local/bin/prog']=example_left_alone
    ['install -s --strip-program=/usr/bin/strip prog /usr/local/bin']=example_stripped
    ["'SOURCE' -> 'DEST'"]=example_announcement
)

# mode_and_text FILE : "MODE TEXT" of FILE.
mode_and_text() {
    printf '%s %s' "$(stat -c %a "$1")" "$(cat "$1")"
}

# expect_state WHAT GOT WANT : a failing row unless GOT is WANT.
expect_state() {
    [[ $2 == "$3" ]] || {
        failures=$((failures + 1))
        printf '%s: want %q, got %q\n' "$1" "$3" "$2" >&2
    }
}

example_into_folder() {
    printf program >prog
    chmod 644 prog
    mkdir -p "$root/usr/local/bin"
    expect_run 0 '' '' run_example "$1"
    expect_state "$1" "$(mode_and_text "$root/usr/local/bin/prog")" '755 program'
}

example_leading_folders() {
    printf page >prog.1
    expect_run 0 '' '' run_example "$1"
    expect_state "$1" "$(mode_and_text "$root/usr/local/share/man/man1/prog.1")" '644 page'
    expect_state "$1: the folders made" "$(stat -c %a "$root/usr" "$root/usr/local/share/man/man1" | sort -u)" 755
}

example_for_root() {
    mkdir -p "$root/opt/app/bin"
    local name bin=$root/opt/app/bin
    for name in a b; do
        printf 'new %s' "$name" >"$name"
        printf 'old %s' "$name" >"$bin/$name"
        chown nobody:nogroup "$bin/$name"
    done
    LC_ALL=C expect_run 0 '' "$(printf "'%s' -> '$bin/%s' (backup: '$bin/%s.~1~')\n" a a a b b b)" \
        run_example "$1"
    for name in a b; do
        expect_state "$1: $name" "$(stat -c '%U:%G' "$bin/$name") $(mode_and_text "$bin/$name")" \
            "root:root 755 new $name"
        expect_state "$1: $name.~1~" "$(stat -c '%U' "$bin/$name.~1~") $(cat "$bin/$name.~1~")" "nobody old $name"
    done
}

example_folder_tree() {
    expect_run 0 '' '' run_example "$1"
    expect_state "$1" "$(stat -c '%n %F %a' "$root/srv" "$root/srv/data" "$root/srv/data/private")" \
        "$(printf "$root/%s directory %s\n" srv 755 srv/data 755 srv/data/private 700)"
}

example_left_alone() {
    printf program >prog
    mkdir -p "$root/usr/local/bin"
    cp prog "$root/usr/local/bin/prog"
    chmod 755 "$root/usr/local/bin/prog"
    local before
    before=$(stat -c '%i %Y' "$root/usr/local/bin/prog")
    touch -d '1 hour ago' "$root/usr/local/bin/prog"
    before=$(stat -c '%i %Y' "$root/usr/local/bin/prog")
    expect_run 0 '' '' run_example "$1"
    expect_state "$1: identical" "$(stat -c '%i %Y' "$root/usr/local/bin/prog")" "$before"
    printf changed >prog
    expect_run 0 '' '' run_example "$1"
    expect_state "$1: changed" "$(mode_and_text "$root/usr/local/bin/prog")" '755 changed'
}

example_stripped() {
    command -v cc >/dev/null && [[ -x /usr/bin/strip ]] ||
        skip_or_fail "a C compiler and /usr/bin/strip (gcc, binutils) to make and strip a program"
    printf 'int main(void) { return 0; }\n' >prog.c
    cc -g -o prog prog.c
    /usr/bin/strip -o stripped prog
    mkdir -p "$root/usr/local/bin" "$root/usr/bin"
    ln -s /usr/bin/strip "$root/usr/bin/strip"
    expect_run 0 '' '' run_example "$1"
    cmp -s stripped "$root/usr/local/bin/prog" || {
        failures=$((failures + 1))
        echo "$1: the installed copy is not the stripped program" >&2
    }
    expect_state "$1: mode" "$(stat -c %a "$root/usr/local/bin/prog")" 755
}

# The form of the line -v prints for a copy.
example_announcement() {
    printf text >source
    local want=${1//SOURCE/source}
    LC_ALL=C expect_run 0 '' "${want//DEST/copy}" "$INSTALL_PROGRAM" -v source copy
}

# run_install_examples WANTED : runs the examples of install.1 whose
# function matches the pattern WANTED, each in a fresh working folder and
# root.
run_install_examples() {
    local line check
    for line in "${!install_page_examples[@]}"; do
        check=${install_page_examples[$line]}
        # shellcheck disable=SC2053
        [[ $check == $1 ]] || continue
        root=$scratch/root
        mkdir "$scratch/work" "$root" && cd "$scratch/work"
        "$check" "$line"
        cd / && rm -rf "$scratch/work" "$root"
    done
}

@test "every example of install.1 runs with its stated result" {
    examples_match "$pages/install.1" install_page_examples
    run_install_examples '!(example_for_root)'
    finish_table
}

@test "the example of install.1 that gives the files to root runs with its stated result" {
    needs_root "giving files to root"
    run_install_examples example_for_root
    finish_table
}
