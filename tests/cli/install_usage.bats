#!/usr/bin/env bats
# The command line of install: the four forms and their operand counts,
# every refusal of an option combination with its message and status, the
# warnings, the option parser's diagnostics, backup control words, --help
# and --version.
#
# locale runs: three

load lib/cases
load lib/install_rows

setup() {
    use_suite_locale
    unset VERSION_CONTROL SIMPLE_BACKUP_SUFFIX POSIXLY_CORRECT
    make_scratch
}

teardown() {
    remove_scratch
}

make_fixture() {
    printf 'alpha' >src
    printf 'beta' >other
    printf 'x' >file
    chmod 644 src other file
    mkdir dir
    printf 'gamma' >dir/inner
    chmod 644 dir/inner
}

@test "the four forms: one file, files into a directory, -t, and -d" {
    row 0 '' '' 'new 0755 alpha' src new
    row 0 '' '' 'new 0755 alpha' -T src new
    row 0 '' '' 'dir/src 0755 alpha' src dir
    row 0 '' "'src' -> 'dir/src'" 'dir/src 0755 alpha' -v src dir/
    row 0 '' '' 'dir/other 0755 beta; dir/src 0755 alpha' src other dir
    row 0 '' '' 'dir/other 0755 beta; dir/src 0755 alpha' -t dir src other
    row 0 '' '' 'dir/src 0755 alpha' --target-directory=dir src
    row 0 '' '' 'a/ 0755; a/b/ 0755; c/ 0755' -d a/b c
    row 0 '' '' 'a/ 0755' --directory a
    finish_table
}

@test "each long name does what its letter does, its argument attached or the next word" {
    row 0 '' '' 'file 0755 alpha; file~ 0644 x' --backup src file
    row 0 '' '' 'file 0755 alpha; file.~1~ 0644 x' --backup=numbered src file
    row 0 '' '' 'file 0755 alpha; file.old 0644 x' --suffix .old -b src file
    row 0 '' '' 'file 0755 alpha; file.old 0644 x' --suffix=.old -b src file
    row 0 '' '' 'new 0644 alpha' --mode=644 src new
    row 0 '' '' 'new 0644 alpha' --mode 644 src new
    row 0 '' '' "new 0755 alpha" --owner "$(id -u)" src new
    row 0 '' '' "new 0755 alpha" --group "$(id -g)" src new
    row 0 '' '' 'new 0755 alpha' --strip --strip-program true src new
    row 0 '' '' 'dir/src 0755 alpha' --target-directory dir src
    row 1 "install: cannot overwrite directory 'dir' with non-directory 'src'" '' '' \
        --no-target-directory src dir
    row 0 '' "'src' -> 'new'" 'new 0755 alpha' --verbose src new
    finish_table
}

@test "a target of . or ./ or .//./ is the working directory" {
    row 0 '' "'dir/inner' -> './inner'" 'inner 0755 gamma' -v -t . dir/inner
    row 0 '' "'dir/inner' -> './inner'" 'inner 0755 gamma' -v dir/inner ./
    row 0 '' "'dir/inner' -> './/./inner'" 'inner 0755 gamma' -v -t .//./ dir/inner
    row 0 '' "'dir/inner' -> './inner'" 'inner 0755 gamma' -v dir/inner .
    finish_table
}

@test "too few operands, or too many with -T, end with a pointer to the help" {
    row 1 "install: missing file operand"$'\n'"$hint" '' ''
    row 1 "install: missing file operand"$'\n'"$hint" '' '' -d
    row 1 "install: missing file operand"$'\n'"$hint" '' '' -t dir
    row 1 "install: missing file operand"$'\n'"$hint" '' '' -v -b
    row 1 "install: missing destination file operand after 'src'"$'\n'"$hint" '' '' src
    row 1 "install: missing destination file operand after 'src'"$'\n'"$hint" '' '' -T src
    row 1 "install: missing destination file operand after 'a b'"$'\n'"$hint" '' '' 'a b'
    row 1 "install: extra operand 'dir'"$'\n'"$hint" '' '' -T src other dir
    row 1 "install: extra operand 'c'"$'\n'"$hint" '' '' -d -T a b c
    finish_table
}

@test "a target directory that cannot be used ends the run before any file" {
    row 1 "install: failed to access 'missing': No such file or directory" '' '' -t missing src
    row 1 "install: failed to access 'file': Not a directory" '' '' -t file src other
    row 1 "install: failed to access 'file/x': Not a directory" '' '' -D -t file/x src
    row 1 "install: target 'missing': No such file or directory" '' '' src other missing
    row 1 "install: target 'file': Not a directory" '' '' src other file
    row 1 "install: target 'dir/inner': Not a directory" '' '' src other dir/inner
    row 1 "install: failed to access '': No such file or directory" '' '' -t '' src
    row 1 "install: target '': No such file or directory" '' '' src other ''
    # An empty destination name names no file, as for the kernel: it is not
    # the working directory.
    row 1 "install: cannot create regular file '': No such file or directory" '' '' src ''
    row 1 "install: cannot create regular file '': No such file or directory" "'src' -> ''" '' \
        -v -b src ''
    row 1 "install: cannot create regular file '': No such file or directory" '' '' -T -p src ''
    finish_table
}

@test "option combinations that make no sense are fatal" {
    row 1 'install: multiple target directories specified' '' '' -t dir -t dir src
    row 1 'install: multiple target directories specified' '' '' -t dir --target-directory=file src
    row 1 'install: the strip option may not be used when installing a directory' '' '' -d -s new
    row 1 'install: the strip option may not be used when installing a directory' '' '' -d -s -t dir new
    row 1 'install: target directory not allowed when installing a directory' '' '' -d -t dir new
    row 1 'install: cannot combine --target-directory (-t) and --no-target-directory (-T)' '' '' \
        -T -t dir src
    row 1 "install: options --compare (-C) and --strip are mutually exclusive"$'\n'"$hint" '' '' \
        -C -s src new
    finish_table
}

@test "invalid modes are refused by name" {
    local text
    for text in '' u 8 10000 u=755 =755x a=r, u=rwx,,g=r rwx ' 755' u=gw 77777 +9; do
        row 1 "install: invalid mode ${lq}$text${rq}" '' '' -m "$text" src new
    done
    row 1 "install: invalid mode $(by_locale "'it\\'s'" "‘it's’" "'it\\'s'")" '' '' --mode="it's" src new
    row 1 "install: invalid mode ${lq}a\\\\b${rq}" '' '' --mode='a\b' src new
    finish_table
}

@test "owners and groups that are neither names nor numbers are refused" {
    local word
    for word in nosuchuser -1 12abc 4294967296 0x100000000 '' 1k 9x; do
        row 1 "install: invalid user '$word'" '' '' -o "$word" src new
    done
    row 1 "install: invalid user 'no user'" '' '' --owner='no user' src new
    row 1 "install: invalid user \"it's\"" '' '' -o "it's" src new
    row 1 "install: invalid group 'nosuchgroup'" '' '' -g nosuchgroup src new
    row 1 "install: invalid group '-1'" '' '' --group=-1 src new
    row 1 "install: invalid group '4294967296'" '' '' -g 4294967296 src new
    # All ones leaves the owner or the group as it is.
    row 0 '' '' 'new 0755 alpha' -o 4294967295 -g 4294967295 src new
    finish_table
}

@test "the settings are checked in a fixed order, the first failure wins" {
    row 1 "install: target 'missing': No such file or directory" '' '' -m x src other missing
    row 1 "install: invalid mode ${lq}x${rq}" '' '' -m x -o nosuchuser src new
    row 1 "install: invalid mode ${lq}x${rq}" '' '' -C -s -m x src new
    row 1 "install: options --compare (-C) and --strip are mutually exclusive"$'\n'"$hint" '' '' \
        -C -s -o nosuchuser src new
    row 1 "install: invalid user 'nosuchuser'" '' '' -o nosuchuser -g nosuchgroup src new
    row 1 "install: missing file operand"$'\n'"$hint" '' '' -m x
    row 1 'install: the strip option may not be used when installing a directory' '' '' \
        -d -s -t dir -T --backup=bogus
    row 1 "install: invalid argument ${lq}bogus${rq} for ${lq}backup type${rq}"$'\n'"$(valid_words "$lq" "$rq")"$'\n'"$hint" \
        '' '' --backup=bogus
    finish_table
}

@test "the warnings are printed and the files are still installed" {
    local context='install: warning: ignoring --context; it requires an SELinux-enabled kernel'
    row 0 "$context" '' 'new 0755 alpha' --context=x src new
    row 0 "$context"$'\n'"$context" '' 'new 0755 alpha' --context=x --context=y src new
    row 0 "$context" '' 'new 0755 alpha' --context= src new
    row 0 '' '' 'new 0755 alpha' --context src new
    row 0 '' '' 'new 0755 alpha' -Z src new
    row 0 'install: WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled' '' \
        'new 0755 alpha' --preserve-context src new
    row 0 'install: WARNING: ignoring --strip-program option as -s option was not specified' '' \
        'new 0755 alpha' --strip-program=/nonexistent/strip src new
    row 0 'install: the --compare (-C) option is ignored when you specify a mode with non-permission bits' \
        '' 'new 4755 alpha' -C -m 4755 src new
    row 0 'install: WARNING: ignoring --strip-program option as -s option was not specified'$'\n''install: the --compare (-C) option is ignored when you specify a mode with non-permission bits' \
        '' 'new 1755 alpha' --strip-program=x -C -m 1755 src new
    row 0 '' '' 'new 0755 alpha' -c src new
    finish_table
}

@test "the option parser's complaints name the program as invoked" {
    row 1 "$program: invalid option -- 'Q'"$'\n'"$hint" '' '' -Q src new
    row 1 "$program: invalid option -- 'x'"$'\n'"$hint" '' '' -vx src new
    row 1 "$program: option requires an argument -- 'm'"$'\n'"$hint" '' '' src new -m
    row 1 "$program: option requires an argument -- 'S'"$'\n'"$hint" '' '' src new -vS
    row 1 "$program: option '--ver' is ambiguous; possibilities: '--verbose' '--version'"$'\n'"$hint" \
        '' '' --ver src new
    row 1 "$program: option '--pre=x' is ambiguous; possibilities: '--preserve-timestamps' '--preserve-context'"$'\n'"$hint" \
        '' '' --pre=x src new
    row 1 "$program: option '--stri' is ambiguous; possibilities: '--strip' '--strip-program'"$'\n'"$hint" \
        '' '' --stri src new
    row 1 "$program: option '--=x' is ambiguous; possibilities: '--backup' '--compare' '--context' '--debug' '--directory' '--group' '--mode' '--no-target-directory' '--owner' '--preserve-timestamps' '--preserve-context' '--strip' '--strip-program' '--suffix' '--target-directory' '--verbose' '--help' '--version'"$'\n'"$hint" \
        '' '' --=x src new
    row 1 "$program: unrecognized option '--foo=1'"$'\n'"$hint" '' '' --foo=1 src new
    row 1 "$program: option '--strip' doesn't allow an argument"$'\n'"$hint" '' '' --strip=yes src new
    row 1 "$program: option '--mode' requires an argument"$'\n'"$hint" '' '' src new --mod
    row 1 "$program: invalid option -- ':'"$'\n'"$hint" '' '' -: src new
    row 1 "$program: invalid option -- 'W'"$'\n'"$hint" '' '' -W verbose src new
    row 1 "$program: option '--help' doesn't allow an argument"$'\n'"$hint" '' '' --help=x
    # An optional argument is never taken from the next word.
    row 1 "install: target 'file': Not a directory" '' '' --backup t src file
    finish_table
}

@test "options and operands mix, abbreviations and -- are understood" {
    row 0 '' "'src' -> 'new'" 'new 0755 alpha' src -v new
    row 0 '' "'src' -> 'new'" 'new 0755 alpha' src new --verb
    row 0 '' '' 'new 0644 alpha' src new --mode=644
    row 0 '' '' 'new 0644 alpha' src new --mo 644
    row 0 '' '' 'new 0644 alpha' -m644 src new
    row 0 '' '' '-v 0755 alpha' -- src -v
    # POSIXLY_CORRECT, even empty, stops the options at the first operand.
    row_wrapper=(with_environment POSIXLY_CORRECT=1)
    row 1 "install: target '-v': No such file or directory" '' '' src new -v
    row_wrapper=(with_environment POSIXLY_CORRECT=)
    row 0 '' '' '-m 0755 alpha' src -m
    finish_table
}

# valid_words LEFT RIGHT : the list of backup control words as printed
# after a bad word, with the locale's quotation marks.
valid_words() {
    printf 'Valid arguments are:\n  - %snone%s, %soff%s\n  - %ssimple%s, %snever%s\n  - %sexisting%s, %snil%s\n  - %snumbered%s, %st%s' \
        "$1" "$2" "$1" "$2" "$1" "$2" "$1" "$2" "$1" "$2" "$1" "$2" "$1" "$2" "$1" "$2"
}

@test "backup control words: abbreviations of one meaning, and the list after a bad word" {
    local list
    list=$(valid_words "$lq" "$rq")
    row 0 '' '' 'file 0755 alpha; file~ 0644 x' --backup=sim src file
    row 0 '' '' 'file 0755 alpha; file~ 0644 x' --backup=ne src file
    row 0 '' '' 'file 0755 alpha; file~ 0644 x' --backup=e src file
    row 0 '' '' 'file 0755 alpha; file~ 0644 x' --backup=ni src file
    row 0 '' '' 'file 0755 alpha; file~ 0644 x' --backup= src file
    row 0 '' '' 'file 0755 alpha; file.~1~ 0644 x' --backup=nu src file
    row 0 '' '' 'file 0755 alpha; file.~1~ 0644 x' --backup=t src file
    row 0 '' '' 'file 0755 alpha' --backup=no src file
    row 0 '' '' 'file 0755 alpha' --backup=o src file
    row 0 '' '' 'file 0755 alpha' --backup=of src file
    row 1 "install: ambiguous argument ${lq}n${rq} for ${lq}backup type${rq}"$'\n'"$list"$'\n'"$hint" '' '' \
        --backup=n src file
    row 1 "install: invalid argument ${lq}x${rq} for ${lq}backup type${rq}"$'\n'"$list"$'\n'"$hint" '' '' \
        --backup=x src file
    row 1 "install: invalid argument ${lq}None${rq} for ${lq}backup type${rq}"$'\n'"$list"$'\n'"$hint" '' '' \
        --backup=None src file
    # A later -b without a word keeps the word given before.
    row 1 "install: invalid argument ${lq}x${rq} for ${lq}backup type${rq}"$'\n'"$list"$'\n'"$hint" '' '' \
        --backup=x -b src file
    finish_table
}

@test "VERSION_CONTROL is read only when backups are asked for, and only without a word" {
    local list
    list=$(valid_words "$lq" "$rq")
    VERSION_CONTROL=bogus row 1 "install: invalid argument ${lq}bogus${rq} for ${lq}\$VERSION_CONTROL${rq}"$'\n'"$list"$'\n'"$hint" \
        '' '' -b src file
    VERSION_CONTROL=n row 1 "install: ambiguous argument ${lq}n${rq} for ${lq}\$VERSION_CONTROL${rq}"$'\n'"$list"$'\n'"$hint" \
        '' '' --backup src file
    VERSION_CONTROL=bogus row 0 '' '' 'file 0755 alpha' src file
    VERSION_CONTROL=bogus row 0 '' '' 'file 0755 alpha; file~ 0644 x' --backup=simple src file
    VERSION_CONTROL=numbered row 0 '' '' 'file 0755 alpha; file.~1~ 0644 x' -b src file
    VERSION_CONTROL=numbered row 0 '' '' 'file 0755 alpha; file.~1~ 0644 x' -S .orig src file
    VERSION_CONTROL=never row 0 '' '' 'file 0755 alpha; file~ 0644 x' -b src file
    VERSION_CONTROL='' row 0 '' '' 'file 0755 alpha; file~ 0644 x' -b src file
    VERSION_CONTROL=off row 0 '' '' 'file 0755 alpha' -b src file
    finish_table
}

@test "the messages quote with apostrophes in the C locale" {
    export LC_ALL=C
    local list
    list=$(valid_words "'" "'")
    row 1 "install: invalid mode 'x'" '' '' -m x src new
    row 1 "install: invalid mode 'it\\'s'" '' '' -m "it's" src new
    row 1 "install: invalid mode ''" '' '' -m '' src new
    row 1 "install: invalid argument 'x' for 'backup type'"$'\n'"$list"$'\n'"$hint" '' '' \
        --backup=x src file
    VERSION_CONTROL=n row 1 "install: ambiguous argument 'n' for '\$VERSION_CONTROL'"$'\n'"$list"$'\n'"$hint" \
        '' '' -b src file
    # File names are quoted the same way in every locale.
    row 1 "install: invalid user \"it's\"" '' '' -o "it's" src new
    row 1 "install: missing destination file operand after 'src'"$'\n'"$hint" '' '' src
    finish_table
}

translation_line='Report any translation bugs to <https://translations.example.org/team/>'

# help_text : the help text of the fixture, for install started as
# "install" in a locale that is not English.
help_text() {
    cat "$BATS_TEST_DIRNAME/fixtures/install_help.txt"
}

# suite_help_text : the help text in the suite's locale; the English one has
# no line for translation bugs.
suite_help_text() {
    local help
    help=$(help_text)
    by_locale "$help" "$help" "${help/$translation_line$'\n'/}"
}

@test "--help prints the whole help text on a plain terminal" {
    local help
    help=$(suite_help_text)
    TERM=dumb expect_run 0 '' "$help" "$HELPERS_DIR/exec_as" "$program" install --help
    TERM='' expect_run 0 '' "$help" "$HELPERS_DIR/exec_as" "$program" install --help
    (unset TERM; expect_run 0 '' "$help" "$HELPERS_DIR/exec_as" "$program" install --help; finish_table)
    LC_ALL=C TERM=dumb expect_run 0 '' "$(help_text)" "$HELPERS_DIR/exec_as" "$program" install --help
    # Acted on when met: later words are not even parsed.
    TERM=dumb expect_run 0 '' "$help" "$HELPERS_DIR/exec_as" "$program" install --help -Q
    TERM=dumb expect_run 0 '' "$help" "$HELPERS_DIR/exec_as" "$program" install -d -t x --he
    finish_table
}

@test "the usage lines name the program as it was invoked" {
    TERM=dumb run_captured "$program" --help
    [[ $status == 0 && -z $err ]]
    local want
    want="Usage: $program [OPTION]... [-T] SOURCE DEST"$'\n'
    want+="  or:  $program [OPTION]... SOURCE... DIRECTORY"$'\n'
    want+="  or:  $program [OPTION]... -t DIRECTORY SOURCE..."$'\n'
    want+="  or:  $program [OPTION]... -d DIRECTORY..."$'\n'
    [[ ${out:0:${#want}} == "$want" ]]
    [[ ${out:${#want}} == "$(suite_help_text | tail -n +5)"$'\n' ]]
}

# without_decoration TEXT : TEXT without the hyperlink and bold sequences.
without_decoration() {
    printf '%s' "$1" | sed -e $'s/\033]8;;[^\033]*\033\\\\//g' -e $'s/\033\\[[01]m//g'
}

@test "on a capable terminal the option names are bold links into the manual" {
    local manual='https://www.example.org/software/drovik/manual/drovik.html'
    local home='https://www.example.org/software/drovik/'
    TERM=xterm run_captured "$HELPERS_DIR/exec_as" "$program" install --help
    [[ $status == 0 && -z $err ]]
    local directory=$'  \033]8;;'"$manual"$'#install-d\033\\\033[1m-d, --directory\033[0m\033]8;;\033\\\n         treat all arguments as directory names;\n         create all components of the specified directories\n'
    [[ $out == *$'\n'"$directory"* ]]
    local help=$'      \033]8;;'"$home"$'install#install--help\033\\\033[1m--help\033[0m\033]8;;\033\\\n         display this help and exit\n'
    [[ $out == *$'\n'"$help"* ]]
    local backup=$'      \033]8;;'"$manual"$'#install--backup\033\\\033[1m--backup[=CONTROL]\033[0m\033]8;;\033\\\n'
    [[ $out == *$'\n'"$backup"* ]]
    # Only the option names are decorated: without the sequences the text
    # is the plain help.
    [[ $(without_decoration "$out") == "$(suite_help_text)" ]]
    # Decorated for the terminal type alone, whatever standard output is.
    TERM=vt100 run_captured "$program" --help
    [[ $out == *$'\033[1m-d, --directory\033[0m'* ]]
}

@test "the translation line is left out for an English locale only" {
    [[ -d /usr/share/i18n/locales ]] && command -v localedef >/dev/null ||
        skip "no locale sources to build an English and a French locale"
    localedef -i en_US -f UTF-8 "$scratch/en_US.UTF-8" >/dev/null 2>&1 &&
        localedef -i fr_FR -f UTF-8 "$scratch/fr_FR.UTF-8" >/dev/null 2>&1 ||
        skip "localedef cannot build the locales here"
    local help
    help=$(help_text)
    LOCPATH=$scratch LC_ALL=fr_FR.UTF-8 TERM=dumb expect_run 0 '' "$help" \
        "$HELPERS_DIR/exec_as" "$program" install --help
    LOCPATH=$scratch LC_ALL=en_US.UTF-8 TERM=dumb expect_run 0 '' "${help/$translation_line$'\n'/}" \
        "$HELPERS_DIR/exec_as" "$program" install --help
    finish_table
}

@test "--version prints the seven-line version block" {
    local notice
    notice=$'Copyright (C) 2026 Renee Aubertin.\nLicense: MIT, see <https://opensource.org/license/mit>.\nYou may use, copy, modify and distribute this software under its terms.\nIt is provided as is, without warranty of any kind.\n'
    local author
    author=$(by_locale 'Renee Aubertin' 'Renée Aubertin' 'Renee Aubertin')
    expect_run 0 '' "install (Zelmar drovik) 9.11"$'\n'"$notice"$'\nWritten by '"$author." \
        "$program" --version
    LC_ALL=C expect_run 0 '' "install (Zelmar drovik) 9.11"$'\n'"$notice"$'\nWritten by Renee Aubertin.' \
        "$program" --version
    # Acted on when met, before the settings are checked.
    expect_run 0 '' "install (Zelmar drovik) 9.11"$'\n'"$notice"$'\nWritten by '"$author." \
        "$program" -d -t x --version -Q
    finish_table
}

# help_to_full_device, verbose_to_closed_output, with_closed_input: install
# with one of its standard streams unusable.
help_to_full_device() {
    "$program" --help >/dev/full
}
verbose_to_closed_output() {
    "$program" -v src new >&-
}
with_closed_input() {
    "$program" src new <&-
}

@test "a lost write is a failure, a closed standard input is none" {
    enter_fresh_fixture
    TERM=dumb expect_run 1 'install: write error: No space left on device' '' help_to_full_device
    expect_run 1 'install: write error: Bad file descriptor' '' verbose_to_closed_output
    expect_run 0 '' '' with_closed_input
    finish_table
    [[ $(cat new) == alpha ]]
}
