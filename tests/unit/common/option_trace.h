// One scan of an argument vector by the option parser, written down call by
// call, for the tests of the parser and of a program's option table.
#pragma once

#include "options/option_parsing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace option_trace
{

// What a scan did. `trace` has one token per call: the result (a character
// or a number), [optarg] when it is set, {optopt} after '?' or ':', and
// @optind. `argv` is the vector as the parser left it, `errors` what it
// printed on standard error.
struct parse_outcome {
    std::string trace;
    std::vector<std::string> argv;
    std::string errors;
};

// A printable result or optopt as its character, any other as its number.
inline std::string token_char(int value)
{
    if (value >= 32 && value < 127)
        return std::string(1, static_cast<char>(value));
    return std::to_string(value);
}

// Scans `args` from a fresh start with diagnostics on, calling the parser
// until it returns -1 (32 calls at most).
inline parse_outcome run_parser(const std::vector<std::string> &args, const char *optstring,
                                const drovik::option *table)
{
    std::vector<std::string> storage = args;
    std::vector<char *> argv;
    for (std::string &arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    parse_outcome outcome;
    drovik::optind = 0;
    drovik::opterr = 1;
    testing::internal::CaptureStderr();
    for (int calls = 0; calls < 32; ++calls) {
        int result = drovik::getopt_long(static_cast<int>(args.size()), argv.data(), optstring,
                                         table, /*longindex=*/nullptr);
        if (!outcome.trace.empty())
            outcome.trace += ' ';
        outcome.trace.append(result < 32 ? std::to_string(result) : token_char(result));
        if (drovik::optarg)
            outcome.trace.append("[").append(drovik::optarg).append("]");
        if (result == '?' || result == ':')
            outcome.trace.append("{").append(token_char(drovik::optopt)).append("}");
        outcome.trace.append("@").append(std::to_string(drovik::optind));
        if (result == -1)
            break;
    }
    outcome.errors = testing::internal::GetCapturedStderr();
    for (size_t i = 0; i < args.size(); ++i)
        outcome.argv.push_back(argv[i]);
    return outcome;
}

} // namespace option_trace
