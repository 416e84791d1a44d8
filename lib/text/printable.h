// Which characters a message may show as they are: a fixed Unicode 17.0
// table built into the program, the same on every machine whatever the C
// library knows.
#pragma once

#include <uchar.h>

// True when `code` is at most U+10FFFF, assigned, and not a control, a
// surrogate, a line separator or a paragraph separator. Private-use and
// format characters are printable; unassigned code points and
// noncharacters are not.
bool is_printable_char(char32_t code);
