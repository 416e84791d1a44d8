// The short-option string and long-option table of install, in the order
// the parser matches abbreviations against them.
#pragma once

#include "options/option_parsing.h"

namespace install_table
{

// Values of the long options without a letter.
enum : int {
    // Numbering starts at 256, above any single-byte character code, so these values cannot
    // collide with the letters that other rows return; the names below count up from it, to 260
    // for version_option.
    debug_option = 256,
    preserve_context_option,
    strip_program_option,
    help_option,
    version_option,
};

// A colon marks a letter that needs an argument: g, m, o, t and S. The letters b and Z take none,
// though their long forms accept an optional one.
inline const char short_options[] = "bcCsDdg:m:o:pt:TvS:Z";

// Rows sharing a letter with the string above must keep the same value, so both spellings select
// one option. The all-null row marks the end and must stay last.
inline const drovik::option long_options[] = {
    {"backup", drovik::optional_argument, nullptr, 'b'},
    {"compare", drovik::no_argument, nullptr, 'C'},
    {"context", drovik::optional_argument, nullptr, 'Z'},
    {"debug", drovik::no_argument, nullptr, debug_option},
    {"directory", drovik::no_argument, nullptr, 'd'},
    {"group", drovik::required_argument, nullptr, 'g'},
    {"mode", drovik::required_argument, nullptr, 'm'},
    {"no-target-directory", drovik::no_argument, nullptr, 'T'},
    {"owner", drovik::required_argument, nullptr, 'o'},
    {"preserve-timestamps", drovik::no_argument, nullptr, 'p'},
    {"preserve-context", drovik::no_argument, nullptr, preserve_context_option},
    {"strip", drovik::no_argument, nullptr, 's'},
    {"strip-program", drovik::required_argument, nullptr, strip_program_option},
    {"suffix", drovik::required_argument, nullptr, 'S'},
    {"target-directory", drovik::required_argument, nullptr, 't'},
    {"verbose", drovik::no_argument, nullptr, 'v'},
    {"help", drovik::no_argument, nullptr, help_option},
    {"version", drovik::no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

} // namespace install_table
