/*
 * Parses a command line one option per call, keeping its place in scan_state between calls.
 * getopt_long copies the public optind and opterr in, lets scan_options do the work and copies the
 * results out. A call first continues a short-option cluster left from the call before; otherwise
 * fetch_next_argument passes over operands, handles "--" and hands long options to
 * match_long_option. Operands passed over form one contiguous block, which is moved behind newly
 * scanned options on a later call, so argv is fully ordered only once -1 has been returned.
 */
#include "options/option_parsing.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace drovik
{

int optind = 1;
int opterr = 1;
int optopt = '?';
char *optarg = nullptr;

namespace
{

enum operand_order_kind : int {
    stop_at_first_operand,
    move_operands_last,
    report_operands_in_place,
};

// What one scan carries from call to call; zero at program start.
struct option_scan_state {
    int optind;
    int opterr;
    int optopt;
    char *optarg;
    int started;
    char *cluster_next; // rest of a short-option cluster, or null
    int operand_order;
    // Operands passed over and not yet moved: [skipped_start, skipped_end).
    int skipped_start;
    int skipped_end;
};

// There is one state for the whole program, so scans of two vectors cannot be interleaved; setting
// optind to 0 begins a new one.
option_scan_state scan_state;

// What every call needs besides the state.
struct scan_call {
    int argc;
    char **argv;
    const char *options;    // the option string after any "+" or "-"
    const option *longopts; // or null
    int *longindex;         // or null
    bool print_errors;
    bool colon_for_missing; // the option string begins with ":"
    option_scan_state *state;
};

bool is_operand(const char *element)
{
    // A lone "-" is an operand, so an element that is not an operand has at least one character
    // after its dash.
    return element[0] != '-' || element[1] == '\0';
}

int missing_argument_result(const scan_call &call)
{
    return call.colon_for_missing ? ':' : '?';
}

void swap_runs(char **argv, int first, int second, int length)
{
    // The two runs must not overlap, or elements already exchanged would be moved again.
    for (int i = 0; i < length; ++i) {
        char *kept = argv[first + i];
        argv[first + i] = argv[second + i];
        argv[second + i] = kept;
    }
}

// Puts the options scanned since the skipped operands in front of them, each
// block keeping its order, by swapping equal-length runs in place.
void move_skipped_operands(char **argv, option_scan_state *state)
{
    int bottom = state->skipped_start;
    int middle = state->skipped_end;
    int top = state->optind;
    while (top > middle && middle > bottom) {
        // Each round exchanges the shorter block with an equally long run of the other, which puts
        // that many elements in their final places. For "a b -x" at 1 to 3, bottom is 1, middle 3
        // and top 4: swapping 1 with 3 gives "-x b a", then swapping 2 with 3 gives "-x a b".
        if (top - middle > middle - bottom) {
            int length = middle - bottom;
            swap_runs(argv, bottom, top - length, length);
            top -= length;
        } else {
            int length = top - middle;
            swap_runs(argv, bottom, middle, length);
            bottom += length;
        }
    }
    // The block slides up by the number of elements moved in front of it; in the example above
    // [1,3) becomes [2,4).
    state->skipped_start += state->optind - state->skipped_end;
    state->skipped_end = state->optind;
}

// The environment is consulted only here, when a scan starts.
void initialise_scan(const char *optstring, option_scan_state *state)
{
    // Element 0 is the program name, so a restart begins at 1.
    if (state->optind == 0)
        state->optind = 1;
    state->skipped_start = state->optind;
    state->skipped_end = state->optind;
    state->cluster_next = nullptr;
    // A leading "+" or "-" takes precedence over the environment variable.
    if (optstring[0] == '+')
        state->operand_order = stop_at_first_operand;
    else if (optstring[0] == '-')
        state->operand_order = report_operands_in_place;
    else if (getenv("POSIXLY_CORRECT"))
        state->operand_order = stop_at_first_operand;
    else
        state->operand_order = move_operands_last;
    state->started = 1;
}

size_t table_length(const option *longopts)
{
    size_t count = 0;
    while (longopts[count].name)
        ++count;
    return count;
}

bool same_option(const option &one, const option &other)
{
    // Names are left out on purpose: two spellings with the same effect do not make an
    // abbreviation ambiguous.
    return one.has_arg == other.has_arg && one.flag == other.flag && one.val == other.val;
}

int find_exact_option(const option *longopts, const char *typed, size_t name_length)
{
    for (int i = 0; longopts[i].name; ++i)
        if (strlen(longopts[i].name) == name_length &&
            strncmp(longopts[i].name, typed, name_length) == 0)
            return i;
    return -1;
}

// The abbreviation pass. Returns the first candidate or -1; sets
// *ambiguous when a candidate names a different option, and, when asked
// for, marks the positions to list in *listed (null if unobtainable).
int find_abbreviated_option(const option *longopts, const char *typed, size_t name_length,
                            bool want_list, bool *ambiguous, char **listed)
{
    int first = -1;
    bool list_unobtainable = false;
    for (int i = 0; longopts[i].name; ++i) {
        if (strncmp(longopts[i].name, typed, name_length) != 0)
            continue;
        if (first < 0) {
            first = i;
            continue;
        }
        // Only the first candidate is compared against, so its aliases neither cause an ambiguity
        // nor appear in the list.
        if (same_option(longopts[i], longopts[first]))
            continue;
        *ambiguous = true;
        if (!want_list || list_unobtainable)
            continue;
        // The marks are allocated at the first conflict only, zeroed and one byte per table entry;
        // match_long_option frees them. After a failed allocation no further attempt is made, and
        // the ambiguity is still reported, without the list.
        if (!*listed) {
            *listed = static_cast<char *>(calloc(table_length(longopts), 1));
            list_unobtainable = !*listed;
            if (list_unobtainable)
                continue;
            (*listed)[first] = 1;
        }
        (*listed)[i] = 1;
    }
    return first;
}

void report_ambiguity(const scan_call &call, const char *prefix, const char *typed,
                      const char *listed)
{
    const char *program = call.argv[0];
    if (!listed) {
        fprintf(stderr, "%s: option '%s%s' is ambiguous\n", program, prefix, typed);
        return;
    }
    // One lock, so the line with its list reaches the stream in one piece.
    flockfile(stderr);
    fprintf(stderr, "%s: option '%s%s' is ambiguous; possibilities:", program, prefix, typed);
    for (int i = 0; call.longopts[i].name; ++i)
        if (listed[i])
            fprintf(stderr, " '%s%s'", prefix, call.longopts[i].name);
    fputc('\n', stderr);
    funlockfile(stderr);
}

// The argument of a matched long option, then its result.
int finish_long_option(const scan_call &call, const char *prefix, const char *typed,
                       size_t name_length, int index)
{
    option_scan_state *state = call.state;
    const option &entry = call.longopts[index];
    // name_length stops at the first "=" or at the end, so this character is one or the other.
    // "--name=" therefore gives an empty argument rather than a null one.
    if (typed[name_length] == '=') {
        if (entry.has_arg == no_argument) {
            if (call.print_errors)
                fprintf(stderr, "%s: option '%s%s' doesn't allow an argument\n", call.argv[0],
                        prefix, entry.name);
            state->optopt = entry.val;
            return '?';
        }
        state->optarg = const_cast<char *>(typed + name_length + 1);
    } else if (entry.has_arg == required_argument) {
        // optind has already moved past the option itself, so it names the element that would be
        // the argument. An optional argument is never looked for there; it has to be attached with
        // "=".
        if (state->optind == call.argc) {
            if (call.print_errors)
                fprintf(stderr, "%s: option '%s%s' requires an argument\n", call.argv[0], prefix,
                        entry.name);
            state->optopt = entry.val;
            return missing_argument_result(call);
        }
        state->optarg = call.argv[state->optind++];
    }
    if (call.longindex)
        *call.longindex = index;
    if (entry.flag) {
        *entry.flag = entry.val;
        return 0;
    }
    return entry.val;
}

// The long option typed at cluster_next, after `prefix` ("--" or "-W ").
int match_long_option(const scan_call &call, const char *prefix)
{
    option_scan_state *state = call.state;
    const char *typed = state->cluster_next;
    size_t name_length = strcspn(typed, "=");
    // The exact pass has to come first, so that an option whose name begins another option's name
    // can still be typed in full.
    int index = find_exact_option(call.longopts, typed, name_length);
    if (index < 0) {
        bool ambiguous = false;
        char *listed = nullptr;
        index = find_abbreviated_option(call.longopts, typed, name_length, call.print_errors,
                                        &ambiguous, &listed);
        if (ambiguous) {
            if (call.print_errors)
                report_ambiguity(call, prefix, typed, listed);
            free(listed);
            // Leaving cluster_next at the terminator works like null: the next call sees an
            // exhausted cluster and fetches a new element.
            state->cluster_next += strlen(state->cluster_next);
            state->optind++;
            state->optopt = 0;
            return '?';
        }
    }
    if (index < 0) {
        if (call.print_errors)
            fprintf(stderr, "%s: unrecognized option '%s%s'\n", call.argv[0], prefix, typed);
        state->cluster_next = nullptr;
        state->optind++;
        state->optopt = 0;
        return '?';
    }
    // The option's element is consumed before its argument is handled, so errors found there also
    // leave optind beyond it.
    state->optind++;
    state->cluster_next = nullptr;
    return finish_long_option(call, prefix, typed, name_length, index);
}

// Gathers skipped operands and handles "--" and the end of the vector.
void pass_over_operands(const scan_call &call)
{
    option_scan_state *state = call.state;
    // The caller may have set optind back between calls; the block is clamped so that it never
    // reaches past the scan position.
    if (state->skipped_end > state->optind)
        state->skipped_end = state->optind;
    if (state->skipped_start > state->optind)
        state->skipped_start = state->optind;
    if (state->operand_order != move_operands_last)
        return;
    // Options scanned since a non-empty block are moved in front of it. With an empty block there
    // is nothing to move, and it simply restarts at the current position.
    if (state->skipped_start != state->skipped_end && state->skipped_end != state->optind)
        move_skipped_operands(call.argv, state);
    else if (state->skipped_end != state->optind)
        state->skipped_start = state->optind;
    while (state->optind < call.argc && is_operand(call.argv[state->optind]))
        state->optind++;
    state->skipped_end = state->optind;
}

void pass_end_of_options(const scan_call &call)
{
    option_scan_state *state = call.state;
    state->optind++;
    // optind is already past "--", so the marker moves in front of the operands like an option.
    // With "prog a -- -x" the vector becomes "prog -- a -x" and skipped_start becomes 2.
    if (state->skipped_start != state->skipped_end && state->skipped_end != state->optind)
        move_skipped_operands(call.argv, state);
    else if (state->skipped_start == state->skipped_end)
        state->skipped_start = state->optind;
    // Whatever follows "--" is an operand, even with a leading dash, so the block is stretched to
    // the end and the scan finishes there.
    state->skipped_end = call.argc;
    state->optind = call.argc;
}

// Moves to the next element. Returns false when it holds short options
// (cluster_next then points at them); otherwise true with the call's result
// in *result: -1, 1 for a reported operand, or that of a long option.
bool fetch_next_argument(const scan_call &call, int *result)
{
    option_scan_state *state = call.state;
    pass_over_operands(call);
    if (state->optind != call.argc && strcmp(call.argv[state->optind], "--") == 0)
        pass_end_of_options(call);
    *result = -1;
    if (state->optind == call.argc) {
        // The scan ended behind the operands; optind goes back to the first of them for the
        // caller.
        if (state->skipped_start != state->skipped_end)
            state->optind = state->skipped_start;
        return true;
    }
    char *element = call.argv[state->optind];
    if (is_operand(element)) {
        // Under move_operands_last the operands were passed over above, so this point is reached
        // only in the other two orders. When stopping, optind stays on the operand.
        if (state->operand_order != report_operands_in_place)
            return true;
        state->optarg = element;
        state->optind++;
        *result = 1;
        return true;
    }
    if (call.longopts && element[1] == '-') {
        state->cluster_next = element + 2;
        *result = match_long_option(call, "--");
        return true;
    }
    // optind still names this element and moves on only when its last character is used.
    state->cluster_next = element + 1;
    return false;
}

int report_missing_short_argument(const scan_call &call, char c)
{
    if (call.print_errors)
        fprintf(stderr, "%s: option requires an argument -- '%c'\n", call.argv[0], c);
    call.state->optopt = c;
    call.state->cluster_next = nullptr;
    return missing_argument_result(call);
}

// -W name and -Wname stand for --name.
int scan_long_option_after_w(const scan_call &call, char c)
{
    option_scan_state *state = call.state;
    // With nothing attached, optind has already moved on to the next element, which holds the
    // name. Either way it now stands on the element containing the name, and match_long_option
    // steps past it.
    if (*state->cluster_next == '\0') {
        if (state->optind == call.argc)
            return report_missing_short_argument(call, c);
        state->cluster_next = call.argv[state->optind];
    }
    state->optarg = nullptr;
    return match_long_option(call, "-W ");
}

// The short option at cluster_next.
int scan_short_option(const scan_call &call)
{
    option_scan_state *state = call.state;
    char c = *state->cluster_next++;
    const char *spec = strchr(call.options, c);
    // Stepping on at the last character makes optind name the following element, where a separate
    // argument would be.
    if (*state->cluster_next == '\0')
        state->optind++;
    // Both characters are syntax in the option string, so finding them there does not make them
    // options. After the error the rest of the cluster is kept, and the next call goes on with it.
    if (!spec || c == ':' || c == ';') {
        if (call.print_errors)
            fprintf(stderr, "%s: invalid option -- '%c'\n", call.argv[0], c);
        state->optopt = c;
        return '?';
    }
    if (spec[0] == 'W' && spec[1] == ';' && call.longopts)
        return scan_long_option_after_w(call, c);
    if (spec[1] != ':')
        return c;
    // With "o:", both "-ofile" and "-o file" give "file". With "o::" only the attached form
    // supplies an argument, and a bare "-o" leaves optarg null.
    bool rest_of_cluster = *state->cluster_next != '\0';
    if (rest_of_cluster) {
        state->optarg = state->cluster_next;
        // The step at the cluster's last character did not happen here, because the rest is taken
        // as the argument; the element is passed now.
        state->optind++;
    } else if (spec[2] != ':') {
        if (state->optind == call.argc)
            return report_missing_short_argument(call, c);
        state->optarg = call.argv[state->optind++];
    }
    state->cluster_next = nullptr;
    return c;
}

int scan_options(int argc, char **argv, const char *optstring, const option *longopts,
                 int *longindex, option_scan_state *state)
{
    if (argc < 1)
        return -1;
    // Clearing this on each call keeps an earlier option's argument from being taken for that of
    // an option without one.
    state->optarg = nullptr;
    if (state->optind == 0 || !state->started)
        initialise_scan(optstring, state);
    // initialise_scan has to see the prefix, so it is stripped only afterwards, and on every call
    // because the caller passes the full string again.
    if (optstring[0] == '+' || optstring[0] == '-')
        ++optstring;
    // A leading ":" also silences the diagnostics, whatever opterr says.
    bool colon_for_missing = optstring[0] == ':';
    scan_call call = {argc,
                      argv,
                      optstring,
                      longopts,
                      longindex,
                      state->opterr && !colon_for_missing,
                      colon_for_missing,
                      state};
    int result;
    if ((!state->cluster_next || *state->cluster_next == '\0') &&
        fetch_next_argument(call, &result))
        return result;
    return scan_short_option(call);
}

} // namespace

int getopt_long(int argc, char **argv, const char *optstring, const option *longopts,
                int *longindex)
{
    scan_state.optind = optind;
    scan_state.opterr = opterr;
    int result = scan_options(argc, argv, optstring, longopts, longindex, &scan_state);
    optind = scan_state.optind;
    optarg = scan_state.optarg;
    optopt = scan_state.optopt;
    return result;
}

} // namespace drovik
