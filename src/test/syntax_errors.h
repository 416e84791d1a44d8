// The two ways an expression fails: a syntax error names the offending word
// in one line on standard error and ends the run with status 2.
#pragma once

// Exit status of every syntax error.
constexpr int syntax_error_status = 2;

// Reports the formatted message (words already quoted by the caller where
// the message quotes them) and exits with syntax_error_status.
[[noreturn, gnu::format(printf, 1, 2)]] void expression_error(const char *format, ...);

// expression_error with "missing argument after %s" naming the last word of
// the whole command line, quoted, wherever the shortage arose.
[[noreturn]] void missing_argument_error(void);
