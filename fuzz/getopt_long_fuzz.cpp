// Random argument vectors against install's options: the parser must not
// crash or loop, must leave the vector a permutation of what it was given,
// point every optarg into one of its elements, and keep optind in bounds.
//
// Input: one byte of settings (bits 0-1: the option string's leading "",
// "+", "-" or ":"; bit 2: POSIXLY_CORRECT set; bit 3: diagnostics off),
// then the arguments separated by NUL bytes.
#include "install/option_table.h"
#include "options/option_parsing.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

const size_t most_arguments = 48;

std::vector<std::string> split_arguments(const uint8_t *data, size_t size)
{
    std::vector<std::string> args{"install"};
    const char *text = reinterpret_cast<const char *>(data);
    size_t start = 0;
    while (start <= size && args.size() < most_arguments) {
        const void *nul = memchr(text + start, '\0', size - start);
        size_t end = nul ? static_cast<const char *>(nul) - text : size;
        args.emplace_back(text + start, end - start);
        start = end + 1;
    }
    return args;
}

bool points_into_an_element(const char *pointer, const std::vector<char *> &elements)
{
    for (char *element : elements)
        if (pointer >= element && pointer <= element + strlen(element))
            return true;
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The diagnostics are exercised but not wanted in the log; sanitizer
    // reports go to the descriptor and are unaffected.
    FILE *sink = fopen("/dev/null", "w");
    if (sink)
        stderr = sink;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const char *const leads[] = {"", "+", "-", ":"};
    std::string optstring = std::string(leads[data[0] & 3]) + install_table::short_options;
    if (data[0] & 4)
        setenv("POSIXLY_CORRECT", "", 1);
    else
        unsetenv("POSIXLY_CORRECT");

    std::vector<std::string> args = split_arguments(data + 1, size - 1);
    std::vector<char *> given;
    for (std::string &arg : args)
        given.push_back(arg.data());
    std::vector<char *> argv = given;
    argv.push_back(nullptr);
    int argc = static_cast<int>(given.size());

    drovik::optind = 0;
    drovik::opterr = !(data[0] & 8);
    // Every call consumes at least one character of the vector.
    size_t budget = 2;
    for (const std::string &arg : args)
        budget += arg.size() + 1;
    int result;
    do {
        if (budget-- == 0)
            abort();
        result = drovik::getopt_long(argc, argv.data(), optstring.c_str(),
                                     install_table::long_options, nullptr);
        if (drovik::optind < 1 || drovik::optind > argc)
            abort();
        if (drovik::optarg && !points_into_an_element(drovik::optarg, given))
            abort();
    } while (result != -1);

    std::vector<char *> after(argv.begin(), argv.end() - 1);
    if (argv[argc] != nullptr || after[0] != given[0])
        abort();
    std::sort(after.begin(), after.end());
    std::vector<char *> before = given;
    std::sort(before.begin(), before.end());
    if (after != before)
        abort();
    return 0;
}
