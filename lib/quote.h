// Quoting of file names and user words in messages, so that any byte string
// is shown unambiguously and can be pasted back into a shell.
#pragma once

#include <stddef.h>

// A file name, always in single quotes with $'...' escapes for unprintable
// bytes (shell-escape-always style), in slot 0.
const char *quote_file_name(const char *name);
// The same in result slot `slot`, so several names can share one message.
const char *quote_file_name_n(int slot, const char *name);
// A user-supplied word in the locale's quotation marks, in slot 0.
const char *quote_text(const char *text);
// The same in result slot `slot`.
const char *quote_text_n(int slot, const char *text);

// Each result stays valid until the next quoting call on the same slot.
// Every call leaves errno as it found it; none fails (memory exhaustion
// ends the process).
