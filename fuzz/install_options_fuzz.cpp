// Drives install's whole command-line resolution, from the first option up
// to the dispatch, with word lists built from the input: option words,
// mode texts, owner words, backup words and names of existing and missing
// files, plus raw byte strings. Nothing is installed. Each run must end in
// one of three ways: resolved without any diagnostic and without output;
// --help or --version with output, status 0 and no diagnostic; or refused
// with status 1 and exactly one diagnostic line (beside warnings, the help
// hint and the list of valid backup words).
#include "copy/copy_options.h"
#include "core/diagnostics.h"
#include "core/progname.h"
#include "exit_capture.h"
#include "install/command_line.h"
#include "options/option_parsing.h"
#include "word_list.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{

const char *const vocabulary[] = {
    "-b",
    "-c",
    "-C",
    "-s",
    "-D",
    "-d",
    "-g",
    "-m",
    "-o",
    "-p",
    "-t",
    "-T",
    "-v",
    "-S",
    "-Z",
    "-x",
    "-vS",
    "-Sfoo",
    "-m644",
    "-m4755",
    "-dv",
    "-Dt",
    "--backup",
    "--backup=t",
    "--backup=nil",
    "--backup=n",
    "--backup=x",
    "--backup=",
    "--compare",
    "--context",
    "--context=ctx",
    "--debug",
    "--directory",
    "--group",
    "--mode",
    "--mode=",
    "--no-target-directory",
    "--owner",
    "--preserve-timestamps",
    "--preserve-context",
    "--strip",
    "--strip-program",
    "--strip-program=true",
    "--suffix",
    "--suffix=.old",
    "--target-directory",
    "--target-directory=.",
    "--verbose",
    "--help",
    "--version",
    "--ver",
    "--pre=x",
    "--=x",
    "--stri",
    "--strip=yes",
    "--foo=1",
    "--",
    "-",
    "644",
    "0755",
    "4755",
    "u+s",
    "g=rwx,o-w",
    "a+X",
    "+t",
    "u=gw",
    "8",
    "bad",
    "root",
    "0",
    "4294967295",
    "4294967296",
    "-1",
    "0x10",
    "12abc",
    "nogroup",
    "t",
    "simple",
    "n",
    ".",
    "./",
    ".//./",
    "/",
    "/tmp",
    "/dev/null",
    "/dev/null/x",
    "/nonexistent",
    "/nonexistent/dir",
    "file",
    "a/b/",
    "",
};
constexpr size_t vocabulary_size = sizeof vocabulary / sizeof vocabulary[0];
constexpr size_t most_words = 48;
// No newline inside a word: the parser prints a bad option as it was typed,
// and a newline in it would forge a line of its own.
const word_list::word_source words_of_input = {.program = "install",
                                               .vocabulary = vocabulary,
                                               .vocabulary_size = vocabulary_size,
                                               .most_words = most_words,
                                               .newlines_kept = false};

// The environment words a run can see; the first input byte chooses.
const char *const version_control_words[] = {nullptr, "", "t", "simple", "n", "bogus"};
const char *const suffix_words[] = {nullptr, "", ".bak", "/x"};

// Tails of the warning lines, which come beside the one diagnostic.
const char *const warning_texts[] = {
    "warning: ignoring --context; it requires an SELinux-enabled kernel\n",
    "WARNING: ignoring --preserve-context; this kernel is not SELinux-enabled\n",
    "WARNING: ignoring --strip-program option as -s option was not specified\n",
    "the --compare (-C) option is ignored when you specify a mode with non-permission bits\n",
};
const char help_hint[] = "Try 'install --help' for more information.\n";

// Static so that a fatal end through longjmp still leaves it readable.
constinit install_run run = {};

void set_or_unset(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

void choose_environment(uint8_t choice)
{
    set_or_unset("VERSION_CONTROL", version_control_words[choice % 6]);
    set_or_unset("SIMPLE_BACKUP_SUFFIX", suffix_words[(choice / 6) % 4]);
    set_or_unset("POSIXLY_CORRECT", choice & 0x80 ? "" : nullptr);
}

bool ends_with(const char *line, size_t length, const char *tail)
{
    size_t tail_length = strlen(tail);
    return length >= tail_length && memcmp(line + length - tail_length, tail, tail_length) == 0;
}

struct stderr_lines {
    size_t diagnostics;
    size_t hints;
    bool unterminated;
};

bool starts_with(const char *line, size_t length, const char *head)
{
    size_t head_length = strlen(head);
    return length >= head_length && memcmp(line, head, head_length) == 0;
}

// A diagnostic starts with the parser's prefix (argv[0]) or the printer's
// (the platform's program name); a line without either is the hint or
// belongs to the list of valid words.
bool starts_diagnostic(const char *line, size_t length)
{
    static char printer_prefix[256];
    if (!printer_prefix[0])
        snprintf(printer_prefix, sizeof printer_prefix, "%s: ", getprogname());
    return starts_with(line, length, "install: ") || starts_with(line, length, printer_prefix);
}

// Counts the diagnostics and hints on standard error, warnings left out.
stderr_lines classify(const char *text, size_t length)
{
    stderr_lines lines = {0, 0, length > 0 && text[length - 1] != '\n'};
    for (size_t start = 0; start < length;) {
        const char *newline = static_cast<const char *>(memchr(text + start, '\n', length - start));
        size_t end = newline ? static_cast<size_t>(newline - text) + 1 : length;
        const char *line = text + start;
        size_t line_length = end - start;
        start = end;
        if (!starts_diagnostic(line, line_length)) {
            lines.hints +=
                line_length == strlen(help_hint) && memcmp(line, help_hint, line_length) == 0;
            continue;
        }
        bool warning = false;
        for (const char *tail : warning_texts)
            warning = warning || ends_with(line, line_length, tail);
        lines.diagnostics += !warning;
    }
    return lines;
}

// Resolves one command line with both output streams caught in memory;
// a fatal diagnostic, --help and --version leave through exit, which
// comes back here. Returns the exit status, or -1 when it resolved.
int run_resolution(size_t count, char **words, char **out, size_t *out_length, char **err,
                   size_t *err_length)
{
    FILE *real_stdout = stdout;
    FILE *real_stderr = stderr;
    FILE *caught_out = open_memstream(out, out_length);
    FILE *caught_err = open_memstream(err, err_length);
    if (!caught_out || !caught_err)
        abort();
    stdout = caught_out;
    stderr = caught_err;

    run = install_run{};
    init_copy_options(&run.copy);
    const char *initial_strip_command = run.settings.strip_command;
    run.command.target.handle = -1;
    drovik::optind = 0;

    // Resolving returns only when the command line is accepted.
    int status = exit_capture::run_catching_exit([&] {
        resolve_command_line(static_cast<int>(count), words, &run);
        return -1;
    });
    stdout = real_stdout;
    stderr = real_stderr;
    fclose(caught_out);
    fclose(caught_err);

    if (run.command.target.handle >= 0)
        close(run.command.target.handle);
    if (run.settings.strip_command != initial_strip_command)
        free(const_cast<char *>(run.settings.strip_command));
    return status;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    record_display_name("install");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    choose_environment(data[0]);
    char *words[most_words + 2];
    size_t count = word_list::build_words(data + 1, size - 1, words_of_input, words);
    char *out = nullptr, *err = nullptr;
    size_t out_length = 0, err_length = 0;
    int status = run_resolution(count, words, &out, &out_length, &err, &err_length);
    stderr_lines lines = classify(err, err_length);

    if (lines.unterminated || lines.hints > 1)
        abort();
    if (status == -1 && (lines.diagnostics != 0 || lines.hints != 0 || out_length != 0))
        abort();
    if (status == 0 && (lines.diagnostics != 0 || lines.hints != 0 || out_length == 0))
        abort();
    if (status == 1 && (lines.diagnostics != 1 || out_length != 0))
        abort();
    if (status < -1 || status > 1)
        abort();

    free(out);
    free(err);
    word_list::free_words(words, count);
    return 0;
}
