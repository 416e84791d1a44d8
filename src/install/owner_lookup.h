// Turning the -o and -g arguments into ids: a name from the user or group
// database, or else a number.
#pragma once

#include <stdint.h>
#include <sys/types.h>

// Reads the whole of `text` as an unsigned number into *value: leading
// white space is skipped, a minus sign is refused, then an optional plus
// sign and decimal digits, hexadecimal digits after "0x" or "0X", or octal
// digits after a leading "0". False, *value untouched, when no digit was
// read, the value does not fit in 64 bits, or anything follows the number:
// "0x10" gives 16, "010" gives 8, " +7" gives 7; "-1", "12abc", "0x" and ""
// are refused.
bool parse_unsigned_id(const char *text, uint64_t *value);

// The user id `owner` names: a user of that name, else a number of at most
// 4294967295. Closes the user database afterwards. An owner that is neither
// ends the run with "invalid user %s".
uid_t resolve_owner_or_die(const char *owner);

// The same for a group, through the group database; "invalid group %s".
gid_t resolve_group_or_die(const char *group);
